// Whether the client of a request is still there to take its answer: work queued for a client that
// has gone (its connection closed, its HTTP/2 stream reset) is dropped before it starts.
#pragma once

#include <span>
#include <vector>

namespace ostrel::http {

class ClientPresence {
 public:
  virtual ~ClientPresence() = default;
  // May be asked from any thread, as long as the request lives.
  [[nodiscard]] virtual bool gone() const noexcept = 0;
  // The connected socket whose peer's leaving is the client's going, so that many clients are asked
  // in one call (see gone_clients); -1 where gone() alone tells.
  [[nodiscard]] virtual int socket() const noexcept { return -1; }
};

// Whether the peer of a connected socket has closed its side (or reset the connection). A peer that
// only shuts down its sending side counts as gone too, as it does for the usual servers.
[[nodiscard]] bool peer_left(int socket) noexcept;

// Whether each client (none: nobody in particular, never gone) has gone; those with a socket are asked
// in one system call, so that a look at a whole queue costs little more than a look at one.
[[nodiscard]] std::vector<bool> gone_clients(std::span<const ClientPresence* const> clients);

}  // namespace ostrel::http
