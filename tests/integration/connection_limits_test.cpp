// What connections may hold of the server: the descriptor limit raised to its ceiling, and bounds on
// open connections and on handshakes in progress beyond which a new connection is closed at once
// (logged once, not per connection).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "support/eventually.hpp"
#include "support/held_tls_connection.hpp"
#include "support/process.hpp"
#include "support/raw_connection.hpp"
#include "support/scratch_dir.hpp"
#include "support/tcp_sockets.hpp"
#include "support/test_server.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The limit of open descriptors in force for the process (its soft limit), 0 when unknown.
unsigned long descriptor_limit(pid_t pid) {
  std::ifstream limits(fmt::format("/proc/{}/limits", pid));
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    unsigned long soft = 0;
    fields >> soft;
    return soft;
  }
  return 0;
}

TEST(DescriptorLimit, IsRaisedToItsCeilingAtStart) {
  const ScratchDir dir;
  const auto server = TestServer::start_with_descriptors(dir, 64, 1024);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(descriptor_limit(server->pid()), 1024U);
}

// Under a limit of 128 descriptors: 64 connections at once, 16 of them in their handshake.
constexpr unsigned kDescriptors = 128;
constexpr std::size_t kConnections = 64;
constexpr std::size_t kHandshakes = 16;
// Far below the handshake's 10 s, after which a stalled one is closed anyway.
constexpr auto kClosedAtOnce = 5s;
constexpr std::string_view kRefusalLine = "refusing new connections";

// The sockets the process holds open, from /proc/<pid>/fd.
std::size_t open_sockets(pid_t pid) {
  std::size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator entry(fmt::format("/proc/{}/fd", pid), ec), end; !ec && entry != end;
       entry.increment(ec)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry->path(), unreadable).string().starts_with("socket:")) ++count;
  }
  return count;
}

// The connections waiting to be accepted on the loopback port, from /proc/net/tcp (the receive queue
// of a listening socket); 0 when it is not found.
std::size_t accept_queue(std::uint16_t port) {
  const auto local = fmt::format("0100007F:{:04X}", port);
  for (const auto& socket : tcp_sockets()) {
    if (socket.local == local && socket.state == TcpSocket::kListening) return socket.receive_queue;
  }
  return 0;
}

std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

class ConnectionBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = TestServer::start_with_descriptors(dir_, kDescriptors, kDescriptors);
    ASSERT_NE(server_, nullptr);
    // The connections that found the server ready count until it has seen them end: none is left to
    // accept, and then only the listening socket is open.
    ASSERT_TRUE(eventually([this] { return accept_queue(server_->port()) == 0; }));
    ASSERT_TRUE(eventually([this] { return open_sockets(server_->pid()) == 1; }));
  }

  // Whether a /hello is answered within a bound, the connections that held the server being gone.
  bool serves_again() const {
    for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (run("/usr/bin/curl", {.args = {"-sSk", server_->url("/hello")}}, 10s).out == "hello") return true;
    }
    return false;
  }

  ScratchDir dir_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(ConnectionBounds, ClosesConnectionsBeyondTheHandshakesInProgressAtOnceAndLogsItOnce) {
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (std::size_t i = 0; i < kHandshakes; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(server_->port()));
    ASSERT_TRUE(stalled.back()->connected());
  }
  for (int beyond = 0; beyond < 3; ++beyond) {
    const RawConnection refused(server_->port());
    ASSERT_TRUE(refused.connected());
    EXPECT_TRUE(refused.closed_within(kClosedAtOnce)) << beyond;
  }
  EXPECT_EQ(occurrences(server_->output(), kRefusalLine), 1U) << server_->output();
  EXPECT_FALSE(stalled.front()->closed_within(100ms));
  stalled.clear();
  EXPECT_TRUE(serves_again());
}

TEST_F(ConnectionBounds, ClosesAConnectionBeyondTheOpenOnesAtOnce) {
  std::vector<std::unique_ptr<HeldTlsConnection>> held;
  for (std::size_t i = 0; i < kConnections; ++i) {
    held.push_back(std::make_unique<HeldTlsConnection>(server_->port(), HeldProtocol::Http1));
    ASSERT_TRUE(held.back()->opened()) << i;
    ASSERT_EQ(held.back()->get("/hello"), 200U) << i;
  }
  const RawConnection refused(server_->port());
  ASSERT_TRUE(refused.connected());
  EXPECT_TRUE(refused.closed_within(kClosedAtOnce));
  EXPECT_EQ(occurrences(server_->output(), kRefusalLine), 1U) << server_->output();
  held.clear();
  EXPECT_TRUE(serves_again());
}

}  // namespace
}  // namespace ostrel::test
