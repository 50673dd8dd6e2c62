#include "platform/chipsim/channel.hpp"

namespace platform::chipsim {

bool ring_if_sleeping(const std::atomic<std::uint32_t>& peer_sleeping, int connection) {
  if (peer_sleeping.load() == 0) return true;
  const char doorbell = 0;
  ssize_t sent = 0;
  do {
    sent = ::send(connection, &doorbell, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  // A full socket holds bytes the peer has still to read: it wakes anyway.
  return sent == 1 || (sent < 0 && errno == EAGAIN);
}

}  // namespace platform::chipsim
