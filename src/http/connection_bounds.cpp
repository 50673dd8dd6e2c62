#include "http/connection_bounds.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace ostrel::http {
namespace {

// A handshake in progress costs the most of any connection state (the TLS library's buffers and key
// exchange), and a client makes one without work of its own: a bound apart from the connections'.
// One in four connections may be in it, and no more than this, which clients that connect at a
// human's pace never reach (a handshake takes milliseconds).
constexpr std::size_t kMostHandshakes = 256;
// The usual limit, should the process's be unknown.
constexpr std::size_t kUsualLimit = 1024;

}  // namespace

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kUsualLimit;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

// A quarter of the descriptors stay for the daemon's own use (its log, datastore and chip channels,
// the files it serves, up to one per HTTP/2 stream, and its children's pipes), and no fewer than 128
// of a larger limit; half of a limit under 256.
ConnectionBounds connection_bounds(std::size_t descriptors) {
  const std::size_t reserved = std::max(descriptors / 4, std::min<std::size_t>(128, descriptors / 2));
  const std::size_t connections = std::max<std::size_t>(descriptors - reserved, 1);
  return {connections, std::clamp<std::size_t>(connections / 4, 1, kMostHandshakes)};
}

}  // namespace ostrel::http
