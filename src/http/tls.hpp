// The TLS server configuration: the certificate chain and the one private key read from PEM files,
// TLS 1.3 only, ALPN "h2" then "http/1.1", no client certificates.
#pragma once

#include <filesystem>
#include <memory>

#include <tl/expected.hpp>

#include "startup_error.hpp"

using SSL_CTX = struct ssl_ctx_st;

namespace ostrel::http {

class TlsConfig {
 public:
  [[nodiscard]] SSL_CTX* native() const { return ctx_.get(); }

  // Reads both files whole, the certificate first. Errors carry their causes, outermost first
  // (for a file that cannot be read: "failed to read from file `<path>`", then the system's text).
  static tl::expected<TlsConfig, StartupError> load(const std::filesystem::path& cert_path,
                                                   const std::filesystem::path& key_path);

 private:
  explicit TlsConfig(std::shared_ptr<SSL_CTX> ctx) : ctx_(std::move(ctx)) {}
  std::shared_ptr<SSL_CTX> ctx_;
};

}  // namespace ostrel::http
