#include "http/server.hpp"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>

#include "http/body_budget.hpp"
#include "http/connection_bounds.hpp"
#include "http/first_record.hpp"
#include "http/http1_session.hpp"
#include "http/http2_session.hpp"
#include "http/idle_connections.hpp"
#include "http/io_threads.hpp"
#include "http/silent_connections.hpp"
#include "http/tls_connection.hpp"
#include "logging.hpp"
#include "os_error.hpp"
#include "processors.hpp"

namespace ostrel::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

using Acceptor = asio::basic_socket_acceptor<tcp, asio::io_context::executor_type>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                                         asio::io_context::executor_type>;

constexpr int kBacklog = 1024;
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
constexpr std::chrono::seconds kHandshakeTimeout{10};
// A connection made while as many as there may be handshakes have not sent a whole first record has
// this long to send its own. A client sends it as soon as it is connected, and the others cost a client
// nothing to make: many of them are a flood, which the sooner they go holds the less.
constexpr std::chrono::seconds kFirstRecordWhenMany{1};
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kFirstReadSize = 4096;
// What the bounds did is logged at most once in this long, with how much of it since.
constexpr std::chrono::seconds kBoundsReportInterval{60};

// Closes the connection when the timer fires while it is still in `phase`.
void guard_phase(const std::shared_ptr<TlsConnection>& connection, TlsConnection::Phase phase,
                 std::chrono::steady_clock::duration limit) {
  connection->timer.expires_after(limit);
  connection->timer.async_wait([weak = std::weak_ptr(connection), phase](const error_code& ec) {
    const auto alive = weak.lock();
    if (ec || !alive || alive->phase != phase) return;
    alive->close();
  });
}

// A call from any thread that runs `work` on the connection's strand, if the connection is still there.
template <typename Work>
auto on_strand_if_alive(const std::shared_ptr<TlsConnection>& connection, Work work) {
  return [weak = std::weak_ptr(connection), strand = connection->strand, work] {
    asio::post(strand, [weak, work] {
      if (const auto alive = weak.lock()) work(*alive);
    });
  };
}

// The connections the bounds refused, and those they closed for newer ones, logged now and then.
// Counted on the accepting thread and on the io threads.
class BoundsReport {
 public:
  explicit BoundsReport(ConnectionBounds bounds) : bounds_(bounds) {}

  void refused(std::size_t open, std::size_t handshakes) { note(open, handshakes, refused_); }
  void closed_silent(std::size_t open, std::size_t handshakes) { note(open, handshakes, closed_silent_); }
  void closed_idle(std::size_t open, std::size_t handshakes) { note(open, handshakes, closed_idle_); }

 private:
  void note(std::size_t open, std::size_t handshakes, std::size_t& count) {
    const std::scoped_lock lock(mutex_);
    ++count;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_report_) return;
    next_report_ = now + kBoundsReportInterval;
    logging::warn("ostrel", fmt::format("at the connection bounds: {} open of at most {}, {} in the TLS handshake of "
                                        "at most {}; since the last such line {} new connections refused, {} closed "
                                        "for newer ones before their first TLS record, {} idle ones closed for newer "
                                        "ones",
                                        open, bounds_.connections, handshakes, bounds_.handshakes, refused_,
                                        closed_silent_, closed_idle_));
    refused_ = 0;
    closed_silent_ = 0;
    closed_idle_ = 0;
  }

  const ConnectionBounds bounds_;
  std::mutex mutex_;
  std::size_t refused_ = 0;
  std::size_t closed_silent_ = 0;
  std::size_t closed_idle_ = 0;
  std::chrono::steady_clock::time_point next_report_;
};

bool negotiated_h2(TlsStream& stream) {
  const unsigned char* protocol = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &protocol, &length);
  return std::string_view(reinterpret_cast<const char*>(protocol), length) == "h2";
}

// Whether the first bytes settle the protocol: a mismatch with the HTTP/2 preface, or all of it.
bool settles_protocol(std::string_view received) {
  const auto compared = std::min(received.size(), kHttp2Preface.size());
  return received.substr(0, compared) != kHttp2Preface.substr(0, compared) || compared == kHttp2Preface.size();
}

