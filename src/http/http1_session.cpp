#include "http/http1_session.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "http/body_budget.hpp"
#include "http/client_presence.hpp"
#include "http/http1_answer_head.hpp"
#include "http/http1_body.hpp"
#include "http/http1_head.hpp"
#include "http/http1_request_parser.hpp"
#include "http/request_deadlines.hpp"
#include "http/response_head.hpp"
#include "http/tls_connection.hpp"

namespace ostrel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kReadSize = 16 * 1024;
// Bodies up to this size go behind the head in the same buffer, so that a small answer is one write.
constexpr std::size_t kCopiedBodyLimit = 16 * 1024;
constexpr std::size_t kDrainChunk = 16 * 1024;
// What the peer may still send after the last answer, so that it reads that answer before the
// connection is reset: a body in flight, not one of any declared size.
constexpr std::size_t kDrainLimit = 256 * 1024;
// Beyond that bound the connection stops reading and is reset only after this: the peer's writes
// stall on the full window meanwhile, and a peer that reads while it cannot write reads the answer.
// Reset at once, it could lose the answer still waiting in its socket (a client that writes its body
// before it reads fails on the reset and never reads).
constexpr std::chrono::seconds kResetGrace{1};
// A body read as it is sent goes out in parts of this size: a connection holds one at a time, and each
// is one read and four full TLS records.
constexpr std::size_t kChunkSize = 64 * 1024;
// At most this much is handed to the TLS stream at once (as Asio's own default).
constexpr std::size_t kWritePart = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// RFC 9112 3.2: an HTTP/1.1 request has exactly one Host, any request at most one, and its value is a
// host with an optional port (empty when the target has no authority).
bool host_acceptable(const Request& request, int version) {
  const auto hosts = std::count_if(request.headers.begin(), request.headers.end(),
                                   [](const Headers::Field& field) { return field.name == "host"; });
  if (hosts > 1 || (hosts == 0 && version >= 11)) return false;
  if (hosts == 0) return true;
  return is_host_value(*request.headers.find("host"));
}

