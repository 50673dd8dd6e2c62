#include "scripted_telnet_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include <gtest/gtest.h>

#include "overloaded.hpp"

namespace ostrel::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// No step of a test waits longer than this for the client.
constexpr milliseconds kPatience{10000};

// Takes what the client sent within `time`; false when the client closed or the connection failed.
bool take(int fd, std::string& received, milliseconds time) {
  pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
  if (::poll(&entry, 1, static_cast<int>(time.count())) <= 0) return true;
  std::array<char, 4096> buffer{};
  const auto n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
  received.append(buffer.data(), static_cast<std::size_t>(n));
  return true;
}

}  // namespace

ScriptedTelnetService::ScriptedTelnetService(std::vector<Step> steps, std::uint16_t port)
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // A fixed port may still hold connections of an earlier service, waiting out their close.
  const int reuse = 1;
  EXPECT_EQ(::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener_.get(), 1), 0);
  EXPECT_EQ(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  port_ = ntohs(address.sin_port);
  player_ = std::thread([this, steps = std::move(steps)]() mutable { play(std::move(steps)); });
}

ScriptedTelnetService::~ScriptedTelnetService() {
  if (player_.joinable()) player_.join();
}

const std::string& ScriptedTelnetService::received() {
  if (player_.joinable()) player_.join();
  return received_;
}

void ScriptedTelnetService::play(std::vector<Step> steps) {
  pollfd waiting{.fd = listener_.get(), .events = POLLIN, .revents = 0};
  if (::poll(&waiting, 1, static_cast<int>(kPatience.count())) != 1) {
    ADD_FAILURE() << "no client connected";
    return;
  }
  FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(connection.valid());
  const int fd = connection.get();
  bool open = true;
  for (auto& step : steps) {
    std::visit(Overloaded{
                   [&](const Send& send) {
                     EXPECT_EQ(::send(fd, send.bytes.data(), send.bytes.size(), MSG_NOSIGNAL),
                               static_cast<ssize_t>(send.bytes.size()));
                   },
                   [&](const Pause& pause) {
                     const auto end = steady_clock::now() + pause.time;
                     while (open && steady_clock::now() < end) {
                       open = take(fd, received_,
                                   std::chrono::ceil<milliseconds>(end - steady_clock::now()));
                     }
                   },
                   [&](const AwaitReceived& await) {
                     const auto end = steady_clock::now() + kPatience;
                     while (open && received_.size() < await.total && steady_clock::now() < end) {
                       open = take(fd, received_, milliseconds{100});
                     }
                     EXPECT_GE(received_.size(), await.total) << "the client did not send enough";
                   },
                   [&](const Close&) { ::shutdown(fd, SHUT_WR); },
                   [&](const Reset&) {
                     // An abortive close drops what the client has not received yet.
                     const auto end = steady_clock::now() + kPatience;
                     int unacknowledged = 0;
                     while (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
                            steady_clock::now() < end) {
                       std::this_thread::sleep_for(milliseconds{1});
                     }
                     const linger abort{.l_onoff = 1, .l_linger = 0};
                     ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                     (void)connection.close();
                     open = false;
                   },
               },
               step);
    if (!connection.valid()) return;
  }
  // The client's last bytes (its answers, the command) until it closes.
  const auto end = steady_clock::now() + kPatience;
  while (open && steady_clock::now() < end) open = take(fd, received_, milliseconds{100});
}

}  // namespace ostrel::test
