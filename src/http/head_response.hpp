// The answer to HEAD made from the answer GET would get.
#pragma once

#include <string>
#include <utility>

#include "http/response.hpp"
#include "http/response_head.hpp"

namespace ostrel::http {

// Keeps the headers, the length of the body among them, and drops the body. An answer that never has a
// body (304 among them) gets no length: a 304's length would have to be the 200's.
[[nodiscard]] inline Response into_head_response(Response response) {
  if (!status_without_body(response.status) && response.headers.find("content-length") == nullptr) {
    response.headers.add("content-length", std::to_string(response.body_size()));
  }
  response.body.clear();
  response.body_source.reset();
  response.omit_body = true;
  return response;
}

}  // namespace ostrel::http
