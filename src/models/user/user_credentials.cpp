#include "models/user/user_credentials.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "logging.hpp"
#include "models/user/creation_rules.hpp"
#include "models/user/user_id.hpp"
#include "overloaded.hpp"

namespace ostrel::models::user::user_credentials {
namespace {

constexpr std::string_view log_target = "ostrel::models::user::user_credentials";
constexpr std::string_view kHiddenHash = "********";

using full_info_user::users_full_info;
using full_info_user::users_full_info_locking;
using full_info_user::USERS_FILE_LOCK;

UserError user_info(FullUserInfoError error) { return UserError::UserInfo{std::move(error)}; }

std::vector<User> to_users(const full_info_user::StoredUsers& stored) {
  std::vector<User> answer;
  answer.reserve(stored->size());
  std::transform(stored->begin(), stored->end(), std::back_inserter(answer), to_user);
  return answer;
}

// Writes the list and reads it back for the answer; the caller holds the lock.
tl::expected<std::vector<User>, UserError> write_and_reread(const std::vector<UserFull>& list) {
  return full_info_user::write_users_and_reread(list).map_error(user_info).map(to_users);
}

tl::expected<std::string, UserError> hash(const PasswordHasher& hash_password, std::string_view password) {
  auto hashed = hash_password(password);
  if (!hashed) return tl::unexpected(UserError::Crypto{std::move(hashed.error())});
  return std::move(*hashed);
}

// What an entry of a change does to a list: the last entry of a known id updates that user (earlier
// ones would be overwritten by it); another entry creates a user while the creation rules pass it and
// the list has room.
enum class Effect { None, Update, Create };

std::vector<Effect> effects(const std::vector<User>& incoming, const std::vector<UserFull>& list) {
  std::unordered_map<std::string_view, std::size_t> last_of_known;
  for (const auto& user : list) last_of_known.emplace(user.id, incoming.size());
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    if (const auto known = last_of_known.find(incoming[i].id); known != last_of_known.end()) known->second = i;
  }
  std::vector<Effect> result(incoming.size(), Effect::None);
  std::size_t count = list.size();
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    const auto& user = incoming[i];
    if (const auto known = last_of_known.find(user.id); known != last_of_known.end()) {
      if (known->second == i) result[i] = Effect::Update;
    } else if (count < creation_rules::max_users && creation_rules::may_create(user.name, user.hash)) {
      result[i] = Effect::Create;
      ++count;
    }
  }
  return result;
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

tl::expected<User, UserError> find_by_auth(const Auth& auth) { return find_by_auth(auth, password_hash::verify_password); }

tl::expected<User, UserError> find_by_auth(const Auth& auth, const PasswordVerifier& verify) {
  const auto stored = users_full_info_locking().map_error(user_info);
  if (!stored) return tl::unexpected(stored.error());
  bool named = false;
  for (const auto& user : **stored) {
    if (user.name != auth.name) continue;
    named = true;
    if (verify(auth.password, user.hash)) return to_user(user);
  }
  // A name no user has costs a verification too, so that how long a refusal takes does not tell which
  // names exist; the stand-in's answer does not count.
  if (!named) static_cast<void>(verify(auth.password, password_hash::stand_in_hash));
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
  const auto& list = **stored;
  const bool known = std::any_of(list.begin(), list.end(), [&claims](const UserFull& user) {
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

tl::expected<std::size_t, UserError> user_count() {
  return users_full_info_locking().map_error(user_info).map([](const full_info_user::StoredUsers& stored) {
    return stored->size();
  });
}

tl::expected<std::vector<User>, UserError> remove(const std::set<std::string>& ids) {
  const std::lock_guard lock(USERS_FILE_LOCK);
  const auto stored = users_full_info().map_error(user_info);
  if (!stored) return tl::unexpected(stored.error());
  auto list = **stored;
  std::erase_if(list, [&ids](const UserFull& user) { return ids.contains(user.id); });
  return write_and_reread(list);
}

tl::expected<std::vector<User>, UserError> configure(std::vector<User> incoming) {
  return configure(std::move(incoming), password_hash::hash_password);
}

tl::expected<std::vector<User>, UserError> configure(std::vector<User> incoming, const PasswordHasher& hash_password) {
  // Planned against the list as it is now, hashed without the lock; the plan is made again under the
  // lock, and an entry that counts only then (another change came between) is hashed there.
  const auto before = users_full_info_locking().map_error(user_info);
  if (!before) return tl::unexpected(before.error());
  std::vector<std::optional<std::string>> hashes(incoming.size());
  const auto planned = effects(incoming, **before);
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    if (planned[i] == Effect::None) continue;
    auto hashed = hash(hash_password, incoming[i].hash);
    if (!hashed) return tl::unexpected(hashed.error());
    hashes[i] = std::move(*hashed);
  }

  const std::lock_guard lock(USERS_FILE_LOCK);
  const auto stored = users_full_info().map_error(user_info);
  if (!stored) return tl::unexpected(stored.error());
  auto list = **stored;
  const auto actual = effects(incoming, list);
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    if (actual[i] == Effect::None) continue;
    if (!hashes[i]) {
      auto hashed = hash(hash_password, incoming[i].hash);
      if (!hashed) return tl::unexpected(hashed.error());
      hashes[i] = std::move(*hashed);
    }
    auto& user = incoming[i];
    if (actual[i] == Effect::Update) {
      const auto known = std::find_if(list.begin(), list.end(), [&user](const UserFull& u) { return u.id == user.id; });
      known->name = std::move(user.name);
      known->hash = std::move(*hashes[i]);
      continue;
    }
    auto id = user_id::new_user_id();
    if (!id) return tl::unexpected(UserError::Crypto{HashError{fmt::format("failed to draw a user id: {}", id.error())}});
    list.push_back(UserFull{.id = std::move(*id), .name = std::move(user.name), .hash = std::move(*hashes[i])});
  }
  return write_and_reread(list);
}

}  // namespace ostrel::models::user::user_credentials
