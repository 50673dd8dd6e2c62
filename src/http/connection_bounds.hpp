// How many connections the server holds at once, from the process's descriptor limit: each holds a
// descriptor, and the daemon's own files, the files it serves and the programs it starts need theirs.
#pragma once

#include <cstddef>

namespace ostrel::http {

struct ConnectionBounds {
  std::size_t connections;  // open at once, in any state
  std::size_t handshakes;   // of those, in their TLS handshake at once
};

// Raises the limit of open descriptors to its ceiling (the hard limit); the limit now in force.
[[nodiscard]] std::size_t raise_descriptor_limit();

// The bounds under a limit of `descriptors`.
[[nodiscard]] ConnectionBounds connection_bounds(std::size_t descriptors);

}  // namespace ostrel::http
