// The simulator's Unix socket: one request per connection, each connection served on its own thread.
#pragma once

#include <tl/expected.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/chipsim/simulator.hpp"

namespace platform::chipsim {

struct ServerLimits {
  // Connections served at once; further clients wait in the listen queue.
  std::size_t max_connections = 64;
  // A connection that sends or takes nothing for this long is dropped.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(5);
};

class Server {
 public:
  // Binds the socket (replacing a stale one) and listens; an error text when it cannot.
  static tl::expected<std::unique_ptr<Server>, std::string> listen(const std::string& socket_path,
                                                                   ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until stop() or an accept error (its text), and returns only when no connection is served
  // any more: the simulator may go once it has returned.
  tl::expected<void, std::string> run(Simulator& simulator);
  // Makes run() return; from any thread.
  void stop();

 private:
  Server(int listener, ServerLimits limits) : listener_(listener), limits_(limits) {}
  void connection_ended();

  const int listener_;
  const ServerLimits limits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t connections_ = 0;
  bool stopping_ = false;
};

}  // namespace platform::chipsim
