// Deadlines for a request that trickles in: a head, whole within its deadline however its bytes come,
// and a body, which must keep a least rate.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/held_tls_connection.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_server.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// A head or body sent a byte a second: each byte is progress, yet the connection ends within its
// deadline (20 s), long before the idle deadline (60 s) that each byte would move.
constexpr auto kTrickleBound = 40s;

class Trickle : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = TestServer::start(dir_, {{"NO_COLOR", "1"}});
    ASSERT_NE(server_, nullptr);
  }

  // Sends the bytes one a second, waiting for the server to end the request in between (on HTTP/2 its
  // stream may end alone); how it ended (see HeldTlsConnection::ended_within), or nothing when it did
  // not within the bound. The connection has served a request first: what the server sends after the
  // handshake (session tickets) is read then, and a wait for the end sees nothing else before it.
  static std::optional<unsigned> ended_while_trickling(HeldTlsConnection& connection, std::string_view bytes) {
    std::size_t sent = 0;
    return ended_while_sending(connection, 1s, [&] { return sent < bytes.size() ? bytes.substr(sent++, 1) : ""; });
  }

  // As above, sending `next()` after each `pause` (nothing when it is empty).
  template <typename Next>
  static std::optional<unsigned> ended_while_sending(HeldTlsConnection& connection, std::chrono::milliseconds pause,
                                                     Next next) {
    const auto until = std::chrono::steady_clock::now() + kTrickleBound;
    while (std::chrono::steady_clock::now() < until) {
      if (const auto ended = connection.ended_within(pause)) return ended;
      const std::string_view piece = next();
      if (!piece.empty() && !connection.send(piece)) return 0;
    }
    return std::nullopt;
  }

  // A connection of the protocol that has served a request.
  [[nodiscard]] std::unique_ptr<HeldTlsConnection> served(HeldProtocol protocol) const {
    auto connection = std::make_unique<HeldTlsConnection>(server_->port(), protocol);
    EXPECT_TRUE(connection->opened());
    EXPECT_EQ(connection->get("/hello"), 200U);
    return connection;
  }

  ScratchDir dir_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(Trickle, EndsAHeadThatTakesLongerThanItsDeadline) {
  HeldTlsConnection connection(server_->port(), HeldProtocol::Http1);
  ASSERT_TRUE(connection.opened());
  ASSERT_EQ(connection.get("/hello"), 200U);
  const std::string head = "GET /hello HTTP/1.1\r\nhost: localhost\r\nx-trickle: " + std::string(100, 'a');
  EXPECT_TRUE(ended_while_trickling(connection, head));
}

TEST_F(Trickle, EndsABodyThatComesSlowerThanTheLeastRate) {
  HeldTlsConnection connection(server_->port(), HeldProtocol::Http1);
  ASSERT_TRUE(connection.opened());
  ASSERT_EQ(connection.get("/hello"), 200U);
  ASSERT_TRUE(connection.send(
      "POST /echo HTTP/1.1\r\nhost: localhost\r\ncontent-type: application/json\r\ncontent-length: 100000\r\n\r\n"));
  EXPECT_TRUE(ended_while_trickling(connection, "[" + std::string(100, '1')));
}

// Chunks with long chunk lines and a byte of data each, sent many times faster than the least rate: the
// lines are no part of the body, whose data comes slower than that rate (every line moved its deadline,
// so the connection was held for as long as they came).
TEST_F(Trickle, EndsAChunkedBodyWhoseDataComesSlowerThanTheLeastRate) {
  HeldTlsConnection connection(server_->port(), HeldProtocol::Http1);
  ASSERT_TRUE(connection.opened());
  ASSERT_EQ(connection.get("/hello"), 200U);
  ASSERT_TRUE(connection.send(
      "POST /echo HTTP/1.1\r\nhost: localhost\r\ncontent-type: application/json\r\n"
      "transfer-encoding: chunked\r\n\r\n"));
  const std::string chunk = "1;x=" + std::string(8'000, 'a') + "\r\n1\r\n";
  EXPECT_TRUE(ended_while_sending(connection, 100ms, [&] { return std::string_view(chunk); }));
}

// On HTTP/2 each stream has the same deadlines, whatever other frames the connection carries. A head
// that trickles in ends its connection, whose next frames could only be the rest of it.
TEST_F(Trickle, EndsAnHttp2HeadThatTakesLongerThanItsDeadline) {
  const auto connection = served(HeldProtocol::Http2);
  EXPECT_EQ(ended_while_trickling(*connection, connection->post_head("/echo", 100)), 0U);
}

// A body late at its deadline ends its stream, answered 408 (no handler sees it): one sent a byte a
// second, and one whose window's worth came at once, after which only PINGs come.
TEST_F(Trickle, EndsAnHttp2BodyThatComesSlowerThanTheLeastRate) {
  const auto connection = served(HeldProtocol::Http2);
  ASSERT_TRUE(connection->send(connection->post_head("/echo", 100'000)));
  EXPECT_EQ(ended_while_trickling(*connection, connection->body_part("[" + std::string(100, '1'))), 408U);
}

TEST_F(Trickle, EndsAnHttp2BodyThatStopsAfterABurstWhilePingsCome) {
  const auto connection = served(HeldProtocol::Http2);
  const std::string head = connection->post_head("/echo", 100'000);
  ASSERT_TRUE(connection->send(head + connection->body_part("[" + std::string(65'534, '1'))));
  const std::string ping = HeldTlsConnection::ping();
  EXPECT_EQ(ended_while_sending(*connection, 1s, [&] { return std::string_view(ping); }), 408U);
}

// Half a body at once, then a byte a second: what came in the burst buys no long silence (it bought an
// hour), and the rest must keep the least rate.
TEST_F(Trickle, EndsABodyWhoseBurstIsFollowedByATrickle) {
  HeldTlsConnection connection(server_->port(), HeldProtocol::Http1);
  ASSERT_TRUE(connection.opened());
  ASSERT_EQ(connection.get("/hello"), 200U);
  ASSERT_TRUE(connection.send(
      "POST /echo HTTP/1.1\r\nhost: localhost\r\ncontent-type: application/json\r\ncontent-length: 2000000\r\n\r\n[" +
      std::string(1'000'000, '1')));
  EXPECT_TRUE(ended_while_trickling(connection, std::string(100, '1')));
}

}  // namespace
}  // namespace ostrel::test
