// The run command's forwarder: every connection carried by one process, bytes both ways whatever their
// size, the end of one side's output passed on while the other side goes on, a target that went and
// came back reached again, and clients beyond its bound left in the listen queue until one ends. The
// forwarder enters its own network namespace here: the run command's test has it reach another one.
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/at_once.hpp"
#include "support/eventually.hpp"
#include "support/free_port.hpp"
#include "support/process.hpp"
#include "support/tcp_sockets.hpp"

namespace platform::forwarder {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

// Reads until the end of the input (or an error): what came.
std::string read_to_end(tcp::socket& socket) {
  std::string bytes;
  error_code error;
  asio::read(socket, asio::dynamic_buffer(bytes), error);
  return bytes;
}

// Sends its input back as it comes; at its end, ends its own output.
void echo(tcp::socket& socket) {
  std::vector<char> buffer(64 * 1024);
  error_code error;
  while (const std::size_t bytes = socket.read_some(asio::buffer(buffer), error)) {
    asio::write(socket, asio::buffer(buffer.data(), bytes), error);
    if (error) return;
  }
  socket.shutdown(tcp::socket::shutdown_send, error);
}

// Answers once the client's output has ended, with what it read behind "after the end: ", and ends.
void answer_after_the_end(tcp::socket& socket) {
  const std::string question = read_to_end(socket);
  error_code error;
  asio::write(socket, asio::buffer("after the end: " + question), error);
  socket.shutdown(tcp::socket::shutdown_send, error);
}

// A TCP server of the test on 127.0.0.1, each connection served on a thread of its own.
class Target {
 public:
  using Serve = std::function<void(tcp::socket&)>;

  explicit Target(Serve serve, std::uint16_t port = 0) : acceptor_(io_), serve_(std::move(serve)) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind({kLoopback, port});
    acceptor_.listen();
    accepting_ = std::thread([this] { accept(); });
  }
  // Stops accepting and ends the connections it serves.
  ~Target() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    accepting_.join();
    const std::lock_guard lock(mutex_);
    for (const auto& socket : sockets_) ::shutdown(socket->native_handle(), SHUT_RDWR);
    for (auto& thread : serving_) thread.join();
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  [[nodiscard]] std::size_t accepted() const { return accepted_; }

 private:
  void accept() {
    while (true) {
      auto socket = std::make_shared<tcp::socket>(io_);
      error_code error;
      acceptor_.accept(*socket, error);
      if (error) return;
      ++accepted_;
      const std::lock_guard lock(mutex_);
      sockets_.push_back(socket);
      serving_.emplace_back([this, socket] { serve_(*socket); });
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  Serve serve_;
  std::atomic<std::size_t> accepted_ = 0;
  std::mutex mutex_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::thread> serving_;
  std::thread accepting_;
};

// The forwarder on a free port of 127.0.0.1, towards a target port of 127.0.0.1.
class Forwarder {
 public:
  explicit Forwarder(std::uint16_t target, std::vector<std::string> more_args = {})
      : port_(ostrel::test::free_port()), process_(start(port_, target, std::move(more_args))) {}

  [[nodiscard]] bool forwarding() { return process_.wait_for_stdout("forwarding", 30s); }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  ostrel::test::Process& process() { return process_; }

  // A client connected through it.
  [[nodiscard]] tcp::socket connect() {
    tcp::socket socket(io_);
    socket.connect({kLoopback, port_});
    return socket;
  }

  // Sends `bytes` through a new connection while reading what comes back, then ends its output: what
  // came back until the other side's end.
  [[nodiscard]] std::string exchange(const std::string& bytes) {
    tcp::socket socket = connect();
    std::thread sending([&] {
      error_code error;
      asio::write(socket, asio::buffer(bytes), error);
      socket.shutdown(tcp::socket::shutdown_send, error);
    });
    std::string received = read_to_end(socket);
    sending.join();
    return received;
  }

  // The connections waiting in its listen queue, not yet accepted.
  [[nodiscard]] std::size_t waiting() const {
    for (const auto& socket : ostrel::test::tcp_sockets()) {
      if (socket.local_port == port_ && socket.state == ostrel::test::TcpSocket::kListening) {
        return socket.receive_queue;
      }
    }
    return 0;
  }

 private:
  static ostrel::test::Process start(std::uint16_t port, std::uint16_t target, std::vector<std::string> more_args) {
    std::vector<std::string> args{"--listen", "127.0.0.1:" + std::to_string(port), "--namespace",
                                  "/proc/self/ns/net", "--to", "127.0.0.1:" + std::to_string(target)};
    args.insert(args.end(), more_args.begin(), more_args.end());
    return ostrel::test::Process::start(FORWARDER_BINARY, {.args = std::move(args)});
  }

  asio::io_context io_;
  std::uint16_t port_;
  ostrel::test::Process process_;
};

// Distinct bytes of a given length, so that a swapped or lost part shows.
std::string pattern(std::size_t length, std::size_t seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7919 + i / 251) & 0xff);
  return bytes;
}