// Reads until the first bytes tell HTTP/2 from HTTP/1.1, then hands them to that protocol's session.
// The buffer is made once input is there: a connection that sends nothing holds none.
void read_first_bytes(std::shared_ptr<TlsConnection> connection, std::shared_ptr<std::string> received,
                      ServicePtr service, BodyBudget& budget) {
  // A connection that has sent nothing since its handshake is idle.
  if (received->empty()) connection->mark_idle();
  auto& stream = connection->stream;
  stream.async_wait_readable([connection = std::move(connection), received = std::move(received),
                              service = std::move(service), &budget](const error_code& ec) mutable {
    if (ec) return;
    auto& stream = connection->stream;
    const auto offset = received->size();
    received->resize(offset + kFirstReadSize);
    stream.async_read_some(
        asio::buffer(received->data() + offset, kFirstReadSize),
        [connection = std::move(connection), received, service = std::move(service), offset, &budget](
            const error_code& ec, std::size_t count) mutable {
          if (ec) return;
          received->resize(offset + count);
          connection->mark_busy();
          if (!settles_protocol(*received)) {
            read_first_bytes(std::move(connection), std::move(received), std::move(service), budget);
            return;
          }
          connection->phase = TlsConnection::Phase::Session;
          if (received->starts_with(kHttp2Preface)) {
            serve_http2(std::move(connection), *received, std::move(service), budget);
          } else {
            serve_http1(std::move(connection), *received, std::move(service), budget);
          }
        });
  });
}

void choose_protocol(std::shared_ptr<TlsConnection> connection, ServicePtr service, BodyBudget& budget) {
  if (negotiated_h2(connection->stream)) {
    connection->phase = TlsConnection::Phase::Session;
    serve_http2(std::move(connection), {}, std::move(service), budget);
    return;
  }
  connection->phase = TlsConnection::Phase::FirstBytes;
  guard_phase(connection, TlsConnection::Phase::FirstBytes, idle_timeout);
  read_first_bytes(std::move(connection), std::make_shared<std::string>(), std::move(service), budget);
}

error_code set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) return {errno, boost::system::system_category()};
  return {};
}

// The connection went away before it was accepted, or another accept took it: wait for the next one.
bool accept_may_retry_now(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EINTR;
}

}  // namespace

// Connections are accepted on a thread of their own, which also registers each with the reactor of
// the io thread that is to serve it and makes its strand. A reactor keeps the record it makes for a
// socket for the process's life (reused by later sockets, never freed) and strands share mutexes made
// on first use: made on the io threads, these small records lay one every few pages among the
// connections' memory and kept those pages resident after a burst of connections had closed (4 MB
// after 1000). Made here, they lie together in this thread's own heap (the C library gives each
// thread an arena of its own). The memory a burst took is given back on this thread too, where no
// connection waits for it.
struct HttpsServer::Impl {
  Impl(ServerOptions server_options, TlsConfig tls_config, ServicePtr served)
      : options(server_options),
        bounds(connection_bounds(raise_descriptor_limit())),
        report(bounds),
        service(std::move(served)),
        live(accept_io),
        io_threads(usable_processors()),
        tls(std::move(tls_config)),
        acceptor(accept_io.get_executor()),
        retry_timer(accept_io.get_executor()) {}

  tl::expected<void, std::string> listen() {
    const tcp::endpoint endpoint(asio::ip::address_v4(options.address), options.port);
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) ec = set_close_on_exec(acceptor.native_handle());
    // A connection the peer reset between readiness and accept4 must not block a worker in accept4.
    if (!ec) acceptor.non_blocking(true, ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(kBacklog, ec);
    if (ec) return tl::unexpected(os_error_text(ec.value()));
    return {};
  }

