// A users file of the test's own, named by USERS, and the stored records the tests write into it.
#pragma once

#include <string>
#include <vector>

#include "json/json.hpp"
#include "models/user/records.hpp"
#include "support/scratch_dir.hpp"
#include "unit/scoped_env.hpp"

namespace ostrel::models::user::test {

// Cheap provisioned hashes (cost 5) of known passwords.
inline constexpr std::string_view kHashOfUU = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";       // "U*U"
inline constexpr std::string_view kHashOfUUU = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK";      // "U*U*"

// The USERS variable belongs to the whole process, so while this object lives the code under test
// uses its file. Creating the object writes no file; a test that stores nothing works with a
// missing one.
class UsersFile {
 public:
  UsersFile() : env_(ostrel::test::ScopedEnv::Changes{{"USERS", path().string()}}) {}

  [[nodiscard]] std::filesystem::path path() const { return dir_ / "users.json"; }
  void write_text(std::string_view text) const { dir_.write("users.json", text); }
  // The indented form is the one the users file is rewritten in, so tests can compare the text
  // before and after byte for byte.
  void store(const std::vector<UserFull>& users) const { write_text(json::write_indented(users).value()); }
  [[nodiscard]] std::string text() const { return ostrel::test::read_file(path()); }
  [[nodiscard]] const ostrel::test::ScratchDir& dir() const { return dir_; }

 private:
  // Must stay declared before env_: members are initialised in this order, and env_ is built from
  // path(), which uses dir_.
  ostrel::test::ScratchDir dir_;
  ostrel::test::ScopedEnv env_;
};

// By default a user has no rights and is not an admin.
inline UserFull stored(std::string id, std::string name, std::string_view hash = kHashOfUU, bool admin = false,
                       std::set<Permission> view = {}, std::set<Permission> configure = {}) {
  return UserFull{.id = std::move(id),
                  .name = std::move(name),
                  .hash = std::string(hash),
                  .admin = admin,
                  .view = std::move(view),
                  .configure = std::move(configure)};
}

}  // namespace ostrel::models::user::test
