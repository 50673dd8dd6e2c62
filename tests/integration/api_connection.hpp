// One caller's requests to the daemon over one HTTP/1.1 TLS connection kept open between them, for tests
// that make thousands of requests: a curl run per request costs a process and a handshake each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api_harness.hpp"

namespace ostrel::test {

class ApiConnection {
 public:
  // Requests to the daemon on 127.0.0.1:port with this "authorization" header. Connects at the first.
  ApiConnection(std::uint16_t port, std::string token);
  ~ApiConnection();
  ApiConnection(const ApiConnection&) = delete;
  ApiConnection& operator=(const ApiConnection&) = delete;

  // The request's answer. A connection the daemon ended while it stood idle is made again first; any
  // other failure fails the current test and answers status 0 (the next request connects afresh).
  ApiAnswer call(const ApiRequest& request);

 private:
  class Stream;

  std::uint16_t port_;
  std::string token_;
  std::unique_ptr<Stream> stream_;
};

}  // namespace ostrel::test
