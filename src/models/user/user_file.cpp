#include "models/user/user_file.hpp"

#include <cstdlib>
#include <string>

#include "files/paths.hpp"
#include "utf8.hpp"

namespace ostrel::models::user {

std::string_view user_file() {
  const char* const users = std::getenv("USERS");
  if (users != nullptr && utf8::is_valid(users)) return users;
  // The executable's directory is fixed at the first call (see build_absolute_path).
  static const std::string beside_executable = files::build_absolute_path("users.json");
  return beside_executable;
}

}  // namespace ostrel::models::user
