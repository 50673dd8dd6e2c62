// What a protocol session uses of its connection apart from the stream: the executor types, the
// continuation hint and the idle deadline. Apart from tls_connection.hpp so that the sessions can also
// be built over a stream that is not TLS (the fuzz targets run them over bytes in memory).
#pragma once

#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace ostrel::http {

// Concrete executor types throughout: the type-erased executor costs a fifth of the throughput.
using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using StrandTimer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                      boost::asio::wait_traits<std::chrono::steady_clock>, Strand>;

// Idle connections and stalled peers are dropped after this long without progress.
inline constexpr std::chrono::seconds idle_timeout{60};

// Tells Asio that the operation continues the work of the handler that starts it: a completion that
// is ready at once is then queued on the current worker rather than waking another one, which saves a
// thread hand-off per read and write.
template <typename Handler>
struct Continuation {
  template <typename... Args>
  void operator()(Args&&... args) {
    handler(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(Continuation* /*unused*/) { return true; }

  Handler handler;
};

template <typename Handler>
Continuation<Handler> continuation(Handler handler) {
  return {std::move(handler)};
}

// Drops a session's connection after idle_timeout without progress, but never while a handler has one
// of its requests. Uses the connection's timer, re-armed only when it fires: moving the deadline costs
// no timer work. The session tells `busy()` and ends the connection in `expire()`.
class IdleDeadline {
 public:
  explicit IdleDeadline(StrandTimer& timer) : timer_(timer) {}

  // Progress: the connection has idle_timeout from now.
  void extend() { at_ = std::chrono::steady_clock::now() + idle_timeout; }

  template <typename Session>
  void watch(const std::shared_ptr<Session>& session) {
    extend();
    arm(std::weak_ptr<Session>(session), at_);
  }

 private:
  template <typename Session>
  void arm(std::weak_ptr<Session> weak, std::chrono::steady_clock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([this, weak = std::move(weak)](const boost::system::error_code& ec) {
      const auto session = weak.lock();
      if (ec || !session) return;
      const auto now = std::chrono::steady_clock::now();
      if (session->busy()) {
        arm(weak, now + idle_timeout);
      } else if (now >= at_) {
        session->expire();
      } else {
        arm(weak, at_);
      }
    });
  }

  StrandTimer& timer_;
  std::chrono::steady_clock::time_point at_;
};

}  // namespace ostrel::http
