// Whether the client of a request is still there to take its answer: work queued for a client that
// has gone (its connection closed, its HTTP/2 stream reset) is dropped before it starts.
#pragma once

namespace ostrel::http {

class ClientPresence {
 public:
  virtual ~ClientPresence() = default;
  // May be asked from any thread, as long as the request lives.
  [[nodiscard]] virtual bool gone() const noexcept = 0;
};

}  // namespace ostrel::http
