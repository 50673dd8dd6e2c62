// The simulator's socket server: connections beyond the cap wait for a free one, idle connections are
// dropped, and run() returns only when no connection is served any more.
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
    const RequestHeader header{.kind = RequestKind::control, .length = static_cast<std::uint32_t>(command.size())};
    ReplyHeader reply;
    if (!write_all(fd_, &header, sizeof header) || !write_all(fd_, command.data(), command.size()) ||
        !read_all(fd_, &reply, sizeof reply)) {
      return std::nullopt;
    }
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
