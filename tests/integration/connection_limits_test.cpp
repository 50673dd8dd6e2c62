// What connections may hold of the server: the descriptor limit raised to its ceiling, and bounds on
// open connections and on handshakes in progress beyond which a new connection is closed at once
// (logged once, not per connection), unless a connection that has sent no whole first TLS record, or
// else one that waits for a request, is closed in its place; those that sent no whole first record are
// no handshakes, and when they are many they are given less time.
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
constexpr std::string_view kBoundsLine = "at the connection bounds";
// A TLS record header announcing 16 KiB of handshake, and nothing of it.
constexpr std::string_view kStalledHeader("\x16\x03\x01\x40\x00", 5);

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

// The bytes the server's connections on the loopback port have received and not read yet.
std::size_t unread_on_the_server_side(std::uint16_t port) {
  std::size_t unread = 0;
  for (const auto& socket : tcp_sockets()) {
    if (socket.local_port == port && socket.state != TcpSocket::kListening) unread += socket.receive_queue;
  }
  return unread;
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

  // Connections that sent a client's first handshake record and nothing more, each once the server
  // answered it (it is in its handshake then); fewer when one was not answered.
  std::vector<std::unique_ptr<RawConnection>> stalled_handshakes(std::size_t count) const {
    const auto hello = tls_client_hello();
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (std::size_t i = 0; i < count; ++i) {
      auto connection = std::make_unique<RawConnection>(server_->port());
      if (!connection->send(hello) || !connection->answered_within(kClosedAtOnce)) break;
      stalled.push_back(std::move(connection));
    }
    return stalled;
  }

  // Connections that sent `sent` (their first record's start, or nothing), once the server holds them.
  std::vector<std::unique_ptr<RawConnection>> silent(std::size_t count, std::string_view sent = {}) const {
    const auto before = open_sockets(server_->pid());
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (std::size_t i = 0; i < count; ++i) {
      silent.push_back(std::make_unique<RawConnection>(server_->port()));
      EXPECT_TRUE(silent.back()->send(sent));
    }
    EXPECT_TRUE(eventually([&] { return open_sockets(server_->pid()) == before + count; }));
    return silent;
  }

  ScratchDir dir_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(ConnectionBounds, ClosesConnectionsBeyondTheHandshakesInProgressAtOnceAndLogsItOnce) {
  const auto stalled = stalled_handshakes(kHandshakes);
  ASSERT_EQ(stalled.size(), kHandshakes);
  for (int beyond = 0; beyond < 3; ++beyond) {
    const RawConnection refused(server_->port());
    ASSERT_TRUE(refused.connected());
    EXPECT_TRUE(refused.closed_within(kClosedAtOnce)) << beyond;
  }
  EXPECT_EQ(occurrences(server_->output(), kBoundsLine), 1U) << server_->output();
  EXPECT_FALSE(stalled.front()->closed_within(100ms));
}

// Every open connection has a request under way (a head begun): none may be closed for a newcomer.
TEST_F(ConnectionBounds, ClosesANewcomerBeyondTheOpenOnesAtOnceWhenNoneIsIdle) {
  std::vector<std::unique_ptr<HeldTlsConnection>> held;
  for (std::size_t i = 0; i < kConnections; ++i) {
    held.push_back(std::make_unique<HeldTlsConnection>(server_->port(), HeldProtocol::Http1));
    ASSERT_TRUE(held.back()->opened()) << i;
    ASSERT_TRUE(held.back()->send("GET /hello HTTP/1.1\r\nhost: localhost\r\n")) << i;
  }
  // Busy once the server has read what they sent: nothing is left unread on its side.
  ASSERT_TRUE(eventually([this] { return unread_on_the_server_side(server_->port()) == 0; }));
  const RawConnection refused(server_->port());
  ASSERT_TRUE(refused.connected());
  EXPECT_TRUE(refused.closed_within(kClosedAtOnce));
  EXPECT_EQ(occurrences(server_->output(), kBoundsLine), 1U) << server_->output();
  held.clear();
  EXPECT_TRUE(serves_again());
}

// At the bound of open connections, those that wait for a request with none in progress (after an
// answer, on either protocol) are closed for newcomers, the one idle longest first; frames that are no
// request (an HTTP/2 PING) leave a connection idle, and in its place.
TEST_F(ConnectionBounds, ClosesTheConnectionIdleLongestForANewcomerAtTheBoundOfOpenOnes) {
  std::vector<std::unique_ptr<HeldTlsConnection>> idle;
  for (std::size_t i = 0; i < kConnections; ++i) {
    idle.push_back(std::make_unique<HeldTlsConnection>(server_->port(), i % 2 == 0 ? HeldProtocol::Http2
                                                                                   : HeldProtocol::Http1));
    ASSERT_TRUE(idle.back()->opened()) << i;
    ASSERT_EQ(idle.back()->get("/hello"), 200U) << i;
  }
  ASSERT_TRUE(idle.front()->send(HeldTlsConnection::ping()));
  // The first newcomer stays, so that the second finds the bound reached again.
  HeldTlsConnection first(server_->port(), HeldProtocol::Http1);
  ASSERT_TRUE(first.opened());
  EXPECT_EQ(first.get("/hello"), 200U);
  EXPECT_TRUE(idle[0]->closed_within(kClosedAtOnce));
  EXPECT_EQ(run("/usr/bin/curl", {.args = {"-sSk", server_->url("/hello")}}, 10s).out, "hello");
  EXPECT_TRUE(idle[1]->closed_within(kClosedAtOnce));
  EXPECT_FALSE(idle[2]->closed_within(100ms));
  EXPECT_EQ(occurrences(server_->output(), kBoundsLine), 1U) << server_->output();
  EXPECT_NE(server_->output().find("0 new connections refused, 0 closed for newer ones before their first TLS "
                                   "record, 1 idle ones closed for newer ones"),
            std::string::npos)
      << server_->output();
}

// As many connections as there may be handshakes, that sent nothing or a record's header and nothing
// more, leave new clients served: none of them is in its handshake.
TEST_F(ConnectionBounds, ServesNewClientsBesideConnectionsThatSentNoWholeFirstRecord) {
  for (const auto sent : {std::string_view(), kStalledHeader}) {
    {
      const auto held = silent(kHandshakes, sent);
      EXPECT_EQ(run("/usr/bin/curl", {.args = {"-sSk", server_->url("/hello")}}, 10s).out, "hello") << sent.size();
      EXPECT_FALSE(held.back()->closed_within(100ms)) << sent.size();
    }
    ASSERT_TRUE(eventually([this] { return open_sockets(server_->pid()) == 1; }));
  }
  EXPECT_EQ(occurrences(server_->output(), kBoundsLine), 0U) << server_->output();
}

// At the bound of open connections, the oldest of those that sent no whole first record is closed for
// the newcomer; so it is at the bound of handshakes, though the newcomer must then wait for its own.
TEST_F(ConnectionBounds, ClosesTheOldestConnectionWithoutAWholeFirstRecordForANewcomerAtEitherBound) {
  std::vector<std::unique_ptr<HeldTlsConnection>> served;
  for (std::size_t i = 0; i + kHandshakes < kConnections; ++i) {
    served.push_back(std::make_unique<HeldTlsConnection>(server_->port(), HeldProtocol::Http1));
    ASSERT_EQ(served.back()->get("/hello"), 200U) << i;
  }
  auto held = silent(kHandshakes - 1);
  const auto half_sent = silent(1, kStalledHeader);
  EXPECT_EQ(run("/usr/bin/curl", {.args = {"-sSk", server_->url("/hello")}}, 10s).out, "hello");
  EXPECT_TRUE(held.front()->closed_within(kClosedAtOnce));
  EXPECT_FALSE(held.back()->closed_within(100ms));
  served.clear();
  held.clear();
  ASSERT_TRUE(eventually([this] { return open_sockets(server_->pid()) == 2; }));

  const auto stalled = stalled_handshakes(kHandshakes);
  ASSERT_EQ(stalled.size(), kHandshakes);
  const RawConnection newcomer(server_->port());
  EXPECT_TRUE(half_sent.front()->closed_within(kClosedAtOnce));
  EXPECT_FALSE(newcomer.closed_within(100ms));
  EXPECT_EQ(occurrences(server_->output(), kBoundsLine), 1U) << server_->output();
}

// Beyond as many of them as there may be handshakes, a connection that sends nothing has a short
// while to send its first record: it is closed long before the handshake's 10 s, not refused.
TEST_F(ConnectionBounds, GivesConnectionsWithoutAWholeFirstRecordLessTimeWhenTheyAreMany) {
  const auto held = silent(kHandshakes);
  const RawConnection beyond(server_->port());
  EXPECT_FALSE(beyond.closed_within(100ms)) << "refused";
  EXPECT_TRUE(beyond.closed_within(kClosedAtOnce));
  EXPECT_FALSE(held.front()->closed_within(100ms));
}

// The client's input ends in the middle of its first record: nothing more can come, and the
// connection ends at once rather than at the handshake's deadline.
TEST_F(ConnectionBounds, EndsAConnectionWhoseInputEndsInItsFirstRecordAtOnce) {
  for (const auto sent : {kStalledHeader.substr(0, 3), kStalledHeader}) {
    const RawConnection ended(server_->port());
    ASSERT_TRUE(ended.send(sent));
    ASSERT_TRUE(ended.end_output());
    EXPECT_TRUE(ended.closed_within(kClosedAtOnce)) << sent.size();
  }
}

}  // namespace
}  // namespace ostrel::test
