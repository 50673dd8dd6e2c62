// HTTP-date (RFC 9110 5.6.7): written as IMF-fixdate, read in the three forms a recipient must accept.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::http {

// "Sun, 06 Nov 1994 08:49:37 GMT"
[[nodiscard]] std::string format_http_date(std::chrono::sys_seconds time);

// The Date of an answer (RFC 9110 6.6.1): now, formatted once a second on each thread.
[[nodiscard]] const std::string& current_http_date();

// IMF-fixdate, the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") or asctime's form
// ("Sun Nov  6 08:49:37 1994"). Empty when the text is none of them, names no real date, or its day
// name does not fit the date.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace ostrel::http
