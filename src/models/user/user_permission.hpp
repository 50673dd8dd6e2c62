// The rights model: the nine feature permissions, a user's rights record, reading and changing rights
// in the users file, and the error of these operations.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "http/response.hpp"
#include "models/user/access_error.hpp"
#include "models/user/full_info_user.hpp"
#include "models/user/records.hpp"

namespace ostrel::models::user::user_permission {

using full_info_user::FullUserInfoError;
using user::Permission;
using user::Permissions;
using user::UserFull;

class PermissionsError {
 public:
  struct NonExistantUser {
    bool operator==(const NonExistantUser&) const = default;
  };
  struct UserInfo {
    FullUserInfoError error;
    bool operator==(const UserInfo&) const = default;
  };
  struct Access {
    AccessError error;
    bool operator==(const Access&) const = default;
  };
  using Variant = std::variant<NonExistantUser, UserInfo, Access>;

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  PermissionsError(Alternative&& alternative) : variant_(std::forward<Alternative>(alternative)) {}

  [[nodiscard]] const Variant& variant() const { return variant_; }
  [[nodiscard]] std::string text() const;
  // 400 for UserInfo, 403 otherwise.
  [[nodiscard]] unsigned status() const;
  // Logs the text at ERROR, then answers it as plain text with the status.
  [[nodiscard]] http::Response response() const;

  bool operator==(const PermissionsError&) const = default;

 private:
  Variant variant_;
};

// The nine permissions in their order.
[[nodiscard]] const std::vector<Permission>& all_permissions();

// A stored user's rights: everything but the hash.
[[nodiscard]] Permissions project(const UserFull& stored);

// The rights of the first user in file order with the id.
[[nodiscard]] tl::expected<Permissions, PermissionsError> by_id(const std::string& id);

// The rights of the first user in file order with both the id and the name: a token names its user by
// both, and ids need not be unique in a provisioned file.
[[nodiscard]] tl::expected<Permissions, PermissionsError> by_id_and_name(const std::string& id,
                                                                         const std::string& name);

// Every user's rights, in file order.
[[nodiscard]] tl::expected<std::vector<Permissions>, PermissionsError> users();

// For each record in turn, the first user with its id takes its view and configure sets (name and admin
// are ignored, unknown ids too). Writes the file on every call and answers every user's rights read back.
[[nodiscard]] tl::expected<std::vector<Permissions>, PermissionsError> configure(std::vector<Permissions> records);

}  // namespace ostrel::models::user::user_permission
