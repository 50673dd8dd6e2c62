// The head of an HTTP/1.1 answer as it goes on the wire.
#pragma once

#include <cstddef>
#include <string>

#include "http/response.hpp"

namespace ostrel::http {

// Renders the head of `response` into `out` (what it held is dropped), in one allocation with room for
// `body_room` more bytes behind it: the status line, the handler's fields, and the date, content-length
// and connection fields it left out. `keep_alive`: whether the connection stays open after the answer;
// `http10`: whether the request was HTTP/1.0 (which keeps a connection only when told).
void render_http1_head(std::string& out, const Response& response, bool keep_alive, bool http10, std::size_t body_room);

}  // namespace ostrel::http
