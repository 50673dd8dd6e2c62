// Deadlines for a request that trickles in: a head, whole within its deadline however its bytes come,
// and a body, which must keep a least rate.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

  // Sends the bytes one a second, waiting for the server to end the connection in between; whether it
  // did within the bound. The connection has served a request first: what the server sends after the
  // handshake (session tickets) is read then, and a wait for its end sees nothing else before it.
  static bool closed_while_trickling(HeldTlsConnection& connection, std::string_view bytes) {
    const auto until = std::chrono::steady_clock::now() + kTrickleBound;
    for (std::size_t sent = 0; std::chrono::steady_clock::now() < until;) {
      if (connection.closed_within(1s)) return true;
      if (sent < bytes.size() && !connection.send(bytes.substr(sent++, 1))) return true;
    }
    return false;
  }

  ScratchDir dir_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(Trickle, EndsAHeadThatTakesLongerThanItsDeadline) {
  HeldTlsConnection connection(server_->port(), HeldProtocol::Http1);
  ASSERT_TRUE(connection.opened());
  ASSERT_EQ(connection.get("/hello"), 200U);
  const std::string head = "GET /hello HTTP/1.1\r\nhost: localhost\r\nx-trickle: " + std::string(100, 'a');
  EXPECT_TRUE(closed_while_trickling(connection, head));
}

TEST_F(Trickle, EndsABodyThatComesSlowerThanTheLeastRate) {
  HeldTlsConnection connection(server_->port(), HeldProtocol::Http1);
  ASSERT_TRUE(connection.opened());
  ASSERT_EQ(connection.get("/hello"), 200U);
  ASSERT_TRUE(connection.send(
      "POST /echo HTTP/1.1\r\nhost: localhost\r\ncontent-type: application/json\r\ncontent-length: 100000\r\n\r\n"));
  EXPECT_TRUE(closed_while_trickling(connection, "[" + std::string(100, '1')));
}

}  // namespace
}  // namespace ostrel::test
