// The authorization middleware's error: the failed step's own error, wrapped.
#pragma once

#include <string>
#include <variant>

#include "http/response.hpp"
#include "models/user/jwt.hpp"
#include "models/user/user_credentials.hpp"
#include "models/user/user_permission.hpp"

namespace ostrel::models::user {

class AuthorizationError {
 public:
  struct TokenFailed {
    jwt::JWTError error;
    bool operator==(const TokenFailed&) const = default;
  };
  struct PermissionsFailed {
    user_permission::PermissionsError error;
    bool operator==(const PermissionsFailed&) const = default;
  };
  struct UserFailed {
    user_credentials::UserError error;
    bool operator==(const UserFailed&) const = default;
  };
  using Variant = std::variant<TokenFailed, PermissionsFailed, UserFailed>;

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  AuthorizationError(Alternative&& alternative) : variant_(std::forward<Alternative>(alternative)) {}

  [[nodiscard]] const Variant& variant() const { return variant_; }
  [[nodiscard]] std::string text() const;
  // The wrapped error answers first (logging its own line) to give the status; then this error's line
  // is logged and its text answered with that status.
  [[nodiscard]] http::Response response() const;

  bool operator==(const AuthorizationError&) const = default;

 private:
  Variant variant_;
};

}  // namespace ostrel::models::user
