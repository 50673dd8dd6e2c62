// forwarder: carries TCP connections from this machine's network into another network namespace.
//   forwarder --listen IP:PORT --namespace /proc/PID/ns/net --to IP:PORT [--connections N]
// The listening socket is made in the forwarder's own network namespace; then the forwarder enters the
// namespace named, where it connects to the target for each connection it accepts. It prints
// "forwarding" once it accepts connections, and runs until it is signalled.
#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/forwarder/endpoint.hpp"
#include "platform/forwarder/forwarder.hpp"
#include "platform/forwarder/network_namespace.hpp"
#include "src/http/connection_bounds.hpp"

namespace {

int fail(const std::string& reason) {
  std::fprintf(stderr, "forwarder: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace forwarder = platform::forwarder;
  CLI::App app{"Carries TCP connections from this network namespace into another one."};
  std::string listen_text;
  std::string namespace_path;
  std::string target_text;
  std::size_t connections = 0;
  app.add_option("--listen", listen_text, "IP:PORT to listen on, in this network namespace")->required();
  app.add_option("--namespace", namespace_path, "the network namespace to connect in (/proc/PID/ns/net)")
      ->required();
  app.add_option("--to", target_text, "IP:PORT to connect to, in that namespace")->required();
  app.add_option("--connections", connections, "connections carried at once (default: as the descriptor limit allows)");
  CLI11_PARSE(app, argc, argv);

  const auto listen = forwarder::parse_endpoint(listen_text);
  if (!listen) return fail("--listen: " + listen.error());
  const auto target = forwarder::parse_endpoint(target_text);
  if (!target) return fail("--to: " + target.error());
  const std::size_t most = forwarder::most_connections(ostrel::http::raise_descriptor_limit());
  if (connections == 0 || connections > most) connections = most;

  boost::asio::io_context io(1);
  const auto listening = forwarder::Forwarder::listen(io, *listen, connections);
  if (!listening) return fail("cannot listen on " + listen_text + ": " + listening.error());
  if (const auto entered = forwarder::enter_network_namespace(namespace_path); !entered) return fail(entered.error());
  (*listening)->start(*target);
  std::printf("forwarding %s to %s in %s\n", listen_text.c_str(), target_text.c_str(), namespace_path.c_str());
  std::fflush(stdout);
  io.run();
  return 0;
}
