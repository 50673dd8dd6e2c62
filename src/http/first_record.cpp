#include "http/first_record.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "http/client_presence.hpp"

namespace ostrel::http {
namespace {

constexpr std::size_t kRecordHeader = 5;
constexpr unsigned char kHandshakeRecord = 22;
// The longest record a peer may send (RFC 8446 5.2: 2^14 and 256 bytes of expansion).
constexpr std::size_t kLongestRecord = (1U << 14) + 256;

}  // namespace

std::optional<std::size_t> first_record_awaited(int fd) {
  std::array<unsigned char, kRecordHeader> header{};
  const auto peeked = ::recv(fd, header.data(), header.size(), MSG_PEEK | MSG_DONTWAIT);
  if (peeked < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 1;
    return std::nullopt;
  }
  if (peeked == 0) return std::nullopt;
  std::size_t whole = kRecordHeader;
  if (static_cast<std::size_t>(peeked) == header.size()) {
    const std::size_t length = static_cast<std::size_t>(header[3]) << 8 | header[4];
    if (header[0] != kHandshakeRecord || length > kLongestRecord) return 0;
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0) return std::nullopt;
    whole += length;
    if (static_cast<std::size_t>(queued) >= whole) return 0;
  }
  // After the end of the input (or a failure of the connection) the socket stays readable, so its end
  // must be noticed here: waiting on for the rest would wake again at once, for ever.
  if (peer_left(fd)) return std::nullopt;
  return whole;
}

bool wake_at(int fd, std::size_t bytes) {
  const int low_mark = static_cast<int>(bytes);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low_mark, sizeof low_mark) == 0;
}

}  // namespace ostrel::http
