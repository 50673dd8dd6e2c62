#include "platform/chipsim/server.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/chipsim/protocol.hpp"

namespace platform::chipsim {
namespace {

// Closes the descriptor when the connection is done.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

void answer(int fd, const ReplyHeader& header, const void* body) {
  if (write_all(fd, &header, sizeof header) && header.length > 0) write_all(fd, body, header.length);
}

void set_idle_timeout(int fd, std::chrono::milliseconds timeout) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timeval limit{.tv_sec = static_cast<time_t>(seconds.count()),
                      .tv_usec = static_cast<suseconds_t>((timeout - seconds).count() * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void serve_connection(int fd, Simulator& simulator) {
  const Connection connection(fd);
  RequestHeader header;
  if (!read_all(fd, &header, sizeof header) || header.magic != kMagic || header.length > kMaxFrameBody) return;
  std::vector<std::uint8_t> body(header.length);
  if (!read_all(fd, body.data(), body.size())) return;
  if (header.kind == RequestKind::control) {
    const std::string text = simulator.control(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    answer(fd, ReplyHeader{.error = 0, .length = static_cast<std::uint32_t>(text.size())}, text.data());
    return;
  }
  if (header.kind != RequestKind::set && header.kind != RequestKind::get) return;
  const auto direction = header.kind == RequestKind::set ? rtrpc::Direction::set : rtrpc::Direction::get;
  const Reply reply = simulator.handle(direction, header.command, std::move(body));
  answer(fd, ReplyHeader{.error = reply.error, .length = static_cast<std::uint32_t>(reply.record.size())},
         reply.record.data());
}

}  // namespace

tl::expected<std::unique_ptr<Server>, std::string> Server::listen(const std::string& socket_path,
                                                                   ServerLimits limits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return tl::unexpected("socket path too long: " + socket_path);
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return tl::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  auto server = std::unique_ptr<Server>(new Server(listener, limits));
  ::unlink(socket_path.c_str());
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0) {
    return tl::unexpected(fmt::format("cannot listen on {}: {}", socket_path, std::strerror(errno)));
  }
  return server;
}

Server::~Server() { ::close(listener_); }

tl::expected<void, std::string> Server::run(Simulator& simulator) {
  std::string error;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || connections_ < limits_.max_connections; });
      if (stopping_) break;
    }
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      const int accept_errno = errno;
      const std::lock_guard lock(mutex_);
      // stop() shuts the listener down, which ends a waiting accept with an error of its own.
      if (!stopping_) error = fmt::format("accept: {}", std::strerror(accept_errno));
      break;
    }
    set_idle_timeout(fd, limits_.idle_timeout);
    {
      const std::lock_guard lock(mutex_);
      ++connections_;
    }
    try {
      std::thread([this, fd, &simulator] {
        serve_connection(fd, simulator);
        connection_ended();
      }).detach();
    } catch (const std::system_error&) {
      ::close(fd);
      connection_ended();
    }
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return connections_ == 0; });
  if (!error.empty()) return tl::unexpected(error);
  return {};
}

void Server::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  ::shutdown(listener_, SHUT_RDWR);
}

void Server::connection_ended() {
  // Notified under the lock: once it is released, run() may return and the server go.
  const std::lock_guard lock(mutex_);
  --connections_;
  changed_.notify_all();
}

}  // namespace platform::chipsim
