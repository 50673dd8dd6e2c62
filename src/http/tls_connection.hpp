// One accepted connection: its TLS stream, the strand that serialises all work on it and its one timer.
// Only the server and the protocol sessions include this header, so Asio stays out of the others.
#pragma once

#include <optional>

#include <boost/asio/io_context.hpp>

#include "http/live_connections.hpp"
#include "http/session_support.hpp"
#include "http/tls_stream.hpp"

namespace ostrel::http {

struct TlsConnection {
  // What the timer currently guards; a timer that fired late for an earlier phase does nothing.
  enum class Phase { Handshake, FirstBytes, Session };

  // `socket` is open, registered and runs on `strand`; the connection is counted by `held` and
  // `handshake`.
  TlsConnection(const Strand& strand, TcpSocket socket, SSL_CTX* tls, LiveConnections::Hold held,
                LiveConnections::InHandshake handshake)
      : held(std::move(held)),
        handshake(std::in_place, std::move(handshake)),
        strand(strand),
        stream(std::move(socket), tls),
        timer(strand) {}

  // Ends every pending operation of the connection with an error; their handlers then let it go.
  void close() {
    boost::system::error_code ignored;
    stream.next_layer().close(ignored);
  }

  LiveConnections::Hold held;  // destroyed last: the parts below are freed before the connection counts as gone
  std::optional<LiveConnections::InHandshake> handshake;  // until the handshake is done
  Strand strand;
  TlsStream stream;
  StrandTimer timer;
  Phase phase = Phase::Handshake;
};

}  // namespace ostrel::http
