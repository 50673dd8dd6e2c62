// A connection's TCP socket, with a wait for input that costs no system call once a read has drained
// the socket. Asio's own async_wait re-arms the descriptor's epoll registration (epoll_ctl) at every
// wait: one system call of about eight per small request, as dear as a read. The registration is
// edge-triggered and stays armed, and input that comes after the socket was drained is an edge of its
// own; what a wait must not miss is input that came while nothing waited, which the reactor notes for
// its speculative operations. The wait here is one: where input may have come unseen it completes at
// once, else it is queued until the next edge. Either way it marks the descriptor drained, so the
// reader must read until the socket is: a read that found nothing. One that came back short is not
// enough: the end of the input (a FIN, a reset) that came with the data is found by the next read only,
// and makes no edge of its own.
//
// It leans on the epoll reactor (start_op and its speculative flags) as Boost 1.74 has it: the check
// below stops the build on another version until the reactor has been looked at again.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/version.hpp>

#include "http/session_support.hpp"

static_assert(BOOST_VERSION / 100 == 1074, "TcpSocket::async_wait_readable relies on the epoll reactor of Boost 1.74");
static_assert(std::is_same_v<boost::asio::detail::reactor, boost::asio::detail::epoll_reactor>,
              "TcpSocket::async_wait_readable relies on the epoll reactor");

namespace ostrel::http {

class TcpSocket : public boost::asio::basic_stream_socket<boost::asio::ip::tcp, Strand> {
 public:
  explicit TcpSocket(const Strand& strand)
      : basic_stream_socket(strand),
        reactor_(&boost::asio::use_service<Reactor>(boost::asio::query(strand, boost::asio::execution::context))) {}

  // Ends the connection but keeps its descriptor until the socket goes: closed, its number could be
  // another connection's by the time a request of this one asks whether its client has gone. Pending
  // operations end with operation_aborted; later waits fail at once, later reads and writes find the
  // end of the connection.
  void end() {
    boost::system::error_code ignored;
    shutdown(shutdown_both, ignored);
    cancel(ignored);
    ended_ = true;
  }
  [[nodiscard]] bool ended() const { return ended_; }

  // Handler: void(error_code), called on the socket's executor as Asio's own waits are. Only once the
  // last read of the non-blocking socket found nothing: input or its end left in it otherwise
  // makes no edge, and the wait would miss it. The wait may end with nothing to read: the reader then
  // finds nothing and waits again.
  template <typename Handler>
  void async_wait_readable(Handler&& handler) {
    using Op = ReadableWait<std::decay_t<Handler>>;
    std::decay_t<Handler> own(std::forward<Handler>(handler));
    auto& socket = impl_.get_implementation();
    const bool is_continuation = boost_asio_handler_cont_helpers::is_continuation(own);
    typename Op::ptr p = {std::addressof(own), Op::ptr::allocate(own), nullptr};
    p.p = new (p.v) Op(own, impl_.get_executor());
    if (!is_open() || ended_) {
      p.p->ec_ = boost::asio::error::bad_descriptor;
      reactor_->post_immediate_completion(p.p, is_continuation);
    } else if ((socket.state_ & boost::asio::detail::socket_ops::non_blocking) == 0) {
      p.p->ec_ = boost::asio::error::operation_not_supported;
      reactor_->post_immediate_completion(p.p, is_continuation);
    } else {
      reactor_->start_op(Reactor::read_op, socket.socket_, socket.reactor_data_, p.p, is_continuation,
                         /*allow_speculative=*/true);
    }
    p.v = p.p = nullptr;
  }

 private:
  using Reactor = boost::asio::detail::epoll_reactor;

  // Asio's wait operation but for what it tells the reactor: done, and the input taken.
  template <typename Handler>
  class ReadableWait : public boost::asio::detail::reactor_op {
   public:
    BOOST_ASIO_DEFINE_HANDLER_PTR(ReadableWait);

    ReadableWait(Handler& handler, const Strand& io_executor)
        : reactor_op(boost::system::error_code(), &ReadableWait::do_perform, &ReadableWait::do_complete),
          handler_(std::move(handler)),
          work_(handler_, io_executor) {}

   private:
    static status do_perform(reactor_op* /*unused*/) { return done_and_exhausted; }

    static void do_complete(void* owner, boost::asio::detail::scheduler_operation* base,
                            const boost::system::error_code& /*unused*/, std::size_t /*unused*/) {
      auto* op = static_cast<ReadableWait*>(base);
      ptr p = {std::addressof(op->handler_), op, op};
      boost::asio::detail::handler_work<Handler, Strand> work(std::move(op->work_));
      // The operation's memory goes before the upcall, which may start the next wait.
      boost::asio::detail::binder1<Handler, boost::system::error_code> bound(op->handler_, op->ec_);
      p.h = std::addressof(bound.handler_);
      p.reset();
      if (owner != nullptr) {
        const boost::asio::detail::fenced_block fence(boost::asio::detail::fenced_block::half);
        work.complete(bound, bound.handler_);
      }
    }

    Handler handler_;
    boost::asio::detail::handler_work<Handler, Strand> work_;
  };

  Reactor* reactor_;
  bool ended_ = false;
};

}  // namespace ostrel::http
