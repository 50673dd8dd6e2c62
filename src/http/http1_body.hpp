// The body of an HTTP/1.1 request, taken out of the connection's input as it comes: framed as its head
// says (a length, or chunks), with each chunk line and the trailer section bounded as a head is, however
// the client's records fall. The trailer's fields are dropped (see Http1RequestParser).
#pragma once

#include <cstddef>

#include <boost/beast/core/flat_buffer.hpp>
#include <tl/expected.hpp>

#include "http/headers.hpp"
#include "http/http1_request_parser.hpp"

namespace ostrel::http {

// A chunk line, or the last chunk's line with the trailer section, holds at most this (as a head).
inline constexpr std::size_t chunk_line_limit = 16 * 1024;

enum class BodyFraming { None, Length, Chunked };

// How the body of a request whose head `parser` has parsed is framed, or the status it is refused with:
// 400 where its end is unknown (a transfer coding without a final "chunked", or any in HTTP/1.0: reading
// on would take the rest of it for the next request), 501 for a coding other than chunked (RFC 9112
// 6.1), whose body would be passed on undecoded.
[[nodiscard]] tl::expected<BodyFraming, unsigned> body_framing(const Http1RequestParser& parser,
                                                               const Headers& headers);

enum class BodyStep {
  More,        // the body goes on
  Whole,       // the body is whole; what follows it stays in the input
  TooLarge,    // beyond the largest body a request may carry
  Malformed,   // not chunks, or a chunk line or trailer section beyond its bound
  OverBudget,  // the memory of the server's bodies in progress is all taken
};

// Takes what `input` holds of the body out of it, into the request the parser fills.
[[nodiscard]] BodyStep take_body(Http1RequestParser& parser, boost::beast::flat_buffer& input);

}  // namespace ostrel::http