  // Asio accepts with accept(2), whose descriptors children would inherit: accept4 sets close-on-exec
  // atomically, before any other thread can start a child.
  void accept() {
    acceptor.async_wait(Acceptor::wait_read, [this](const error_code& ec) {
      if (ec) {
        retry_accept_later();
        return;
      }
      const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 && accept_may_retry_now(errno)) {
        accept();
        return;
      }
      if (fd < 0) {
        retry_accept_later();
        return;
      }
      accept();
      if (!admitted()) {
        ::close(fd);
        return;
      }
      adopt(fd);
    });
  }

  // At its bounds the server closes the oldest connection that has not sent a whole first record, for
  // the newcomer; at the bound of open connections, else the one idle longest (it waits for a request
  // with none in progress: its client opens another when it has one). Without either, it closes the
  // newcomer at once: waiting in the backlog it would only wait for a connection to go, and the client
  // is better told now.
  bool admitted() {
    const auto open = live.count();
    const auto handshakes = live.handshakes();
    if (open < bounds.connections && handshakes < bounds.handshakes) return true;
    if (silent.close_oldest()) {
      report.closed_silent(open, handshakes);
      return true;
    }
    if (open >= bounds.connections && idle.close_longest_idle()) {
      report.closed_idle(open, handshakes);
      return true;
    }
    report.refused(open, handshakes);
    return false;
  }

  // Usually out of descriptors: wait for some to be freed rather than spin.
  void retry_accept_later() {
    retry_timer.expires_after(kAcceptRetryDelay);
    retry_timer.async_wait([this](const error_code&) { accept(); });
  }

  // Registers the accepted descriptor (closed on failure too) with the next io thread's reactor. The
  // connection is made on the io thread that serves it for its life, so that its memory is taken and
  // given back on that thread.
  // The connection counts from here, so that the next accept sees it; it is silent until its first
  // record is whole, and has less time for it when many others are.
  void adopt(int fd) {
    auto held = live.connection();
    const auto first_record_limit = silent.count() >= bounds.handshakes ? kFirstRecordWhenMany : kHandshakeTimeout;
    const Strand strand = asio::make_strand(io_threads.next());
    TcpSocket socket(strand);
    error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    asio::post(strand, [this, strand, socket = std::move(socket), held = std::move(held), listed = silent.list(),
                        member = idle.join(), first_record_limit]() mutable {
      auto connection = std::make_shared<TlsConnection>(strand, std::move(socket), tls.native(), std::move(held),
                                                        std::move(listed), std::move(member));
      connection->idle.close_with(on_strand_if_alive(connection, [](TlsConnection& alive) {
        if (alive.idle.taken()) alive.close_idle();
      }));
      connection->silent->close_with(on_strand_if_alive(connection, [](TlsConnection& alive) {
        if (alive.phase == TlsConnection::Phase::FirstRecord) alive.close();
      }));
      if (connection->stream.adopt()) return;
      start(std::move(connection), first_record_limit);
    });
  }

  // The handshake ends within its bound of the connection's start, its first record sooner when
  // `first_record_limit` is shorter.
  void start(std::shared_ptr<TlsConnection> connection, std::chrono::seconds first_record_limit) {
    error_code ignored;
    connection->stream.next_layer().set_option(tcp::no_delay(true), ignored);
    const Strand strand = connection->strand;
    // Everything on a connection runs on its strand, its first steps included.
    asio::dispatch(strand, [this, connection = std::move(connection), first_record_limit]() mutable {
      const auto handshake_end = std::chrono::steady_clock::now() + kHandshakeTimeout;
      guard_phase(connection, TlsConnection::Phase::FirstRecord, first_record_limit);
      auto& socket = connection->stream.next_layer();
      await_first_record(socket, [this, connection = std::move(connection), handshake_end](FirstRecord first) mutable {
        connection->silent.reset();
        if (first == FirstRecord::Ended) {
          connection->close();
          return;
        }
        begin_handshake(std::move(connection), handshake_end);
      });
    });
  }

  // The connection is in its handshake from its whole first record on, if the bound allows one more.
  void begin_handshake(std::shared_ptr<TlsConnection> connection, std::chrono::steady_clock::time_point end) {
    auto handshake = live.handshake_within(bounds.handshakes);
    if (!handshake) {
      report.refused(live.count(), bounds.handshakes);
      connection->close();
      return;
    }
    connection->handshake.emplace(std::move(*handshake));
    connection->phase = TlsConnection::Phase::Handshake;
    guard_phase(connection, TlsConnection::Phase::Handshake, end - std::chrono::steady_clock::now());
    auto& stream = connection->stream;
    stream.async_handshake([this, connection = std::move(connection)](const error_code& ec) mutable {
      if (ec) return;
      connection->handshake.reset();
      choose_protocol(std::move(connection), service, bodies);
    });
  }

  // The io threads serve for as long as connections are accepted.
  tl::expected<void, std::string> run() {
    auto& first = io_threads.context(0);
    const auto serving = asio::make_work_guard(first);
    std::jthread accepting;
    try {
      accepting = std::jthread([this, &first] {
        run_accepting();
        first.stop();
      });
    } catch (const std::system_error& error) {
      return tl::unexpected(os_error_text(error.code().value()));
    }
    auto ran = io_threads.run();
    accept_io.stop();
    if (!ran) return ran;
    return tl::unexpected(std::string("the server stopped accepting connections"));
  }

  // Until accepting ends: it always waits for the next connection, unless that wait could not be set up.
  void run_accepting() {
    for (;;) {
      try {
        accept_io.run();
        return;
      } catch (const std::exception&) {
        // What failed was one connection's; accepting goes on.
      }
    }
  }

  ServerOptions options;
  const ConnectionBounds bounds;
  BoundsReport report;
  ServicePtr service;
  asio::io_context accept_io{1};
  LiveConnections live;  // outlive the connections, which their io_contexts free, as do the two below
  BodyBudget bodies;
  SilentConnections silent;  // that have not sent a whole first record
  IdleConnections idle;      // that wait for a request with none in progress
  IoThreads io_threads;
  TlsConfig tls;
  Acceptor acceptor;  // with its retry timer, on the accepting thread
  Timer retry_timer;
};

HttpsServer::HttpsServer(ServerOptions options, TlsConfig tls, ServicePtr service)
    : impl_(std::make_unique<Impl>(options, std::move(tls), std::move(service))) {}

HttpsServer::~HttpsServer() = default;

tl::expected<void, std::string> HttpsServer::serve() {
  if (auto listening = impl_->listen(); !listening) return listening;
  impl_->accept();
  return impl_->run();
}

}  // namespace ostrel::http
