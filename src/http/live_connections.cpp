#include "http/live_connections.hpp"

#include <malloc.h>

namespace ostrel::http {
namespace {

// A burst: this many connections more than the low mark at once. An idle TLS connection holds about
// 15-30 kB, so below this the heaps hold at most a few MB for later, which steady traffic reuses.
constexpr std::size_t kBurst = 64;
// The burst is over when no more than this many connections are left (an administrator's browser and
// a monitoring client or two).
constexpr std::size_t kLowMark = 8;

}  // namespace

void LiveConnections::opened() {
  const auto now = live_.fetch_add(1, std::memory_order_relaxed) + 1;
  auto peak = peak_.load(std::memory_order_relaxed);
  while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// Giving memory back walks every heap under its lock (a few milliseconds after 1000 connections), so it
// is done once a burst is over, by whichever connection ends it, not while connections come and go.
void LiveConnections::closed() {
  const auto now = live_.fetch_sub(1, std::memory_order_relaxed) - 1;
  if (now > kLowMark || peak_.load(std::memory_order_relaxed) < kLowMark + kBurst) return;
  if (peak_.exchange(now, std::memory_order_relaxed) >= kLowMark + kBurst) ::malloc_trim(0);
}

}  // namespace ostrel::http
