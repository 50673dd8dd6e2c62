// The simulator's socket server: a connection carries one request after another, answered in order
// (those sent at once too, whatever the answers' size), a half-sent request holds up no other client,
// connections beyond the cap wait for a free one, idle connections are dropped, and run() returns only
// when no connection is served any more.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/chipsim/protocol.hpp"
#include "platform/chipsim/server.hpp"
#include "support/scratch_dir.hpp"

namespace platform::chipsim {
namespace {

// A client connection, closed at the end.
class Client {
 public:
  explicit Client(const std::string& path) : fd_(connect_to(path)) {
    // Only so that a broken server fails the test instead of hanging it.
    const timeval safety{.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &safety, sizeof safety);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

  // One control exchange on this connection.
  std::optional<std::string> control(std::string_view command) const {
    return send(command) ? answer() : std::nullopt;
  }

  // A control request out, its answer left to answer().
  [[nodiscard]] bool send(std::string_view command) const {
    const RequestHeader header{.kind = RequestKind::control, .length = static_cast<std::uint32_t>(command.size())};
    return write_all(fd_, &header, sizeof header) && write_all(fd_, command.data(), command.size());
  }

  // The next answer on this connection.
  [[nodiscard]] std::optional<std::string> answer() const {
    ReplyHeader reply;
    if (!read_all(fd_, &reply, sizeof reply)) return std::nullopt;
    std::string body(reply.length, '\0');
    return read_all(fd_, body.data(), body.size()) ? std::optional(body) : std::nullopt;
  }

  // Whether the server has closed its end: a read that does not wait finds the end of the stream.
  [[nodiscard]] bool closed_by_server() const {
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fd_;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits) {
    auto listening = Server::listen(path_, limits);
    ASSERT_TRUE(listening) << listening.error();
    server_ = std::move(*listening);
    runner_ = std::thread([this] { result_ = server_->run(simulator_); });
  }
  void stop() {
    server_->stop();
    runner_.join();
  }
  void TearDown() override {
    if (runner_.joinable()) stop();
  }

  ostrel::test::ScratchDir scratch_;
  std::string path_ = (scratch_ / "chip.sock").string();
  Simulator simulator_;
  std::unique_ptr<Server> server_;
  std::thread runner_;
  tl::expected<void, std::string> result_;
};

// With one connection allowed, a request is answered only after the idle connection ahead of it has
// been dropped.
TEST_F(ServerTest, RequestBeyondTheCapWaitsUntilAnIdleConnectionIsDropped) {
  start({.max_connections = 1, .idle_timeout = std::chrono::milliseconds(50)});
  const Client idle(path_);
  const Client waiting(path_);
  EXPECT_EQ(waiting.control("seed"), "ok\n");
  EXPECT_TRUE(idle.closed_by_server());
}

TEST_F(ServerTest, RunReturnsOnlyWhenItsConnectionsHaveEnded) {
  start({.max_connections = 4, .idle_timeout = std::chrono::milliseconds(50)});
  const Client half_sent(path_);
  const std::uint32_t magic = kMagic;
  ASSERT_TRUE(write_all(half_sent.fd(), &magic, sizeof magic));
  // Accepted in order: once this one is answered, the first is being served.
  EXPECT_EQ(Client(path_).control("seed"), "ok\n");
  stop();
  EXPECT_TRUE(result_) << result_.error();
  EXPECT_TRUE(half_sent.closed_by_server());
}

TEST_F(ServerTest, OneConnectionCarriesRequestAfterRequest) {
  start({});
  const Client client(path_);
  EXPECT_EQ(client.control("seed ports 4"), "ok\n");
  EXPECT_EQ(client.control("inject get rtrpc_port_link_get 1 code 7"), "ok\n");
  EXPECT_EQ(client.control("inject get rtrpc_port_link_get 1 code 7"), "error: another fault already fails that call\n");
  EXPECT_EQ(client.control("seed"), "ok\n");
  EXPECT_EQ(client.control("log"), "[]\n");
}

// Far more answer than the socket holds: the server sends what the client takes, in order, and reads
// on once it is all gone.
TEST_F(ServerTest, RequestsSentAtOnceAreAnsweredInOrder) {
  start({});
  const Client client(path_);
  const std::string dump = client.control("dump").value_or("no answer");
  ASSERT_EQ(dump.front(), '{');
  // Sent in one write: the answers alone are to fill the socket.
  constexpr int kRequests = 400;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) {
    const std::string_view command = i % 2 == 0 ? "dump" : "log";
    const RequestHeader header{.kind = RequestKind::control, .length = static_cast<std::uint32_t>(command.size())};
    requests.append(reinterpret_cast<const char*>(&header), sizeof header).append(command);
  }
  ASSERT_TRUE(write_all(client.fd(), requests.data(), requests.size()));
  ASSERT_GT(dump.size() * kRequests / 2, 1U << 20);
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(client.answer(), i % 2 == 0 ? dump : "[]\n") << i;
  EXPECT_EQ(client.control("seed"), "ok\n");
}

// While one client has sent half a request, another is answered.
TEST_F(ServerTest, HalfSentRequestHoldsUpNoOtherClient) {
  start({});
  const Client half_sent(path_);
  const RequestHeader header{.kind = RequestKind::control, .length = 4};
  ASSERT_TRUE(write_all(half_sent.fd(), &header, sizeof header));
  ASSERT_TRUE(write_all(half_sent.fd(), "se", 2));
  const Client other(path_);
  EXPECT_EQ(other.control("log"), "[]\n");
  ASSERT_TRUE(write_all(half_sent.fd(), "ed", 2));
  EXPECT_EQ(half_sent.answer(), "ok\n");
}

TEST_F(ServerTest, ConnectionBreakingTheFramingIsClosed) {
  start({});
  const Client client(path_);
  const RequestHeader header{.magic = kMagic + 1, .kind = RequestKind::control, .length = 0};
  ASSERT_TRUE(write_all(client.fd(), &header, sizeof header));
  EXPECT_EQ(client.answer(), std::nullopt);
  EXPECT_EQ(Client(path_).control("log"), "[]\n");
}

TEST_F(ServerTest, StopWithoutConnectionsEndsRun) {
  start({});
  stop();
  EXPECT_TRUE(result_) << result_.error();
}

TEST(ServerListenTest, RefusesAPathTooLongForAUnixSocket) {
  const auto listening = Server::listen("/tmp/" + std::string(200, 'x'));
  ASSERT_FALSE(listening);
  EXPECT_EQ(listening.error().rfind("socket path too long: /tmp/xxx", 0), 0U) << listening.error();
}

}  // namespace
}  // namespace platform::chipsim
