// A hung lldpd for the LLDP sandbox: a process named lldpd whose control socket takes every connection
// and never answers. Prints "listening" once clients can connect, then "connection" for each client it
// has taken; a SIGTERM (the init script's stop) ends it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <lldpctl.h>

int main() {
  const char* const path = lldpctl_get_default_transport();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return 1;
  std::strcpy(address.sun_path, path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0) return 1;
  ::unlink(path);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0) {
    std::perror("lldpd stand-in");
    return 1;
  }
  std::puts("listening");
  std::fflush(stdout);
  // Held open and never read: each client waits for an answer that does not come.
  std::vector<int> clients;
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    clients.push_back(client);
    std::puts("connection");
    std::fflush(stdout);
  }
}
