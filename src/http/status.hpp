// Standard reason phrases of HTTP status codes.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::http {

// The registered reason phrase, such as "Not Found"; empty for a code that has none.
[[nodiscard]] std::string_view reason_phrase(unsigned status);

// The code and its phrase, such as "404 Not Found"; "<unknown status code>" stands for a missing phrase.
[[nodiscard]] std::string status_display(unsigned status);

}  // namespace ostrel::http
