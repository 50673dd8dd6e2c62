// The stack's test server (tests/integration/http_test_server) with a fresh self-signed certificate,
// started on a free loopback port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {

class TestServer {
 public:
  // Writes the certificate and key into `dir`, starts the server with `env` on top of this process's
  // environment and waits until it accepts connections. Fails the current test (and returns null) when
  // it does not come up.
  static std::unique_ptr<TestServer> start(const ScratchDir& dir,
                                           std::vector<std::pair<std::string, std::optional<std::string>>> env = {});
  // As start, the server's descriptor limit set first: `soft` as the limit, `hard` as its ceiling.
  static std::unique_ptr<TestServer> start_with_descriptors(const ScratchDir& dir, unsigned soft, unsigned hard);

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] pid_t pid() const { return process_.pid(); }
  // What the server wrote to its standard output (its log) so far.
  [[nodiscard]] std::string output() const { return process_.stdout_text(); }
  [[nodiscard]] std::string url(std::string_view path) const;

 private:
  TestServer(Process process, std::uint16_t port) : process_(std::move(process)), port_(port) {}
  static std::unique_ptr<TestServer> start_program(const ScratchDir& dir, std::vector<std::string> program,
                                                   std::vector<std::pair<std::string, std::optional<std::string>>> env);
  Process process_;
  std::uint16_t port_;
};

}  // namespace ostrel::test
