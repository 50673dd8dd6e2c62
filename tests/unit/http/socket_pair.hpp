// A connection's two ends on the loopback address: the server's as the server has it (a non-blocking
// TcpSocket on a strand of `context`) and a blocking client end.
#pragma once

#include <chrono>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "http/tcp_socket.hpp"

namespace ostrel::http {

struct SocketPair {
  SocketPair() : server(boost::asio::make_strand(context)), client(client_context) {
    boost::asio::ip::tcp::acceptor acceptor(client_context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    server.non_blocking(true);
  }

  // Runs the context until `done` or `limit`; the reactor looks at the socket meanwhile.
  template <typename Done>
  void run_until(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    boost::asio::steady_timer keep_running(context, limit);
    keep_running.async_wait([](const boost::system::error_code&) {});
    context.restart();
    while (!done() && std::chrono::steady_clock::now() < end) context.run_one_for(std::chrono::milliseconds(10));
  }

  void send(std::string_view bytes) { boost::asio::write(client, boost::asio::buffer(bytes.data(), bytes.size())); }

  boost::asio::io_context context;
  boost::asio::io_context client_context;
  TcpSocket server;
  boost::asio::ip::tcp::socket client;
};

}  // namespace ostrel::http
