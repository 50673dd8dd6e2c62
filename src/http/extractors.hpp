// What handlers take from a request before their own work: a numeric path parameter and the bytes of
// a JSON body. A refusal is the complete plain-text answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace ostrel::http {

// A plain-text refusal of what a request carries, logged at TRACE as "rejecting request" with its
// status and `kind`; every extractor refuses through it, so that one target names them all.
[[nodiscard]] Response reject(unsigned status, std::string_view kind, std::string text);

// The path parameter `name` (see PathParams) as a number from 0 to 255: an optional "+" and decimal
// digits after percent-decoding, leading zeros allowed.
[[nodiscard]] tl::expected<std::uint8_t, Response> path_u8(const Request& request, std::string_view name);

// The body of a request that must carry JSON, once its content type and its size are accepted; it is
// not read as JSON yet.
[[nodiscard]] tl::expected<std::string_view, Response> json_body_bytes(const Request& request);

}  // namespace ostrel::http
