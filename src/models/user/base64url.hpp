// base64url without padding (RFC 4648 section 5), as tokens carry their parts.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ostrel::models::user::base64url {

[[nodiscard]] std::string encode(std::string_view bytes);

// Refuses padding, characters outside the alphabet, a length that leaves a lone character, and a last
// character whose unused bits are not zero; the error names the offending symbol and its offset.
[[nodiscard]] tl::expected<std::string, std::string> decode(std::string_view text);

}  // namespace ostrel::models::user::base64url
