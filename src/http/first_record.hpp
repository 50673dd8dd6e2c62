// The client's first TLS record (its ClientHello) waited for in the socket's receive queue, before the
// TLS library sees any of it: given part of a record, the library takes its record buffer and its
// handshake message buffer (about 33 kB) and holds them for as long as the rest does not come, where
// the kernel holds the part alone.
#pragma once

#include <cstddef>
#include <optional>

namespace ostrel::http {

// The number of bytes the receive queue of the non-blocking socket `fd` must hold for the first record
// to be whole (1 while it holds nothing); nothing when it is whole, or when it is not one the library
// would take (a record of another type or too long, the end of the input, an error), which the library
// then refuses as it comes.
[[nodiscard]] std::optional<std::size_t> first_record_awaited(int fd);

// Readiness to read is reported only once the receive queue holds `bytes` (or its end came).
bool wake_at(int fd, std::size_t bytes);

}  // namespace ostrel::http
