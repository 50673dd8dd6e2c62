// An lldpd that answers each request slowly, for the LLDP sandbox: moves the running lldpd's control
// socket to MOVED_SOCKET, takes its place, and passes every client's bytes on to lldpd after a delay,
// lldpd's answers back at once. Each of the client library's requests is one write, so each is answered
// that much later.
//   slow-lldpd-proxy MOVED_SOCKET DELAY_MS
// Prints "listening" once clients can connect, then "request" for each request it passes on. A SIGTERM
// ends it and puts lldpd's socket back (lldpd copes with a stale one when it starts again).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <lldpctl.h>

namespace {

sockaddr_un address_of(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  return address;
}

bool send_all(int socket, const char* data, ssize_t length) {
  while (length > 0) {
    const ssize_t sent = ::send(socket, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    length -= sent;
  }
  return true;
}

// Passes one client's requests on after the delay and lldpd's answers back, until either side closes.
void serve(int client, const std::string& lldpd_socket, std::chrono::milliseconds delay) {
  const int daemon = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(lldpd_socket.c_str());
  if (daemon >= 0 && ::connect(daemon, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    pollfd watched[2] = {{client, POLLIN, 0}, {daemon, POLLIN, 0}};
    char buffer[65536];
    bool open = true;
    while (open && ::poll(watched, 2, -1) > 0) {
      if (watched[0].revents != 0) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got > 0) {
          std::puts("request");
          std::fflush(stdout);
          std::this_thread::sleep_for(delay);
        }
        open = got > 0 && send_all(daemon, buffer, got);
      }
      if (open && watched[1].revents != 0) {
        const ssize_t got = ::recv(daemon, buffer, sizeof buffer, 0);
        open = got > 0 && send_all(client, buffer, got);
      }
    }
  }
  if (daemon >= 0) ::close(daemon);
  ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: slow-lldpd-proxy MOVED_SOCKET DELAY_MS\n", stderr);
    return 2;
  }
  static const std::string moved = argv[1];
  const std::chrono::milliseconds delay(std::strtol(argv[2], nullptr, 10));
  static const char* const path = lldpctl_get_default_transport();
  const sockaddr_un address = address_of(path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0 || ::rename(path, moved.c_str()) != 0 ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0) {
    std::perror("slow-lldpd-proxy");
    return 1;
  }
  std::signal(SIGTERM, [](int) {
    if (::rename(moved.c_str(), path) != 0) ::unlink(path);
    std::_Exit(0);
  });
  std::puts("listening");
  std::fflush(stdout);
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client >= 0) std::thread(serve, client, moved, delay).detach();
  }
}
