// Connections a server can send no more on until their clients read, as the kernel's socket
// statistics (iproute2's ss) show them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::test {

// Whether the server on `port` holds at least `count` established connections and each of them is
// stalled: its client's receive window is shut with bytes still waiting to go, so nothing it has
// queued will leave, and its socket has too little room left for a poll to call it writable, so the
// server will queue nothing more. False when ss cannot be run.
[[nodiscard]] bool all_stalled(std::uint16_t port, std::size_t count);

}  // namespace ostrel::test
