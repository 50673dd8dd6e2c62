// Unicode white space (the White_Space property) in UTF-8 text: trimming and splitting into words.
#pragma once

#include <string_view>
#include <vector>

namespace ostrel::white_space {

// The byte length of the white-space character at `at`, or 0 when none starts there.
[[nodiscard]] std::size_t length_at(std::string_view text, std::size_t at);

[[nodiscard]] std::string_view trim(std::string_view text);

// The words between runs of white space; none for a text of white space alone.
[[nodiscard]] std::vector<std::string_view> split(std::string_view text);

}  // namespace ostrel::white_space
