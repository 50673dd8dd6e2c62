// How the server takes in request bodies: their memory, bounded across the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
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

}  // namespace
}  // namespace ostrel::test
