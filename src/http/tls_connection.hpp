// One accepted connection: its TLS stream, the strand that serialises all work on it and its one timer.
// Only the server and the protocol sessions include this header, so Asio stays out of the others.
#pragma once

#include <functional>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "http/idle_connections.hpp"
#include "http/live_connections.hpp"
#include "http/session_support.hpp"
#include "http/silent_connections.hpp"
#include "http/tls_stream.hpp"

namespace ostrel::http {

struct TlsConnection {
  // What the timer currently guards; a timer that fired late for an earlier phase does nothing.
  enum class Phase { FirstRecord, Handshake, FirstBytes, Session };

  // `socket` is open, registered and runs on `strand`; the connection is counted by `held` and listed
  // by `silent`; `idle` tells when it waits for a request.
  TlsConnection(const Strand& strand, TcpSocket socket, SSL_CTX* tls, LiveConnections::Counted held,
                SilentConnections::Listed silent, IdleConnections::Member idle)
      : held(std::move(held)),
        silent(std::in_place, std::move(silent)),
        idle(std::move(idle)),
        strand(strand),
        stream(std::move(socket), tls),
        timer(strand) {}

  // Ends every pending operation of the connection with an error; their handlers then let it go. The
  // descriptor is closed only with the connection (see TcpSocket::end).
  void close() { stream.next_layer().end(); }

  // The session waits for a request and has none in progress (on HTTP/2, no stream): a newcomer at the
  // bound of open connections may close it, the one idle longest first.
  void mark_idle() noexcept { idle.mark_idle(); }
  // A request is under way.
  void mark_busy() noexcept { idle.mark_busy(); }

  // Closed for a newcomer while idle: as the session ends it (an HTTP/2 session sends GOAWAY after what
  // it still writes), else at once.
  void close_idle() {
    if (end_idle) {
      end_idle();
    } else {
      close();
    }
  }

  LiveConnections::Counted held;  // destroyed last: the parts below are freed before the connection counts as gone
  std::optional<SilentConnections::Listed> silent;          // until its first record is whole
  std::optional<LiveConnections::Counted> handshake;        // from then until the handshake is done
  IdleConnections::Member idle;
  std::function<void()> end_idle;  // how its session ends when it is closed idle, else at once
  Strand strand;
  TlsStream stream;
  StrandTimer timer;
  Phase phase = Phase::FirstRecord;
};

}  // namespace ostrel::http
