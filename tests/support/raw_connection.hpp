// A plain TCP connection to a server on the loopback address, for what no HTTP client does: holding a
// connection open, sending bytes by hand, watching for the server to close.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace ostrel::test {

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  bool send(std::string_view bytes) const;
  // Ends this side's output (the server reads the end of its input).
  bool end_output() const;

  // Whether the server sends something within the time (what it sends is left unread).
  [[nodiscard]] bool answered_within(std::chrono::milliseconds timeout) const;

  // Whether the server closed the connection within the time: end of stream or a reset. Bytes the
  // server sends meanwhile are skipped.
  [[nodiscard]] bool closed_within(std::chrono::milliseconds timeout) const;

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace ostrel::test
