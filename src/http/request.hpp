// One HTTP request as the router and the handlers see it, whatever protocol carried it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "http/client_presence.hpp"
#include "http/extensions.hpp"
#include "http/headers.hpp"

namespace ostrel::http {

// Largest request body the body extractor accepts, in bytes.
inline constexpr std::size_t max_body_size = 2'097'152;

// How the connection delivered the body. A body over the limit is not buffered: the connection keeps
// at most max_body_size bytes of it and is closed after the answer. A body that failed to come (its
// connection failed, or its deadline passed) is no request: nothing runs, no one is there to answer.
enum class BodyState { Complete, TooLarge };

struct Request {
  std::string method;  // as received, such as "GET"
  std::string uri;     // the request target as received; for HTTP/2 scheme://authority/path?query
  std::string path;    // the raw path, before percent-decoding
  std::string query;   // the text after '?', without it; empty when none
  Headers headers;
  std::string body;
  BodyState body_state = BodyState::Complete;
  // When the connection had read all of it. A file changed before the request was sent has changed
  // for any look at it that began later. The latest time when unknown.
  std::chrono::steady_clock::time_point received = std::chrono::steady_clock::time_point::max();
  // Tells whether the client has gone; none when the connection cannot tell.
  std::shared_ptr<const ClientPresence> client;
  Extensions extensions;

  // Splits a request target "path?query" into path and query; an absolute-form target
  // ("https://host/path?query") is split the same after its authority. The uri becomes display_uri.
  void set_target(std::string_view target, std::string_view display_uri);
};

}  // namespace ostrel::http