bool is_parse_error(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// One connection's requests, one at a time, each through the phases below in order: a request whose
// head or body does not come whole is never run, and one refused is answered and the connection closed.
class Session : public std::enable_shared_from_this<Session>, public ClientPresence {
 public:
  Session(std::shared_ptr<TlsConnection> connection, ServicePtr service, BodyBudget& budget)
      : connection_(std::move(connection)),
        service_(std::move(service)),
        body_share_(budget.share()),
        socket_(connection_->stream.next_layer().native_handle()) {}

  // The peer closed its side (or reset the connection). Nothing is read while a request is served, so
  // the socket is asked; the connection keeps its descriptor until the session goes, so the number
  // asked is this connection's.
  [[nodiscard]] bool gone() const noexcept override { return peer_left(socket_); }
  [[nodiscard]] int socket() const noexcept override { return socket_; }

  void start(std::string_view received) {
    keep({received.data(), received.size()});
    idle_.watch(shared_from_this());
    read_head();
  }

  // For the idle deadline: a handler has the request, and the deadline waits for its answer.
  [[nodiscard]] bool busy() const { return phase_ == Phase::Handler; }
  void expire() {
    connection_->close();
    held_to_the_end_.reset();
  }

 private:
  enum class Phase {
    Head,      // the next request's head is awaited or read
    Continue,  // the client is told to send the body it holds back (100 Continue)
    Body,      // the body is read
    Handler,   // the service has the request
    Answer,    // the answer is written
    Linger,    // the connection closes: the peer's input is read and dropped until it closes too
  };

  void enter(Phase phase) {
    phase_ = phase;
    set_deadline();
  }

  // The one place that sets the phase's own deadline, which progress does not move: as the phase
  // begins, and as its clock moves within it. The idle deadline (idle_timeout without progress) holds
  // besides, in every phase but the handler's.
  void set_deadline() {
    auto at = Clock::time_point::max();
    switch (phase_) {
      case Phase::Head:
        if (head_begun_) at = RequestDeadline::head(*head_begun_).at();
        break;
      case Phase::Body:
        at = body_deadline_.at();
        break;
      case Phase::Linger:
        if (drained_over_) at = *drained_over_ + kResetGrace;
        break;
      case Phase::Continue:
      case Phase::Handler:
      case Phase::Answer:
        break;
    }
    idle_.limit(at);
  }

  // ---- Head ----

  void read_head() {
    head_begun_.reset();
    leading_line_checked_ = false;
    request_ = Request{};
    parser_.emplace(request_, body_share_);
    parser_->header_limit(kHeaderLimit);
    // A body too large is refused once the head is there, unread; the limit is set then.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    enter(Phase::Head);
    parse_head();
  }

  // The head is parsed once it is all there (the parser would refuse a line with DEL as soon as it
  // came, before it could be masked); until then more is read, each read being progress, so a head
  // that arrives slowly is not idle. The header limit bounds what it may hold.
  void parse_head() {
    const auto buffered = buffer_.data();
    parse_head({static_cast<char*>(buffered.data()), buffered.size()}, Held::InBuffer);
  }

  // Where the bytes to parse are: in the connection's buffer, or in the worker's, which other
  // connections use as soon as this one waits.
  enum class Held { InBuffer, InWorker };

  void parse_head(std::span<char> bytes, Held held) {
    bytes = without_leading_empty_line(bytes, held);
    const auto end = head_length({bytes.data(), bytes.size()});
    if (!end || *end > kHeaderLimit) {
      if (held == Held::InWorker) keep(bytes);
      if (buffer_.size() >= kHeaderLimit) {
        refuse(request_line_complete() ? 431 : 414);
        return;
      }
      if (!head_begun_ && buffer_.size() != 0) {
        head_begun_ = Clock::now();
        set_deadline();
      }
      read_more_head();
      return;
    }
    parser_->unmask_del(mask_del_in_fields(bytes.first(*end)));
    error_code ec;
    const auto parsed = parser_->put(asio::buffer(bytes.data(), bytes.size()), ec);
    if (held == Held::InBuffer) {
      buffer_.consume(parsed);
    } else {
      keep(bytes.subspan(parsed));
    }
    on_head(ec);
  }

  // RFC 9112 2.2: an empty line before the request line is ignored (a client may send one after a
  // body). One only: a stream of them is no head that never ends.
  std::span<char> without_leading_empty_line(std::span<char> bytes, Held held) {
    if (leading_line_checked_ || bytes.size() < 2) return bytes;
    leading_line_checked_ = true;
    if (bytes[0] != '\r' || bytes[1] != '\n') return bytes;
    if (held == Held::InBuffer) buffer_.consume(2);
    return bytes.subspan(2);
  }

  // Whether the request line ends within the header limit (else the target is too long).
  [[nodiscard]] bool request_line_complete() const {
    const auto buffered = buffer_.data();
    const std::string_view bytes(static_cast<const char*>(buffered.data()),
                                 std::min<std::size_t>(buffered.size(), kHeaderLimit));
    return bytes.find('\n') != std::string_view::npos;
  }

  // What the worker's buffer holds beyond a request (a part of a head, a body, the next request) goes
  // to the connection's own.
  void keep(std::span<const char> bytes) {
    if (bytes.empty()) return;
    buffer_.commit(asio::buffer_copy(buffer_.prepare(bytes.size()), asio::buffer(bytes.data(), bytes.size())));
  }

  // A connection with nothing buffered holds no input buffer while it waits: input that comes then is
  // read into the worker's buffer, and the connection's own is made only for what a request leaves in
  // it, and freed again when a request has been taken out of it whole.
  void read_more_head() {
    if (buffer_.size() != 0) {
      read_head_part();
      return;
    }
    // Nothing of the next request yet: idle, which a newcomer at the bound may close.
    if (!head_begun_) connection_->mark_idle();
    buffer_.shrink_to_fit();
    connection_->stream.async_wait_readable(continuation([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->read_head_into_worker();
    }));
  }

  void read_head_into_worker() {
    const auto input = thread_read_buffer();
    error_code ec;
    const auto count = connection_->stream.read_some_now(input, ec);
    if (ec == asio::error::would_block) {
      read_more_head();
      return;
    }
    if (ec) return;  // the peer went away or a deadline closed the connection
    idle_.extend();
    connection_->mark_busy();
    parse_head({static_cast<char*>(input.data()), count}, Held::InWorker);
  }

  // Into the room the buffer has, while it has any: asking for a whole read's size every time made it
  // allocate and copy anew for each piece of a head that comes in small pieces.
  void read_head_part() {
    const auto room = buffer_.capacity() - buffer_.size();
    connection_->stream.async_read_some(
        buffer_.prepare(room != 0 ? room : kReadSize),
        continuation([self = shared_from_this()](const error_code& ec, std::size_t count) {
          if (ec) return;  // the peer went away or a deadline closed the connection
          self->buffer_.commit(count);
          self->idle_.extend();
          self->parse_head();
        }));
  }

  void on_head(const error_code& ec) {
    if (ec) {
      if (is_parse_error(ec)) refuse(400);
      return;
    }
    if (!host_acceptable(request_, parser_->version())) {
      refuse(400);
      return;
    }
    head_request_ = parser_->method() == bhttp::verb::head;
    http10_ = parser_->version() < 11;
    keep_alive_ = parser_->keep_alive();

    const auto framing = body_framing(*parser_, request_.headers);
    if (!framing) {
      refuse(framing.error());
      return;
    }
    if (*framing == BodyFraming::None) {
      dispatch();
      return;
    }
    const auto length = parser_->content_length();
    if (length && *length > max_body_size) {
      // Not read at all; the connection cannot be reused with the body still coming.
      request_.body_state = BodyState::TooLarge;
      keep_alive_ = false;
      dispatch();
      return;
    }
    // A declared length is taken from the budget now, before the client is told to send it.
    if (!body_share_.grow_to(length.value_or(0))) {
      refuse(503);
      return;
    }
    parser_->body_limit(max_body_size);
    const auto* expect = request_.headers.find("expect");
    // An HTTP/1.0 client knows no 1xx answer: its expectation is ignored (RFC 9110 10.1.1).
    if (!http10_ && expect != nullptr && beast::iequals(*expect, "100-continue")) {
      write_continue();
    } else {
      read_body();
    }
  }

  // ---- Continue ----

  void write_continue() {
    enter(Phase::Continue);
    asio::async_write(connection_->stream, asio::buffer(kContinue),
                      continuation([self = shared_from_this()](const error_code& ec, std::size_t) {
                        if (!ec) self->read_body();
                      }));
  }

  // ---- Body ----

  void read_body() {
    body_deadline_ = RequestDeadline::body(Clock::now());
    enter(Phase::Body);
    take_buffered_body();
  }

  // What is buffered is taken, then more is read, part by part: each is progress, so a body that
  // arrives slowly is not idle, as long as it keeps the least rate. A read that fails (the peer went
  // away, a deadline closed the connection) ends the request unrun.
  void take_buffered_body() {
    const auto had = request_.body.size();
    const auto step = http::take_body(*parser_, buffer_);
    body_data(request_.body.size() - had);
    switch (step) {
      case BodyStep::More:
        break;
      case BodyStep::Whole:
        dispatch();
        return;
      case BodyStep::TooLarge:
        // What came of it is not handed on.
        request_.body = std::string();
        request_.body_state = BodyState::TooLarge;
        keep_alive_ = false;
        dispatch();
        return;
      case BodyStep::Malformed:
        refuse(400);
        return;
      case BodyStep::OverBudget:
        refuse(503);
        return;
    }
    connection_->stream.async_read_some(
        buffer_.prepare(kReadSize), continuation([self = shared_from_this()](const error_code& ec, std::size_t count) {
          if (ec) return;
          self->buffer_.commit(count);
          self->idle_.extend();
          self->take_buffered_body();
        }));
  }

  // The body's data moves its deadline, not the chunk lines around it: lines that carried little data
  // each moved it for as long as they came.
  void body_data(std::size_t bytes) {
    if (bytes == 0) return;
    body_deadline_.received(bytes, Clock::now());
    set_deadline();
  }

  // ---- Handler ----

  // Served once the thread has run what else it has ready: requests read in a row are then served in a
  // row, and share a check of the files they are served from (see WatchedFile).
  void dispatch() {
    body_share_.release();
    enter(Phase::Handler);
    request_.received = Clock::now();
    request_.client = std::shared_ptr<const ClientPresence>(shared_from_this(), this);
    asio::defer(connection_->strand, [self = shared_from_this()] { self->serve(); });
  }

  void serve() {
    call_answering_throws(*service_, std::move(request_), [self = shared_from_this()](Response response) mutable {
      const Strand strand = self->connection_->strand;
      asio::dispatch(strand, [self = std::move(self), response = std::move(response)]() mutable {
        self->write(std::move(response));
      });
    });
  }

  // ---- Answer ----

  // The rest of the input cannot be told apart from the request: answer, then close.
  void refuse(unsigned status) {
    body_share_.release();
    head_request_ = false;
    keep_alive_ = false;
    write(Response::empty(status));
  }

  void write(Response response) {
    enter(Phase::Answer);
    idle_.extend();
    response_ = std::move(response);
    const bool send_body = sends_body(response_, head_request_);
    const bool body_behind_head = send_body && !response_.body_source && response_.body.size() <= kCopiedBodyLimit;
    render_http1_head(head_, response_, keep_alive_, http10_, body_behind_head ? response_.body.size() : 0);
    if (send_body && response_.body_source) {
      send_chunk();
      return;
    }
    if (send_body && !body_behind_head) {
      write_buffers(std::array{asio::buffer(head_), asio::buffer(response_.body)}, &Session::on_written);
      return;
    }
    if (body_behind_head) head_ += response_.body;
    write_whole_head();
  }

  // An answer in one buffer mostly goes out at once: written here, it saves the round through the
  // strand that an asynchronous write takes. Not while input is buffered: the next request would then
  // be answered within this one's call, and a client that sends many at once would deepen the stack.
  void write_whole_head() {
    if (buffer_.size() != 0) {
      write_buffers(asio::buffer(head_), &Session::on_written);
      return;
    }
    error_code ec;
    const auto sent = connection_->stream.write_some_now(asio::buffer(head_), ec);
    if (ec == asio::error::would_block) {
      write_buffers(asio::buffer(head_), &Session::on_written);
      return;
    }
    if (ec) {
      on_written(ec);
      return;
    }
    // Progress was counted as the answer came, a moment ago.
    if (sent == head_.size()) {
      on_written(ec);
      return;
    }
    write_buffers(asio::buffer(head_) + sent, &Session::on_written);
  }

  // The next chunk of a body read as it is sent, behind the head while that is not sent yet: from the
  // caches at once, or read where waiting does no harm and written once it is there. A source that
  // fails or throws (out of memory, say) ends the connection: the length is announced, the peer must
  // see the body cut.
  void send_chunk() {
    try {
      read_chunk();
    } catch (...) {
      connection_->close();
    }
  }

  void read_chunk() {
    auto& source = *response_.body_source;
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, source.remaining()));
    chunk_.resize(size);
    const auto read = size == 0 ? tl::expected<std::size_t, ChunkStop>(0) : source.read_now({chunk_.data(), size});
    if (read) {
      chunk_.resize(*read);
      write_chunk();
      return;
    }
    if (read.error() == ChunkStop::Failed) {
      connection_->close();
      return;
    }
    source.read_later(size, [self = shared_from_this()](tl::expected<std::string, ChunkStop> chunk) mutable {
      const Strand strand = self->connection_->strand;
      asio::dispatch(strand, [self = std::move(self), chunk = std::move(chunk)]() mutable {
        if (!chunk) {
          self->connection_->close();
          return;
        }
        self->chunk_ = std::move(*chunk);
        self->write_chunk();
      });
    });
  }

  void write_chunk() {
    const bool last = response_.body_source->remaining() == 0;
    write_buffers(std::array{asio::buffer(head_), asio::buffer(chunk_)},
                  last ? &Session::on_written : &Session::on_chunk_written);
  }

  void on_chunk_written(const error_code& ec) {
    if (ec) return;
    head_.clear();
    send_chunk();
  }

  // Every part the socket takes is progress: a slow reader of a large body is not idle.
  template <typename Buffers>
  void write_buffers(const Buffers& buffers, void (Session::*then)(const error_code&)) {
    asio::async_write(
        connection_->stream, buffers,
        [this](const error_code& ec, std::size_t) -> std::size_t {
          idle_.extend();
          return ec ? 0 : kWritePart;
        },
        continuation([self = shared_from_this(), then](const error_code& ec, std::size_t) { ((*self).*then)(ec); }));
  }

  void on_written(const error_code& ec) {
    response_ = Response{};
    head_ = std::string();
    chunk_ = std::string();
    if (ec) return;
    if (keep_alive_) {
      read_head();
    } else {
      linger();
    }
  }

  // ---- Linger ----

  // TLS close_notify first; then, as the peer may still be sending a body that was never read and
  // closing now would reset the connection and could destroy the answer in flight, stop sending and
  // discard input until the peer closes.
  void linger() {
    enter(Phase::Linger);
    connection_->stream.async_shutdown(
        continuation([self = shared_from_this()](const error_code&) { self->drain(); }));
  }

  void drain() {
    error_code ignored;
    connection_->stream.next_layer().shutdown(asio::socket_base::shutdown_send, ignored);
    discard_input();
  }

  // Up to a bound: a peer that keeps sending (a large body refused unread) is then cut off, after a
  // grace in which it may still read the answer.
  void discard_input() {
    buffer_.clear();
    connection_->stream.next_layer().async_read_some(
        buffer_.prepare(kDrainChunk), [self = shared_from_this()](const error_code& ec, std::size_t count) {
          self->drained_ += count;
          if (ec) {
            self->connection_->close();
            return;
          }
          if (self->drained_ > kDrainLimit) {
            // Nothing is pending now: the session holds itself until its deadline ends it.
            self->held_to_the_end_ = self;
            self->drained_over_ = Clock::now();
            self->set_deadline();
            return;
          }
          self->discard_input();
        });
  }

  std::shared_ptr<TlsConnection> connection_;
  ServicePtr service_;
  BodyBudget::Share body_share_;  // of the body being read
  const int socket_;
  beast::flat_buffer buffer_;
  Phase phase_ = Phase::Head;
  Request request_;
  std::optional<Http1RequestParser> parser_;  // of the request being read, into request_
  Response response_;
  std::string head_;
  std::string chunk_;  // of a body read as it is sent
  bool head_request_ = false;
  bool http10_ = false;
  bool keep_alive_ = true;
  bool leading_line_checked_ = false;     // of the request being read
  std::optional<Clock::time_point> head_begun_;     // when the first bytes of the head being read came
  RequestDeadline body_deadline_ = RequestDeadline::body({});  // of the body being read
  std::optional<Clock::time_point> drained_over_;  // when the input dropped while lingering passed its bound
  std::size_t drained_ = 0;
  std::shared_ptr<Session> held_to_the_end_;  // while lingering, once the input is no longer read
  IdleDeadline<Session> idle_{connection_->timer};
};

}  // namespace

void serve_http1(std::shared_ptr<TlsConnection> connection, std::string_view received, ServicePtr service,
                 BodyBudget& budget) {
  std::make_shared<Session>(std::move(connection), std::move(service), budget)->start(received);
}

}  // namespace ostrel::http
