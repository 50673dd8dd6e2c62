// Identifiers of users created through the interface.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace ostrel::models::user::user_id {

// 21 characters, each drawn uniformly from "_-0-9a-zA-Z" with bytes from the operating system's random
// source; the error is the system's text.
[[nodiscard]] tl::expected<std::string, std::string> new_user_id();

}  // namespace ostrel::models::user::user_id
