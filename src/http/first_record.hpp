// The client's first TLS record (its ClientHello) waited for in the socket's receive queue, before the
// TLS library sees any of it: given part of a record, the library takes its record buffer and its
// handshake message buffer (about 33 kB) and holds them for as long as the rest does not come, where
// the kernel holds the part alone.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include <boost/system/error_code.hpp>

#include "http/tcp_socket.hpp"

namespace ostrel::http {

// The number of bytes the receive queue of the non-blocking socket `fd` must hold for the first record
// to be whole (1 while it holds nothing); 0 when it is whole, or when it is not one the library would
// take (a record of another type or too long), which the library then refuses; nothing when the input
// ended, or the connection failed, before it was whole.
[[nodiscard]] std::optional<std::size_t> first_record_awaited(int fd);

// Readiness to read is reported only once the receive queue holds `bytes` (or its end came).
bool wake_at(int fd, std::size_t bytes);

// How the wait for the first record ended: the library may have the input now (the record is whole, or
// it is one the library refuses), or the connection ended first.
enum class FirstRecord { Whole, Ended };

// Calls `then(FirstRecord)` on the socket's executor once the client's first record is whole in
// `socket`, which outlives the wait: readiness is reported only once the record is whole (`marked`),
// and normally again once it was. The wait marks the socket drained, as the library's reads expect
// (see TcpSocket).
template <typename Then>
void await_first_record(TcpSocket& socket, Then then, bool marked = false) {
  socket.async_wait_readable([&socket, then = std::move(then), marked](const boost::system::error_code& ec) mutable {
    const int fd = socket.native_handle();
    auto awaited = ec ? std::nullopt : first_record_awaited(fd);
    if (awaited && *awaited > 1) {
      marked = wake_at(fd, *awaited);
      // What came before the mark was set woke nothing: looked at again now that it is.
      awaited = marked ? first_record_awaited(fd) : std::nullopt;
    }
    if (!awaited) {
      then(FirstRecord::Ended);
    } else if (*awaited > 0) {
      await_first_record(socket, std::move(then), marked);
    } else {
      then(!marked || wake_at(fd, 1) ? FirstRecord::Whole : FirstRecord::Ended);
    }
  });
}

}  // namespace ostrel::http
