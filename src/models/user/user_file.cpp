#include "models/user/user_file.hpp"

#include <cstdlib>

#include "json/utf8.hpp"
#include "paths.hpp"

namespace ostrel::models::user {

std::string user_file() {
  const char* const users = std::getenv("USERS");
  if (users != nullptr && json::is_valid_utf8(users)) return users;
  return build_absolute_path("users.json");
}

}  // namespace ostrel::models::user
