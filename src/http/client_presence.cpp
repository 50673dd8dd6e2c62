#include "http/client_presence.hpp"

#include <poll.h>

#include <cstddef>

namespace ostrel::http {
namespace {

constexpr short kLeaving = POLLRDHUP;

bool left(short revents) { return (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0; }

}  // namespace

bool peer_left(int socket) noexcept {
  pollfd watched{.fd = socket, .events = kLeaving, .revents = 0};
  return ::poll(&watched, 1, 0) == 1 && left(watched.revents);
}

std::vector<bool> gone_clients(std::span<const ClientPresence* const> clients) {
  std::vector<bool> gone(clients.size(), false);
  std::vector<pollfd> watched;
  std::vector<std::size_t> watched_at;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto* client = clients[i];
    if (client == nullptr) continue;
    const int socket = client->socket();
    if (socket < 0) {
      gone[i] = client->gone();
      continue;
    }
    watched.push_back({.fd = socket, .events = kLeaving, .revents = 0});
    watched_at.push_back(i);
  }
  if (watched.empty() || ::poll(watched.data(), watched.size(), 0) <= 0) return gone;
  for (std::size_t k = 0; k < watched.size(); ++k) gone[watched_at[k]] = left(watched[k].revents);
  return gone;
}

}  // namespace ostrel::http
