// The IPv4 TCP sockets of this network namespace, as the kernel lists them in /proc/net/tcp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::test {

struct TcpSocket {
  // Kernel states, as /proc/net/tcp writes them.
  static constexpr std::string_view kListening = "0A";
  static constexpr std::string_view kCloseWait = "08";

  std::string local;  // address and port in hex, as listed: "0100007F:0BB8" is 127.0.0.1:3000
  std::uint16_t local_port = 0;
  std::string state;
  std::size_t receive_queue = 0;  // of a listening socket: the connections waiting to be accepted
  std::string inode;
};

[[nodiscard]] std::vector<TcpSocket> tcp_sockets();

// Whether a connection to a server's port was closed by its client and not yet by the server.
[[nodiscard]] bool awaits_its_close(std::uint16_t port);

}  // namespace ostrel::test
