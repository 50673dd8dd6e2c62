// The simulator's Unix socket: a client keeps its connection and sends one request after another on it
// (the interposer one per thread, the control command one per command). A few threads, each an epoll
// loop over the connections it accepted, serve them: an exchange costs a read and a write, not a
// connection and a thread. A connection may ask for a channel (channel.hpp): from then on a thread of
// its own serves its exchanges in shared memory, the connection left as the channel's doorbell.
#pragma once

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/chipsim/simulator.hpp"

namespace platform::chipsim {

struct ServerLimits {
  // Connections served at once, channels among them; further clients wait in the listen queue. Each
  // thread of a client process that calls the chip holds one.
  std::size_t max_connections = 512;
  // A connection or channel that sends or takes nothing for this long is dropped (the interposer
  // connects again at its next exchange).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(5);
  // Threads serving the connections, so that exchanges of several client threads go on at once.
  std::size_t threads = 4;
};

class Server {
 public:
  // Binds the socket (replacing a stale one) and listens; an error text when it cannot.
  static tl::expected<std::unique_ptr<Server>, std::string> listen(const std::string& socket_path,
                                                                   ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until stop() or an error of the loop (its text), and returns only when no connection is
  // served any more: the simulator may go once it has returned.
  tl::expected<void, std::string> run(Simulator& simulator);
  // Makes run() return; from any thread.
  void stop();

 private:
  Server(int listener, int wake, ServerLimits limits) : listener_(listener), wake_(wake), limits_(limits) {}

  const int listener_;
  const int wake_;  // eventfd: stop() writes it, the loop sees it
  const ServerLimits limits_;
};

}  // namespace platform::chipsim
