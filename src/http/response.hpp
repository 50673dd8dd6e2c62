// One HTTP response as the handlers build it, whatever protocol carries it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/body_source.hpp"
#include "http/headers.hpp"

namespace ostrel::http {

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  // Instead of `body`, for a body too large to hold: read as it is sent.
  std::shared_ptr<BodySource> body_source;
  // Set for an answer to HEAD: the headers (its "content-length" included) stay, the body is not sent.
  bool omit_body = false;

  // A plain-text answer ("text/plain; charset=utf-8").
  static Response text(unsigned status, std::string body);
  // A JSON answer ("application/json") of an already written JSON text.
  static Response json(unsigned status, std::string body);
  // An answer without a body.
  static Response empty(unsigned status);

  // The body's length: the source's, or the held body's.
  [[nodiscard]] std::uint64_t body_size() const { return body_source ? body_source->remaining() : body.size(); }
};

}  // namespace ostrel::http
