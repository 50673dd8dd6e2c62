#include "support/tcp_sockets.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace ostrel::test {

std::vector<TcpSocket> tcp_sockets() {
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...".
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  std::vector<TcpSocket> sockets;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, remote, queues, timer, retransmits, uid, timeout;
    TcpSocket socket;
    fields >> slot >> socket.local >> remote >> socket.state >> queues >> timer >> retransmits >> uid >> timeout >>
        socket.inode;
    const auto port = socket.local.find(':');
    const auto receive = queues.find(':');
    if (!fields || port == std::string::npos || receive == std::string::npos) continue;
    socket.local_port = static_cast<std::uint16_t>(std::stoul(socket.local.substr(port + 1), nullptr, 16));
    socket.receive_queue = std::stoul(queues.substr(receive + 1), nullptr, 16);
    sockets.push_back(std::move(socket));
  }
  return sockets;
}

bool awaits_its_close(std::uint16_t port) {
  const auto sockets = tcp_sockets();
  return std::any_of(sockets.begin(), sockets.end(), [port](const TcpSocket& socket) {
    return socket.state == TcpSocket::kCloseWait && socket.local_port == port;
  });
}

}  // namespace ostrel::test
