#include "models/user/user_file.hpp"

#include <cstdlib>

#include "paths.hpp"
#include "utf8.hpp"

namespace ostrel::models::user {

std::string user_file() {
  const char* const users = std::getenv("USERS");
  if (users != nullptr && utf8::is_valid(users)) return users;
  return build_absolute_path("users.json");
}

}  // namespace ostrel::models::user
