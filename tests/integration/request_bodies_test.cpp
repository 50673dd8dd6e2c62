// How the server takes in request bodies: their memory, bounded across the server; their framing and
// trailer fields; a request whose body never came whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/eventually.hpp"
#include "support/held_tls_connection.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_server.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The largest body a request may carry, and how many of them the server takes in at once.
constexpr std::size_t kLargestBody = 2'097'152;
constexpr std::size_t kBodiesAtOnce = 16;

class RequestBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = TestServer::start(dir_, {{"NO_COLOR", "1"}});
    ASSERT_NE(server_, nullptr);
  }

  // A connection that has sent the head of a body of `length` bytes, expecting 100 (Continue): the
  // status the server answered it with.
  std::unique_ptr<HeldTlsConnection> body_begun(std::size_t length, unsigned& status) const {
    auto connection = std::make_unique<HeldTlsConnection>(server_->port(), HeldProtocol::Http1);
    status = connection->opened() &&
                     connection->send(fmt::format("POST /echo HTTP/1.1\r\nhost: localhost\r\ncontent-type: "
                                                  "application/json\r\ncontent-length: {}\r\n"
                                                  "expect: 100-continue\r\n\r\n",
                                                  length))
                 ? connection->answer()
                 : 0;
    return connection;
  }

  ScratchDir dir_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(RequestBodies, BeyondTheirBudgetABodyIsRefusedUntilAnotherEnds) {
  std::vector<std::unique_ptr<HeldTlsConnection>> held;
  for (std::size_t index = 0; index < kBodiesAtOnce; ++index) {
    unsigned status = 0;
    held.push_back(body_begun(kLargestBody, status));
    ASSERT_EQ(status, 100U) << "body " << index;
  }
  unsigned status = 0;
  const auto refused = body_begun(1, status);
  EXPECT_EQ(status, 503U);
  EXPECT_TRUE(refused->closed_within(10s));
  EXPECT_NE(server_->output().find("refusing request bodies"), std::string::npos);

  held.pop_back();
  EXPECT_TRUE(eventually([&] {
    unsigned again = 0;
    body_begun(kLargestBody, again);
    return again == 100U;
  }));
}

// Fields of a chunked body's trailer section are dropped, never merged into the head's.
TEST_F(RequestBodies, TrailerFieldsAreDropped) {
  HeldTlsConnection connection(server_->port(), HeldProtocol::Http1);
  ASSERT_TRUE(connection.opened());
  ASSERT_TRUE(connection.send(
      "GET /header/authorization HTTP/1.1\r\nhost: localhost\r\ntransfer-encoding: chunked\r\n\r\n"
      "0\r\nauthorization: from-the-trailer\r\n\r\n"));
  EXPECT_EQ(connection.answer(), 404U);
}

// A head that ends before its body came: the request is never run, and the connection ends unanswered.
TEST_F(RequestBodies, ARequestWhoseBodyNeverCameIsNotRun) {
  HeldTlsConnection connection(server_->port(), HeldProtocol::Http1);
  ASSERT_TRUE(connection.opened());
  ASSERT_TRUE(connection.send_then_end("GET /hello HTTP/1.1\r\nhost: localhost\r\ncontent-length: 2\r\n\r\nx"));
  EXPECT_EQ(connection.answer(), 0U);
}

struct CodingCase {
  std::string_view transfer_encoding;
  unsigned status;
};

// RFC 9112 6.1: chunked is the one coding known here; a body in another would be passed on undecoded.
TEST_F(RequestBodies, ABodyInAnUnknownTransferCodingIsRefused) {
  const CodingCase cases[] = {{"chunked", 200}, {"gzip, chunked", 501}, {"chunked;x=1", 501}, {"gzip", 400}};
  for (const auto& row : cases) {
    HeldTlsConnection connection(server_->port(), HeldProtocol::Http1);
    ASSERT_TRUE(connection.opened());
    ASSERT_TRUE(connection.send(fmt::format("POST /echo HTTP/1.1\r\nhost: localhost\r\ncontent-type: application/json\r\n"
                                            "transfer-encoding: {}\r\n\r\n2\r\n[]\r\n0\r\n\r\n",
                                            row.transfer_encoding)));
    EXPECT_EQ(connection.answer(), row.status) << row.transfer_encoding;
  }
}

// A chunk line or the trailer section beyond 16 KiB, sent in two records that the server reads one at
// a time: the second completes it.
TEST_F(RequestBodies, AChunkLineOrTrailerBeyondItsBoundIsRefusedHoweverItComes) {
  const std::string extension = ";x=" + std::string(20'000, 'a');
  const std::string trailer = "x-long: " + std::string(20'000, 'a') + "\r\n";
  const std::string bodies[] = {"1" + extension + "\r\n[\r\n0\r\n\r\n", "0\r\n" + trailer + "\r\n"};
  for (const auto& body : bodies) {
    HeldTlsConnection connection(server_->port(), HeldProtocol::Http1);
    ASSERT_TRUE(connection.opened());
    ASSERT_TRUE(connection.send(
        "POST /echo HTTP/1.1\r\nhost: localhost\r\ncontent-type: application/json\r\n"
        "transfer-encoding: chunked\r\n\r\n" + body.substr(0, 10'000)));
    ASSERT_TRUE(connection.send(body.substr(10'000)));
    EXPECT_EQ(connection.answer(), 400U) << body.substr(0, 20);
  }
}

// On HTTP/2 the streams of every connection share the budget: beyond it a stream is answered 503 and its
// connection ends; once the bodies that held it are gone, a body is taken in again.
TEST_F(RequestBodies, BeyondTheirBudgetAnHttp2StreamIsRefusedAndItsConnectionEnds) {
  auto held = std::make_unique<HeldTlsConnection>(server_->port(), HeldProtocol::Http2);
  ASSERT_TRUE(held->opened());
  std::string heads;
  for (std::size_t index = 0; index < kBodiesAtOnce; ++index) heads += held->post_head("/echo", kLargestBody);
  ASSERT_TRUE(held->send(heads));

  // A new connection that sends a small body whole, and how its request ended.
  std::unique_ptr<HeldTlsConnection> small;
  const auto small_body_ends = [&] {
    small = std::make_unique<HeldTlsConnection>(server_->port(), HeldProtocol::Http2);
    if (!small->opened()) return std::optional<unsigned>();
    const std::string head = small->post_head("/echo", 2);
    const bool sent = small->send(head + small->body_part("[]", true));
    return sent ? small->ended_within(10s) : std::nullopt;
  };
  // The held heads reach the server on a connection of their own: once they are in, a body is refused.
  EXPECT_TRUE(eventually([&] { return small_body_ends() == 503U; }));
  EXPECT_TRUE(small->closed_within(10s));
  EXPECT_NE(server_->output().find("refusing request bodies"), std::string::npos);

  held.reset();
  EXPECT_TRUE(eventually([&] { return small_body_ends() == 200U; }));
}

}  // namespace
}  // namespace ostrel::test
