// The answer to HEAD made from the answer GET would get.
#pragma once

#include <string>
#include <utility>

#include "http/response.hpp"

namespace ostrel::http {

// Keeps the headers, the length of the body among them, and drops the body.
[[nodiscard]] inline Response into_head_response(Response response) {
  if (response.headers.find("content-length") == nullptr) {
    response.headers.add("content-length", std::to_string(response.body.size()));
  }
  response.body.clear();
  response.omit_body = true;
  return response;
}

}  // namespace ostrel::http
