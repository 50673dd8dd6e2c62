#include "platform/chipsim/protocol.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::chipsim {

bool write_all(int fd, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (length > 0) {
    const ssize_t written = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (length > 0) {
    const ssize_t got = ::read(fd, bytes, length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

int connect_to(std::string_view path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::optional<std::string> control(std::string_view socket_path, std::string_view command) {
  const int fd = connect_to(socket_path);
  if (fd < 0) return std::nullopt;
  const RequestHeader header{.kind = RequestKind::control, .length = static_cast<std::uint32_t>(command.size())};
  std::optional<std::string> text;
  ReplyHeader reply;
  if (write_all(fd, &header, sizeof header) && write_all(fd, command.data(), command.size()) &&
      read_all(fd, &reply, sizeof reply) && reply.length <= kMaxFrameBody) {
    std::string body(reply.length, '\0');
    if (read_all(fd, body.data(), body.size())) text = std::move(body);
  }
  ::close(fd);
  return text;
}

}  // namespace platform::chipsim
