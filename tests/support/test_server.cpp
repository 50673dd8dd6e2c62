#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "support/certificates.hpp"
#include "support/free_port.hpp"

namespace ostrel::test {

using namespace std::chrono_literals;

std::unique_ptr<TestServer> TestServer::start(const ScratchDir& dir,
                                              std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  return start_program(dir, {HTTP_TEST_SERVER}, std::move(env));
}

// prlimit sets the limit, then becomes the server.
std::unique_ptr<TestServer> TestServer::start_with_descriptors(const ScratchDir& dir, unsigned soft, unsigned hard) {
  return start_program(dir, {"/usr/bin/prlimit", fmt::format("--nofile={}:{}", soft, hard), HTTP_TEST_SERVER}, {});
}

// `program` is the server's path, or a program and its arguments that end with it.
std::unique_ptr<TestServer> TestServer::start_program(
    const ScratchDir& dir, std::vector<std::string> program,
    std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  const KeyPair pair = make_self_signed();
  const auto cert = dir.write("cert.pem", pair.certificate_pem);
  const auto key = dir.write("key.pem", pair.private_key_pem);
  const std::uint16_t port = free_port();
  std::vector<std::string> args(program.begin() + 1, program.end());
  args.insert(args.end(), {"--port", std::to_string(port), "--cert", cert.string(), "--key", key.string()});
  Process process = Process::start(program.front(), {.args = std::move(args), .env = std::move(env)});
  if (!process.wait_for_stdout(fmt::format("listening on https://127.0.0.1:{}", port), 30s)) {
    ADD_FAILURE() << "the test server did not start\n" << process.stderr_text();
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!port_accepts(port)) {
    if (!process.running() || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the test server does not accept connections\n" << process.stderr_text();
      return nullptr;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::unique_ptr<TestServer>(new TestServer(std::move(process), port));
}

std::string TestServer::url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }

}  // namespace ostrel::test
