#include "http/live_connections.hpp"

#include <malloc.h>

#include <chrono>

#include <boost/asio/post.hpp>

namespace ostrel::http {
namespace {

// A burst: this many connections more than the low mark at once. An idle TLS connection holds about
// 15-30 kB, so below this the heaps hold at most a few MB for later, which steady traffic reuses.
constexpr std::size_t kBurst = 64;
// The burst is over when no more than this many connections are left (an administrator's browser and
// a monitoring client or two).
constexpr std::size_t kLowMark = 8;
// Memory is given back this long after the burst is over: its last connections, closing meanwhile,
// free theirs first (given back at once, a second trim a moment later still found 0.7 MB of 1000
// connections' memory to give back).
constexpr auto kSettle = std::chrono::seconds(1);

}  // namespace

LiveConnections::Counted LiveConnections::connection() {
  const auto now = live_.fetch_add(1, std::memory_order_relaxed) + 1;
  auto peak = peak_.load(std::memory_order_relaxed);
  while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return {*this, Counted::What::Connection};
}

std::optional<LiveConnections::Counted> LiveConnections::handshake_within(std::size_t bound) {
  auto now = handshakes_.load(std::memory_order_relaxed);
  do {
    if (now >= bound) return std::nullopt;
  } while (!handshakes_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
  return Counted{*this, Counted::What::Handshake};
}

void LiveConnections::uncount(Counted::What what) {
  if (what == Counted::What::Connection) {
    closed();
  } else {
    handshakes_.fetch_sub(1, std::memory_order_relaxed);
  }
}

// Giving memory back walks every heap under its lock (a few milliseconds after 1000 connections), so it
// is done once a burst is over, not while connections come and go.
void LiveConnections::closed() {
  const auto now = live_.fetch_sub(1, std::memory_order_relaxed) - 1;
  if (now > kLowMark || peak_.load(std::memory_order_relaxed) < kLowMark + kBurst) return;
  if (peak_.exchange(now, std::memory_order_relaxed) >= kLowMark + kBurst) give_back_soon();
}

void LiveConnections::give_back_soon() {
  boost::asio::post(quiet_, [this] {
    give_back_timer_.expires_after(kSettle);
    give_back_timer_.async_wait([](const boost::system::error_code& ec) {
      if (!ec) ::malloc_trim(0);
    });
  });
}

}  // namespace ostrel::http