struct Traffic {
  const char* name;
  std::size_t connections;
  std::size_t bytes;  // sent by each, and echoed back while it is still sending
};
void PrintTo(const Traffic& traffic, std::ostream* out) { *out << traffic.name; }

class ForwarderTraffic : public ::testing::TestWithParam<Traffic> {};

TEST_P(ForwarderTraffic, CarriesEveryConnectionsBytesBothWays) {
  const Traffic traffic = GetParam();
  const Target target(echo);
  Forwarder forwarder(target.port());
  ASSERT_TRUE(forwarder.forwarding()) << forwarder.process().stderr_text();

  const auto echoed = ostrel::test::at_once(traffic.connections, [&](std::size_t i) {
    const std::string sent = pattern(traffic.bytes, i);
    return forwarder.exchange(sent) == sent;
  });
  for (std::size_t i = 0; i < traffic.connections; ++i) EXPECT_TRUE(echoed[i]) << "connection " << i;
  EXPECT_EQ(target.accepted(), traffic.connections);
  EXPECT_TRUE(forwarder.process().running());
}

INSTANTIATE_TEST_SUITE_P(, ForwarderTraffic,
                         ::testing::Values(Traffic{"ManySmall", 200, 1000}, Traffic{"SomeMedium", 16, 1 << 20},
                                           Traffic{"OneLarge", 1, 64 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Forwarder, PassesTheEndOfOneSidesOutputOnWhileTheOtherSideGoesOn) {
  const Target target(answer_after_the_end);
  Forwarder forwarder(target.port());
  ASSERT_TRUE(forwarder.forwarding()) << forwarder.process().stderr_text();

  EXPECT_EQ(forwarder.exchange("the question"), "after the end: the question");
}

TEST(Forwarder, ReachesATargetThatWentAndCameBack) {
  const std::uint16_t port = ostrel::test::free_port();
  auto target = std::make_unique<Target>(echo, port);
  Forwarder forwarder(port);
  ASSERT_TRUE(forwarder.forwarding()) << forwarder.process().stderr_text();
  EXPECT_EQ(forwarder.exchange("before"), "before");

  target.reset();
  // Nothing to connect to: the client's connection is closed, with nothing sent back.
  EXPECT_EQ(forwarder.exchange("while it is gone"), "");

  target = std::make_unique<Target>(echo, port);
  EXPECT_EQ(forwarder.exchange("after"), "after");
  EXPECT_EQ(target->accepted(), 1U);
}

TEST(Forwarder, LeavesClientsBeyondItsBoundInTheListenQueueUntilOneEnds) {
  const Target target(echo);
  Forwarder forwarder(target.port(), {"--connections", "2"});
  ASSERT_TRUE(forwarder.forwarding()) << forwarder.process().stderr_text();

  // Two connections carried, each shown to reach the target by its echo.
  std::vector<tcp::socket> carried;
  for (const char* bytes : {"a", "b"}) {
    carried.push_back(forwarder.connect());
    asio::write(carried.back(), asio::buffer(std::string(bytes)));
    std::string echoed(1, '\0');
    asio::read(carried.back(), asio::buffer(echoed));
    EXPECT_EQ(echoed, bytes);
  }
  tcp::socket third = forwarder.connect();
  asio::write(third, asio::buffer(std::string("c")));
  EXPECT_TRUE(ostrel::test::eventually([&] { return forwarder.waiting() == 1; })) << forwarder.waiting();
  EXPECT_EQ(target.accepted(), 2U);

  carried.front().close();
  std::string echoed(1, '\0');
  asio::read(third, asio::buffer(echoed));
  EXPECT_EQ(echoed, "c");
  EXPECT_EQ(target.accepted(), 3U);
}

TEST(Forwarder, SaysWhyItCannotStart) {
  const Target holder(echo);
  const std::string taken = "127.0.0.1:" + std::to_string(holder.port());
  const std::string free = "127.0.0.1:" + std::to_string(ostrel::test::free_port());
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases{
      {{"--listen", taken, "--namespace", "/proc/self/ns/net", "--to", free},
       "forwarder: cannot listen on " + taken + ": Address already in use"},
      {{"--listen", free, "--namespace", "/nonexistent/ns/net", "--to", taken},
       "forwarder: cannot open /nonexistent/ns/net: No such file or directory"},
      {{"--listen", "127.0.0.1", "--namespace", "/proc/self/ns/net", "--to", taken},
       "forwarder: --listen: no port in '127.0.0.1'"},
      {{"--listen", free, "--namespace", "/proc/self/ns/net", "--to", "localhost:80"},
       "forwarder: --to: 'localhost' is no IP address"},
  };
  for (const Case& c : cases) {
    const ostrel::test::RunResult result = ostrel::test::run(FORWARDER_BINARY, {.args = c.args}, 30s);
    EXPECT_EQ(result.status, 1) << c.says;
    EXPECT_EQ(result.err, c.says + "\n");
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace platform::forwarder
