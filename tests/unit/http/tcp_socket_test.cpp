// A connection socket's wait for input, after reads that drain the socket: it waits for new input and
// ends when that comes; it ends for input that came while nothing waited (the reactor saw it then);
// closing or ending the socket ends it with operation_aborted; and many exchanges in a row lose no wake-up.
#include "http/tcp_socket.hpp"

#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "socket_pair.hpp"

namespace ostrel::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// The pair with the waits and reads these tests make on the server's end.
struct WaitingPair : SocketPair {
  // Waits, running the context until the wait ends or `limit` passes; the wait's result if it ended.
  std::optional<error_code> wait(std::chrono::milliseconds limit) {
    std::optional<error_code> result;
    server.async_wait_readable([&](const error_code& ec) { result = ec; });
    run_until([&] { return result.has_value(); }, limit);
    return result;
  }

  // Leaves a wait queued for the next input, `result` empty: a wait may end at once after input it
  // could not know of (none read yet, or an edge the reactor took meanwhile), and is then started again
  // after a read that found nothing.
  void queue_wait(std::optional<error_code>& result) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      result.reset();
      server.async_wait_readable([&](const error_code& ec) { result = ec; });
      run_until([&] { return result.has_value(); }, 50ms);
      if (!result) return;
      EXPECT_EQ(read_all(), 0U);
    }
    ADD_FAILURE() << "every wait ended at once";
  }

  // Reads what the server's end holds; the bytes read (0 when it found nothing).
  std::size_t read_all() {
    std::array<char, 64> buffer{};
    std::size_t total = 0;
    error_code ec;
    while (const auto count = server.read_some(asio::buffer(buffer), ec)) total += count;
    EXPECT_EQ(ec, asio::error::would_block);
    return total;
  }

  void send(char byte) { SocketPair::send(std::string_view(&byte, 1)); }
};

// A queued wait ends when input comes, not before. Input that comes while nothing waits gives the
// reactor an edge with no wait to end: the next wait must not miss it.
TEST(TcpSocketWait, EndsForNewInputAndForInputThatCameWhileNothingWaited) {
  WaitingPair pair;
  std::optional<error_code> result;
  pair.queue_wait(result);
  pair.run_until([&] { return result.has_value(); }, 100ms);
  EXPECT_FALSE(result) << "ended with no input";
  pair.send('a');
  pair.run_until([&] { return result.has_value(); }, 5000ms);
  ASSERT_EQ(result, error_code{});
  EXPECT_EQ(pair.read_all(), 1U);
  pair.send('b');
  pair.run_until([] { return false; }, 100ms);
  result = pair.wait(5000ms);
  ASSERT_TRUE(result) << "missed the input";
  EXPECT_FALSE(*result);
  EXPECT_EQ(pair.read_all(), 1U);
}

// A wait queued when the socket is stopped ends with operation_aborted; later ones fail at once.
void expect_waits_ended_by(WaitingPair& pair, const std::function<void()>& stop) {
  std::optional<error_code> result;
  pair.queue_wait(result);
  stop();
  pair.run_until([&] { return result.has_value(); }, 5000ms);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, asio::error::operation_aborted);
  EXPECT_EQ(pair.wait(5000ms), asio::error::bad_descriptor);
}

TEST(TcpSocketWait, ClosingTheSocketEndsItWithOperationAborted) {
  WaitingPair pair;
  expect_waits_ended_by(pair, [&] { pair.server.close(); });
}

// Ended, the socket keeps its descriptor, which shows the connection's end to anyone who asks, so that
// its number is not another connection's while the socket lives.
TEST(TcpSocketWait, EndingTheSocketEndsItAndKeepsTheDescriptor) {
  WaitingPair pair;
  const int fd = pair.server.native_handle();
  expect_waits_ended_by(pair, [&] { pair.server.end(); });
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  pollfd watched{.fd = fd, .events = POLLRDHUP, .revents = 0};
  ASSERT_EQ(::poll(&watched, 1, 0), 1);
  EXPECT_NE(watched.revents & POLLHUP, 0);
}

// The client sends a byte and waits for its echo, many times; the server waits, reads all there is and
// echoes it. A lost wake-up leaves the client waiting.
TEST(TcpSocketWait, ManyExchangesLoseNoWakeUp) {
  WaitingPair pair;
  constexpr int kRounds = 2000;
  std::atomic<int> echoed = 0;
  std::function<void()> serve = [&] {
    pair.server.async_wait_readable([&](const error_code& ec) {
      if (ec) return;
      const auto count = pair.read_all();
      for (std::size_t i = 0; i < count; ++i) {
        const char byte = 'e';
        error_code ignored;
        asio::write(pair.server, asio::buffer(&byte, 1), ignored);
      }
      echoed += static_cast<int>(count);
      serve();
    });
  };
  serve();
  // A missed wake-up leaves the client waiting for an echo: the server's end closes after the limit.
  std::thread server_thread([&] {
    pair.run_until([&] { return echoed.load() == kRounds; }, 60000ms);
    error_code ignored;
    pair.server.close(ignored);
  });
  int received = 0;
  for (int round = 0; round < kRounds; ++round) {
    pair.send('p');
    char byte = 0;
    error_code ec;
    asio::read(pair.client, asio::buffer(&byte, 1), ec);
    if (ec) break;
    ++received;
  }
  server_thread.join();
  EXPECT_EQ(received, kRounds);
}

}  // namespace
}  // namespace ostrel::http
