// How a connection's input ends or stalls, on either protocol: a record that comes in part costs the
// server no processor time while the rest is awaited (it spun an io thread until the idle deadline),
// and an end of input that came with the last request is seen once the answer is out (the connection
// stayed open until the idle deadline).
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/held_tls_connection.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_server.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The processor time a process has used (user and system), from /proc/<pid>/stat.
std::chrono::milliseconds processor_time(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command, which may hold spaces, start after its closing parenthesis.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  const auto ticks = static_cast<long long>(user + system);
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

class ConnectionInput : public ::testing::TestWithParam<HeldProtocol> {
 protected:
  void SetUp() override {
    server_ = TestServer::start(dir_, {{"NO_COLOR", "1"}});
    ASSERT_NE(server_, nullptr);
  }

  ScratchDir dir_;
  std::unique_ptr<TestServer> server_;
};

// A fault check, not a measure of speed: a spinning io thread takes the whole of the time.
constexpr auto kWatched = 2s;
constexpr auto kMostProcessorTime = 500ms;

TEST_P(ConnectionInput, HalfARecordCostsNoProcessorTimeWhileTheRestIsAwaited) {
  HeldTlsConnection connection(server_->port(), GetParam());
  ASSERT_TRUE(connection.opened());
  if (GetParam() == HeldProtocol::Http1) {
    ASSERT_EQ(connection.get("/hello"), 200u);
  }
  const std::string next = connection.request("/hello");
  ASSERT_TRUE(connection.send_part_of_record(next, 5 + next.size() / 2));
  // What the connection's start cost is over before the measure begins.
  std::this_thread::sleep_for(200ms);
  const auto before = processor_time(server_->pid());
  std::this_thread::sleep_for(kWatched);
  EXPECT_LT(processor_time(server_->pid()) - before, kMostProcessorTime);
}

// The connections that missed the end waited for the idle deadline (60 s): each one closed well before
// it saw the end.
constexpr auto kBeforeTheIdleDeadline = 30s;
constexpr int kTrials = 50;

TEST_P(ConnectionInput, ARequestAndTheEndInOneSegmentAreAnsweredAndClosed) {
  for (int trial = 0; trial < kTrials; ++trial) {
    HeldTlsConnection connection(server_->port(), GetParam());
    ASSERT_TRUE(connection.opened());
    ASSERT_TRUE(connection.send_then_end(connection.request("/hello")));
    ASSERT_TRUE(connection.closed_within(kBeforeTheIdleDeadline)) << "trial " << trial << " of " << kTrials;
  }
}

// The end of input says the client sends nothing more, and counts as its leaving; it can still read.
// Each request it sent is answered (an HTTP/1.1 request that a lane finds gone with 503), or refused
// with a word: its HTTP/2 stream reset (every answer of a lane was lost, and some quick ones).
TEST_P(ConnectionInput, ARequestSentWithTheEndIsAnsweredOrRefused) {
  for (const auto& [path, trials] : {std::pair{"/slow", 5}, std::pair{"/hello", 50}}) {
    int lost = 0;
    for (int trial = 0; trial < trials; ++trial) {
      HeldTlsConnection connection(server_->port(), GetParam());
      ASSERT_TRUE(connection.opened());
      if (connection.get_then_end(path) == HeldTlsConnection::Outcome::Lost) ++lost;
    }
    EXPECT_EQ(lost, 0) << "of " << trials << " requests of " << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, ConnectionInput, ::testing::Values(HeldProtocol::Http1, HeldProtocol::Http2),
                         [](const auto& info) { return info.param == HeldProtocol::Http1 ? "Http1" : "Http2"; });

}  // namespace
}  // namespace ostrel::test
