#include "platform/chipsim/server.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

std::string serve(const std::string& socket_path, Simulator& simulator) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return "socket path too long: " + socket_path;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fmt::format("socket: {}", std::strerror(errno));
  const Connection listening(listener);
  ::unlink(socket_path.c_str());
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0) {
    return fmt::format("cannot listen on {}: {}", socket_path, std::strerror(errno));
  }
  std::printf("chipsim listening on %s\n", socket_path.c_str());
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return fmt::format("accept: {}", std::strerror(errno));
    }
    std::thread(serve_connection, fd, std::ref(simulator)).detach();
  }
}

}  // namespace platform::chipsim
