// The user operations behind login, the token's user check and user administration, and their error.
// Each reads the users file under USERS_FILE_LOCK; the changes hold it through their write and re-read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "http/response.hpp"
#include "models/user/access_error.hpp"
#include "models/user/full_info_user.hpp"
#include "models/user/jwt.hpp"
#include "models/user/password_hash.hpp"
#include "models/user/records.hpp"

namespace ostrel::models::user::user_credentials {

using full_info_user::FullUserInfoError;
using jwt::JWTError;
using password_hash::HashError;
using user::Auth;
using user::JWTClaims;
using user::User;
using user::UserFull;

class UserError {
 public:
  struct Unauthorized {
    bool operator==(const Unauthorized&) const = default;
  };
  struct UserNotFound {
    bool operator==(const UserNotFound&) const = default;
  };
  struct UserInfo {
    FullUserInfoError error;
    bool operator==(const UserInfo&) const = default;
  };
  struct Crypto {
    HashError error;
    bool operator==(const Crypto&) const = default;
  };
  struct TokenExpired {
    bool operator==(const TokenExpired&) const = default;
  };
  struct Jwt {
    JWTError error;
    bool operator==(const Jwt&) const = default;
  };
  struct Access {
    AccessError error;
    bool operator==(const Access&) const = default;
  };
  using Variant = std::variant<Unauthorized, UserNotFound, UserInfo, Crypto, TokenExpired, Jwt, Access>;

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  UserError(Alternative&& alternative) : variant_(std::forward<Alternative>(alternative)) {}

  [[nodiscard]] const Variant& variant() const { return variant_; }
  [[nodiscard]] std::string text() const;
  // The status (a wrapped token error answers first to give its own), one ERROR line with the text,
  // and the text as plain text.
  [[nodiscard]] http::Response response() const;

  bool operator==(const UserError&) const = default;

 private:
  Variant variant_;
};

// A stored user as clients see it: the hash replaced by "********".
[[nodiscard]] User to_user(const UserFull& stored);

// The first user in file order with the name whose hash verifies the password. The passwords are
// verified after the lock is released; a name that no user has is verified against a stand-in hash of
// the users' cost (password_hash::stand_in_hash), and refused all the same.
[[nodiscard]] tl::expected<User, UserError> find_by_auth(const Auth& auth);

// find_by_auth with another verification (the tests watch what it verifies against).
using PasswordVerifier = std::function<bool(std::string_view password, std::string_view stored)>;
[[nodiscard]] tl::expected<User, UserError> find_by_auth(const Auth& auth, const PasswordVerifier& verify);

// Accepts claims inside [iat, exp) at the current second (low 32 bits) whose id and name some user has.
[[nodiscard]] tl::expected<void, UserError> exist_by_claims(const JWTClaims& claims);
// exist_by_claims at a given second.
[[nodiscard]] tl::expected<void, UserError> exist_by_claims_at(const JWTClaims& claims, std::uint32_t now);

// Every user in file order.
[[nodiscard]] tl::expected<std::vector<User>, UserError> users();
// How many users the file holds.
[[nodiscard]] tl::expected<std::size_t, UserError> user_count();

// Drops the users with these ids, writes the file (also when nothing matched) and answers every user.
[[nodiscard]] tl::expected<std::vector<User>, UserError> remove(const std::set<std::string>& ids);

// Known ids get the new name and password (the last entry of an id wins); other entries become new
// users when they pass the creation rules and the list has room, and are skipped otherwise. Writes the
// file and answers every user. A password that cannot be hashed ends it with Crypto before anything
// is written. The passwords are hashed before USERS_FILE_LOCK is taken, each entry that counts once
// and no others, so that the hashing holds up no other request.
[[nodiscard]] tl::expected<std::vector<User>, UserError> configure(std::vector<User> incoming);

// configure with another hash function (the tests watch when and how often it runs).
using PasswordHasher = std::function<tl::expected<std::string, HashError>(std::string_view password)>;
[[nodiscard]] tl::expected<std::vector<User>, UserError> configure(std::vector<User> incoming,
                                                                  const PasswordHasher& hash_password);

}  // namespace ostrel::models::user::user_credentials
