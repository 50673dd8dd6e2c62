/*
 * Builds answers whose body, if any, is held in memory, and leaves the content-length to
 * added_content_length().
 */
#include "http/response.hpp"

namespace ostrel::http {

Response Response::text(unsigned status, std::string body) {
  Response response{.status = status, .body = std::move(body)};
  response.headers.add("content-type", "text/plain; charset=utf-8");
  return response;
}

Response Response::json(unsigned status, std::string body) {
  Response response{.status = status, .body = std::move(body)};
  response.headers.add("content-type", "application/json");
  return response;
}

// With the body left empty, added_content_length() gives "0" for a 404 and nothing for a 204.
Response Response::empty(unsigned status) { return Response{.status = status}; }

}  // namespace ostrel::http
