#pragma once

#include <cstdint>

namespace ostrel::test {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
std::uint16_t free_port();

// Whether something accepts TCP connections on 127.0.0.1 at that port.
bool port_accepts(std::uint16_t port);

// Whether the process holds the socket that listens on that IPv4 port.
bool process_listens_on(int pid, std::uint16_t port);

}  // namespace ostrel::test
