// ASCII case folding: the protocols' names (header fields, media types, range units) and the log levels
// ignore case in ASCII alone, whatever the locale.
#pragma once

#include <algorithm>
#include <string_view>

namespace ostrel::ascii {

[[nodiscard]] constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return to_lower(x) == to_lower(y); });
}

}  // namespace ostrel::ascii
