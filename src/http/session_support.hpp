// What a protocol session uses of its connection apart from the stream: the executor types, the
// continuation hint and the idle deadline. Apart from tls_connection.hpp so that the sessions can also
// be built over a stream that is not TLS (the fuzz targets run them over bytes in memory).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/buffer.hpp>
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
// A connection without progress for this long counts as quiet: long enough that a client's requests in
// a row do not make it give back memory between them.
inline constexpr std::chrono::seconds quiet_after{1};

// The io thread's buffer for input read by a connection that holds none of its own: what a read puts
// there is taken out before the handler that read it returns. On the heap, made by a thread's first
// read: in static thread-local storage it would be set up, and resident, in every thread of the process.
inline boost::asio::mutable_buffer thread_read_buffer() {
  constexpr std::size_t size = 16 * 1024;
  static thread_local const std::unique_ptr<char[]> buffer(new char[size]);
  return {buffer.get(), size};
}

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

// Drops a session's connection after idle_timeout without progress, or at a limit that progress does
// not move (the session's own, for a part of a request), but never while a handler has one of its
// requests. A session that gives memory back while idle (one with `quiet()`) is also told once
// the connection has been quiet for quiet_after, once per quiet spell. The session tells `busy()` and
// ends the connection in `expire()`.
// Uses the connection's timer, re-armed only when it fires: progress moves a time point and costs no
// timer work, but for the first progress after a quiet spell, which brings the timer near again. So an
// idle connection's timer waits for the deadline, and an active one's fires once per quiet_after.
template <typename Session>
class IdleDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit IdleDeadline(StrandTimer& timer) : timer_(timer) {}

  // Progress: the connection has idle_timeout from now.
  void extend() {
    progress_ = Clock::now();
    if constexpr (tells_quiet) {
      if (told_quiet_) {
        told_quiet_ = false;
        arm(progress_ + quiet_after);
      }
    }
  }

  // The connection ends at `at` at the latest, whatever progress it makes (Clock::time_point::max():
  // no such limit); re-armed only when that is sooner than the timer's wait.
  void limit(Clock::time_point at) {
    limit_ = at;
    if (at < armed_) arm(at);
  }

  void watch(const std::shared_ptr<Session>& session) {
    session_ = session;
    progress_ = Clock::now();
    arm(progress_ + (tells_quiet ? quiet_after : idle_timeout));
  }

 private:
  static constexpr bool tells_quiet = requires(Session& session) { session.quiet(); };

  [[nodiscard]] Clock::time_point deadline() const { return std::min(progress_ + idle_timeout, limit_); }

  void arm(Clock::time_point at) {
    armed_ = at;
    timer_.expires_at(at);
    timer_.async_wait([this, weak = session_](const boost::system::error_code& ec) {
      const auto session = weak.lock();
      if (!ec && session) fired(*session);
    });
  }

  void fired(Session& session) {
    const auto now = Clock::now();
    if constexpr (tells_quiet) {
      if (!told_quiet_) {
        if (now < progress_ + quiet_after) {
          arm(progress_ + quiet_after);
          return;
        }
        told_quiet_ = true;
        session.quiet();
      }
    }
    if (session.busy()) {
      arm(now + idle_timeout);
    } else if (now >= deadline()) {
      session.expire();
    } else {
      arm(deadline());
    }
  }

  StrandTimer& timer_;
  std::weak_ptr<Session> session_;
  Clock::time_point progress_;
  Clock::time_point limit_ = Clock::time_point::max();
  Clock::time_point armed_ = Clock::time_point::max();
  bool told_quiet_ = false;
};

}  // namespace ostrel::http
