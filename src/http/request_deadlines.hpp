// By when the part of a request still to come must have come, whatever else the connection carries: a
// client that sends a byte now and then, or other frames meanwhile, holds a request no longer than this.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ostrel::http {

// A head is whole within this from its first byte, however it trickles in (Apache's mod_reqtimeout
// allows 20 s at first, nginx's client_header_timeout 60 s): clients send a head of this interface, a
// few hundred bytes, at once.
inline constexpr std::chrono::seconds head_timeout{20};
// A body's data comes at this rate at least, with body_grace to spare (mod_reqtimeout's body=20,
// MinRate=500).
inline constexpr std::chrono::seconds body_grace{20};
inline constexpr std::uint64_t least_body_rate = 500;  // bytes of data a second

class RequestDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Of a head whose first bytes came at `begun`.
  [[nodiscard]] static RequestDeadline head(Clock::time_point begun) { return RequestDeadline(begun + head_timeout); }
  // Of a body that may come from `begun` on.
  [[nodiscard]] static RequestDeadline body(Clock::time_point begun) { return RequestDeadline(begun + body_grace); }

  // Data of the body came: the deadline moves by its time at the least rate, but to body_grace from now
  // at most. The rate is kept over the whole body: data sent ahead buys no more than the grace, where
  // each byte's time added up let a burst of a large body buy an hour for the rest.
  void received(std::size_t bytes, Clock::time_point now) {
    const auto earned = std::chrono::milliseconds(bytes * 1000 / least_body_rate);
    at_ = std::min(at_ + earned, now + body_grace);
  }

  [[nodiscard]] Clock::time_point at() const { return at_; }

 private:
  explicit RequestDeadline(Clock::time_point at) : at_(at) {}

  Clock::time_point at_;
};

}  // namespace ostrel::http
