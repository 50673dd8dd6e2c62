/*
 * Reads and changes users' rights in the users file and turns failures into HTTP answers. Lookups
 * and the full listing read through users_full_info_locking and pass what they find through
 * project, which leaves the hash behind. A change takes USERS_FILE_LOCK itself and keeps it from
 * the first read to the re-read. Errors of the file layer are wrapped as UserInfo on the way out,
 * which is what gives them their own status.
 */
#include "models/user/user_permission.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "logging.hpp"
#include "overloaded.hpp"

namespace ostrel::models::user::user_permission {
namespace {

constexpr std::string_view log_target = "ostrel::models::user::user_permission";

using full_info_user::users_full_info;
using full_info_user::users_full_info_locking;
using full_info_user::USERS_FILE_LOCK;

PermissionsError user_info(FullUserInfoError error) { return PermissionsError::UserInfo{std::move(error)}; }

// Serves both the plain listing and the end of configure, where it receives the list read back
// after the write.
std::vector<Permissions> project_all(const full_info_user::StoredUsers& stored) {
  std::vector<Permissions> answer;
  answer.reserve(stored->size());
  std::transform(stored->begin(), stored->end(), std::back_inserter(answer), project);
  return answer;
}

// The rights of the first user that matches, in file order.
template <class Matches>
tl::expected<Permissions, PermissionsError> first_where(const Matches& matches) {
  const auto stored = users_full_info_locking().map_error(user_info);
  if (!stored) return tl::unexpected(stored.error());
  const auto& list = **stored;
  const auto user = std::find_if(list.begin(), list.end(), matches);
  // An empty list ends here as well, so a caller gets either a real user's rights or an error, but
  // no blank record.
  if (user == list.end()) return tl::unexpected(PermissionsError::NonExistantUser{});
  return project(*user);
}

}  // namespace

std::string PermissionsError::text() const {
  return std::visit(
      Overloaded{
          [](const NonExistantUser&) { return std::string("non-existant user"); },
          [](const UserInfo& e) { return fmt::format("error while reading user permissions: {}", e.error.text()); },
          [](const Access&) { return fmt::format("Access error: {}", AccessError::text()); },
      },
      variant_);
}

unsigned PermissionsError::status() const { return std::holds_alternative<UserInfo>(variant_) ? 400 : 403; }

http::Response PermissionsError::response() const {
  auto message = text();
  logging::error(log_target, message);
  return http::Response::text(status(), std::move(message));
}

const std::vector<Permission>& all_permissions() {
  static const std::vector<Permission> all{Permission::Ports, Permission::VLANs,   Permission::Mirroring,
                                           Permission::LACP,  Permission::L2Table, Permission::STP,
                                           Permission::LLDP,  Permission::NTP,     Permission::ACL};
  return all;
}

Permissions project(const UserFull& stored) {
  return Permissions{
      .id = stored.id, .name = stored.name, .admin = stored.admin, .view = stored.view, .configure = stored.configure};
}

tl::expected<Permissions, PermissionsError> by_id(const std::string& id) {
  return first_where([&id](const UserFull& u) { return u.id == id; });
}

tl::expected<Permissions, PermissionsError> by_id_and_name(const std::string& id, const std::string& name) {
  return first_where([&](const UserFull& u) { return u.id == id && u.name == name; });
}

tl::expected<std::vector<Permissions>, PermissionsError> users() {
  const auto stored = users_full_info_locking().map_error(user_info);
  if (!stored) return tl::unexpected(stored.error());
  return project_all(*stored);
}

tl::expected<std::vector<Permissions>, PermissionsError> configure(std::vector<Permissions> records) {
  // Held until return, so read, edit, write and re-read are one step. If it were released in
  // between, another holder's change could be overwritten by this older list.
  const std::lock_guard lock(USERS_FILE_LOCK);
  const auto stored = users_full_info().map_error(user_info);
  if (!stored) return tl::unexpected(stored.error());
  // The edits go to a copy, so a failing write leaves the list that was read untouched.
  auto list = **stored;
  for (auto& record : records) {
    // Two records with the same id find the same user, so the later one wins. A second user
    // sharing that id keeps its rights.
    const auto user = std::find_if(list.begin(), list.end(), [&record](const UserFull& u) { return u.id == record.id; });
    if (user == list.end()) continue;
    user->view = std::move(record.view);
    user->configure = std::move(record.configure);
  }
  return full_info_user::write_users_and_reread(list).map_error(user_info).map(project_all);
}

}  // namespace ostrel::models::user::user_permission
