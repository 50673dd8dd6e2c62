// Percent-decoding of the raw text of a request path, as the extractors and the static files read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::http {

// Decodes every "%XX" (two hexadecimal digits) into its byte; any other "%" stays as it is, and "+"
// is not a space in a path. Empty when the result is not valid UTF-8.
[[nodiscard]] std::optional<std::string> percent_decode_utf8(std::string_view raw);

}  // namespace ostrel::http
