// One process, one thread and no process per connection: each accepted connection is paired with one
// to the target, and the bytes go both ways as they come. Nagle's algorithm is off on both legs (TLS
// and HTTP/2 send small records, a handshake's flights and window updates, that would otherwise wait
// for the peer's delayed acknowledgement, tens of milliseconds each). The end of one side's output is
// passed on to the other side (a half-close), the other direction going on until it ends too; an error
// on either leg closes both. At most `most_connections` are carried at once: further clients wait in
// the listen queue until one ends.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace platform::forwarder {

// How many connections fit under a limit of `descriptors` open files: each holds two, and a few stay
// for the listening socket and the standard streams.
[[nodiscard]] std::size_t most_connections(std::size_t descriptors);

// The connections carried, shared by the forwarder and its connections (which may outlive it in the
// io_context's queue).
struct Admission;

class Forwarder {
 public:
  // Listens on `listen` in the network namespace the calling thread is in.
  [[nodiscard]] static tl::expected<std::unique_ptr<Forwarder>, std::string> listen(
      boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& listen, std::size_t most_connections);
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Accepts connections and connects each to `target` from the thread that runs the io_context, in the
  // network namespace that thread is in.
  void start(const boost::asio::ip::tcp::endpoint& target);

 private:
  Forwarder(boost::asio::ip::tcp::acceptor acceptor, std::size_t most_connections);
  void accept();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  boost::asio::ip::tcp::endpoint target_;
  const std::size_t most_;
  std::shared_ptr<Admission> admission_;
};

}  // namespace platform::forwarder
