// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::utf8 {

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at `at`, or 0 when the bytes there form none.
[[nodiscard]] std::size_t sequence_length(std::string_view text, std::size_t at);

[[nodiscard]] bool is_valid(std::string_view text);

// The text with every maximal subpart of an ill-formed sequence replaced by one U+FFFD (the Unicode
// standard's recommended substitution), so that text from outside can be shown as it came.
[[nodiscard]] std::string to_lossy(std::string_view bytes);

}  // namespace ostrel::utf8
