#include "models/user/user_credentials.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "logging.hpp"
#include "models/user/overloaded.hpp"
#include "models/user/creation_rules.hpp"
#include "models/user/user_id.hpp"

namespace ostrel::models::user::user_credentials {
namespace {

constexpr std::string_view log_target = "ostrel::models::user::user_credentials";
constexpr std::string_view kHiddenHash = "********";

using full_info_user::users_full_info;
using full_info_user::users_full_info_locking;
using full_info_user::USERS_FILE_LOCK;

UserError user_info(FullUserInfoError error) { return UserError::UserInfo{std::move(error)}; }

std::vector<User> to_users(const std::vector<UserFull>& stored) {
  std::vector<User> answer;
  answer.reserve(stored.size());
  std::transform(stored.begin(), stored.end(), std::back_inserter(answer), to_user);
  return answer;
}

// Writes the list and reads it back for the answer; the caller holds the lock.
tl::expected<std::vector<User>, UserError> write_and_reread(const std::vector<UserFull>& list) {
  return full_info_user::write_users_and_reread(list).map_error(user_info).map(to_users);
}

tl::expected<std::string, UserError> hash(std::string_view password) {
  auto hashed = password_hash::hash_password(password);
  if (!hashed) return tl::unexpected(UserError::Crypto{std::move(hashed.error())});
  return std::move(*hashed);
}

}  // namespace

std::string UserError::text() const {
  return std::visit(
      Overloaded{
          [](const Unauthorized&) { return std::string("error while authorize request: You are not an authorized user"); },
          [](const UserNotFound&) { return std::string("user not found"); },
          [](const UserInfo& e) { return fmt::format("error while reading user permissions: {}", e.error.text()); },
          [](const Crypto& e) { return fmt::format("crypto error while crypting password: {}", e.error.text); },
          [](const TokenExpired&) { return std::string("token is expired"); },
          [](const Jwt& e) { return fmt::format("jwt error: {}", e.error.text()); },
          [](const Access&) { return fmt::format("Access error: {}", AccessError::text()); },
      },
      variant_);
}

http::Response UserError::response() const {
  const unsigned status = std::visit(Overloaded{
                                         [](const Unauthorized&) { return 401u; },
                                         [](const UserNotFound&) { return 401u; },
                                         [](const UserInfo&) { return 400u; },
                                         [](const Crypto&) { return 400u; },
                                         [](const TokenExpired&) { return 401u; },
                                         [](const Jwt& e) { return e.error.response().status; },
                                         [](const Access&) { return 403u; },
                                     },
                                     variant_);
  auto message = text();
  logging::error(log_target, message);
  return http::Response::text(status, std::move(message));
}

User to_user(const UserFull& stored) { return User{.id = stored.id, .name = stored.name, .hash = std::string(kHiddenHash)}; }

tl::expected<User, UserError> find_by_auth(const Auth& auth) {
  const auto stored = users_full_info_locking().map_error(user_info);
  if (!stored) return tl::unexpected(stored.error());
  for (const auto& user : *stored) {
    if (user.name == auth.name && password_hash::verify_password(auth.password, user.hash)) return to_user(user);
  }
  return tl::unexpected(UserError::UserNotFound{});
}

tl::expected<void, UserError> exist_by_claims(const JWTClaims& claims) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return exist_by_claims_at(claims, static_cast<std::uint32_t>(now.count()));
}

tl::expected<void, UserError> exist_by_claims_at(const JWTClaims& claims, std::uint32_t now) {
  if (!(claims.iat <= now && now < claims.exp)) return tl::unexpected(UserError::TokenExpired{});
  const auto stored = users_full_info_locking().map_error(user_info);
  if (!stored) return tl::unexpected(stored.error());
  const bool known = std::any_of(stored->begin(), stored->end(), [&claims](const UserFull& user) {
    return user.id == claims.id && user.name == claims.name;
  });
  if (!known) return tl::unexpected(UserError::Unauthorized{});
  return {};
}

tl::expected<std::vector<User>, UserError> users() {
  const auto stored = users_full_info_locking().map_error(user_info);
  if (!stored) return tl::unexpected(stored.error());
  return to_users(*stored);
}

tl::expected<std::vector<User>, UserError> remove(const std::set<std::string>& ids) {
  const std::lock_guard lock(USERS_FILE_LOCK);
  auto stored = users_full_info().map_error(user_info);
  if (!stored) return tl::unexpected(stored.error());
  std::erase_if(*stored, [&ids](const UserFull& user) { return ids.contains(user.id); });
  return write_and_reread(*stored);
}

tl::expected<std::vector<User>, UserError> configure(std::vector<User> incoming) {
  const std::lock_guard lock(USERS_FILE_LOCK);
  auto stored = users_full_info().map_error(user_info);
  if (!stored) return tl::unexpected(stored.error());
  auto& list = *stored;
  for (auto& user : incoming) {
    const auto known = std::find_if(list.begin(), list.end(), [&user](const UserFull& u) { return u.id == user.id; });
    if (known != list.end()) {
      auto hashed = hash(user.hash);
      if (!hashed) return tl::unexpected(hashed.error());
      known->name = std::move(user.name);
      known->hash = std::move(*hashed);
      continue;
    }
    if (list.size() >= creation_rules::max_users || !creation_rules::may_create(user.name, user.hash)) continue;
    auto hashed = hash(user.hash);
    if (!hashed) return tl::unexpected(hashed.error());
    auto id = user_id::new_user_id();
    if (!id) return tl::unexpected(UserError::Crypto{HashError{fmt::format("failed to draw a user id: {}", id.error())}});
    list.push_back(UserFull{.id = std::move(*id), .name = std::move(user.name), .hash = std::move(*hashed)});
  }
  return write_and_reread(list);
}

}  // namespace ostrel::models::user::user_credentials
