// What a new user's name and password must be for the user to be created.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel::models::user::creation_rules {

// No user is created once the list holds this many.
inline constexpr std::size_t max_users = 16;

// The name: 4 to 16 ASCII letters and digits, not beginning with a digit. The password: 4 to 16 ASCII
// bytes, at least one letter or digit, no NUL, no four-character piece of the name, and no run of three
// digits from 0 to 8 whose second and third differ by 2.
[[nodiscard]] bool may_create(std::string_view name, std::string_view password);

}  // namespace ostrel::models::user::creation_rules
