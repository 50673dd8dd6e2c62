// The typed JSON body of a request and the JSON answer. A body is refused before the handler does
// anything: 415 and 413 by json_body_bytes, then 400 for malformed JSON and 422 for JSON that does not
// fit the target type, each as plain text.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "http/extractors.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "json/error.hpp"
#include "json/json.hpp"

namespace ostrel::http {

// The answer to a body the reader refused: 400 "Failed to parse the request body as JSON: ..." or 422
// "Failed to deserialize the JSON body into the target type: ...".
[[nodiscard]] Response refuse_json_body(const json::ReadError& error);

// The 500 answer when the answer's JSON could not be written.
[[nodiscard]] Response refuse_json_answer(json::WriteError error);

template <class T>
[[nodiscard]] tl::expected<T, Response> json_body(const Request& request) {
  const auto bytes = json_body_bytes(request);
  if (!bytes) return tl::unexpected(bytes.error());
  auto value = json::read_body<T>(*bytes);
  if (!value) return tl::unexpected(refuse_json_body(value.error()));
  return std::move(*value);
}

// 200 with the compact JSON of the value ("application/json").
template <class T>
[[nodiscard]] Response json_answer(const T& value) {
  auto text = json::write_compact(value);
  if (!text) return refuse_json_answer(text.error());
  return Response::json(200, std::move(*text));
}

}  // namespace ostrel::http
