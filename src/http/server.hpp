// The HTTPS listener: accepts connections, runs the TLS handshake (10 s at most), then serves
// HTTP/1.1 or HTTP/2 on each connection, chosen by ALPN or by the connection's first bytes, handing
// every request to the service.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "http/service.hpp"
#include "http/tls.hpp"

namespace ostrel::http {

struct ServerOptions {
  std::array<std::uint8_t, 4> address{};  // IPv4, network order of octets
  std::uint16_t port = 0;
};

class HttpsServer {
 public:
  HttpsServer(ServerOptions options, TlsConfig tls, ServicePtr service);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Binds (address reuse, backlog 1024) and serves on one worker thread per processor, each connection
  // on one of them for its life, until the server fails.
  // Returns only with an error: the system's error text of the failure (bind errors included).
  tl::expected<void, std::string> serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::http
