#include "http/http1_session.hpp"

#include <algorithm>
#include <array>
#include <charconv>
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
#include <boost/beast/http/read.hpp>

#include "http/body_budget.hpp"
#include "http/client_presence.hpp"
#include "http/http1_head.hpp"
#include "http/http1_request_parser.hpp"
#include "http/http_date.hpp"
#include "http/response_head.hpp"
#include "http/status.hpp"
#include "http/tls_connection.hpp"

namespace ostrel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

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
// A head is whole within this from its first byte, however it trickles in (Apache's mod_reqtimeout
// allows 20 s at first, nginx's client_header_timeout 60 s): clients send a head of this interface, a
// few hundred bytes, at once, and one that sent a byte now and then would hold its connection for as
// long as it liked, each byte being progress.
constexpr std::chrono::seconds kHeadTimeout{20};
// A body has this long, and more as its data comes at the least rate below (mod_reqtimeout's body=20,
// MinRate=500): a client sending a byte now and then holds its connection no longer than that.
constexpr std::chrono::seconds kBodyGrace{20};
constexpr std::uint64_t kLeastBodyRate = 500;  // bytes of data a second
// A chunked body is parsed only with at least this much of it buffered, the least that ends one
// ("0\r\n\r\n"): given less after the last chunk's line, Beast's parser asserts that it has that much
// (its debug builds stop there), and less never ends the body.
constexpr std::size_t kLeastChunkedInput = 5;

void append_number(std::string& out, std::uint64_t number) {
  std::array<char, 20> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  out.append(digits.data(), end);
}

// With a transfer coding but no final "chunked" (RFC 9112 6.3), or any coding in HTTP/1.0 (6.1), where
// the body ends is unknown: reading on would take the rest of it for the next request.
bool body_end_unknown(const Http1RequestParser& parser, const Request& request) {
  return request.headers.find("transfer-encoding") != nullptr && (!parser.chunked() || parser.version() < 11);
}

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

class Session : public std::enable_shared_from_this<Session>, public ClientPresence {
 public:
  Session(std::shared_ptr<TlsConnection> connection, ServicePtr service, BodyBudget& budget)
      : connection_(std::move(connection)),
        service_(std::move(service)),
        body_share_(budget.share()),
        socket_(connection_->stream.next_layer().native_handle()) {}

  // The peer closed its side (or reset the connection). Nothing is read while a request is served, so
  // the socket is asked; it stays open while the request lives, as the session does.
  [[nodiscard]] bool gone() const noexcept override { return peer_left(socket_); }
  [[nodiscard]] int socket() const noexcept override { return socket_; }

  void start(std::string_view received) {
    buffer_.commit(asio::buffer_copy(buffer_.prepare(received.size()), asio::buffer(received)));
    idle_.watch(shared_from_this());
    read_head();
  }

  // A handler has the request: the deadline waits for its answer.
  [[nodiscard]] bool busy() const { return busy_; }
  void expire() { connection_->close(); }

 private:
  // Just after progress: the start, or an answer's last write.
  void read_head() {
    head_begun_ = false;
    head_limited_ = false;
    request_ = Request{};
    parser_.emplace(request_);
    parser_->header_limit(kHeaderLimit);
    // A body too large is refused once the head is there, unread; the limit is set then.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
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
      limit_head();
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
    if (head_begun_ || bytes.size() < 2) return bytes;
    head_begun_ = true;
    if (bytes[0] != '\r' || bytes[1] != '\n') return bytes;
    if (held == Held::InBuffer) buffer_.consume(2);
    return bytes.subspan(2);
  }

  // A head that has begun and is not whole yet: from now it has kHeadTimeout.
  void limit_head() {
    if (head_limited_ || buffer_.size() == 0) return;
    head_limited_ = true;
    idle_.limit(std::chrono::steady_clock::now() + kHeadTimeout);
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
    if (ec) return;  // the peer went away or the deadline closed the connection
    idle_.extend();
    parse_head({static_cast<char*>(input.data()), count}, Held::InWorker);
  }

  // Into the room the buffer has, while it has any: asking for a whole read's size every time made it
  // allocate and copy anew for each piece of a head that comes in small pieces.
  void read_head_part() {
    const auto room = buffer_.capacity() - buffer_.size();
    connection_->stream.async_read_some(
        buffer_.prepare(room != 0 ? room : kReadSize),
        continuation([self = shared_from_this()](const error_code& ec, std::size_t count) {
          if (ec) return;  // the peer went away or the deadline closed the connection
          self->buffer_.commit(count);
          self->idle_.extend();
          self->parse_head();
        }));
  }

  void on_head(const error_code& ec) {
    idle_.unlimit();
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

    if (body_end_unknown(*parser_, request_)) {
      refuse(400);
      return;
    }
    if (parser_->is_done()) {
      dispatch();
      return;
    }
    if (const auto length = parser_->content_length(); length && *length > max_body_size) {
      // Not read at all; the connection cannot be reused with the body still coming.
      request_.body_state = BodyState::TooLarge;
      keep_alive_ = false;
      dispatch();
      return;
    }
    const auto* expect = request_.headers.find("expect");
    // An HTTP/1.0 client knows no 1xx answer: its expectation is ignored (RFC 9110 10.1.1).
    const bool expects_continue = !http10_ && expect != nullptr && beast::iequals(*expect, "100-continue");
    // What a declared length takes is taken as the body begins; a chunked body's share grows as it comes.
    if (!body_share_.grow_to(parser_->content_length().value_or(0))) {
      refuse(503);
      return;
    }
    parser_->body_limit(max_body_size);
    if (expects_continue) {
      write_continue();
    } else {
      start_body();
    }
  }

  void write_continue() {
    asio::async_write(connection_->stream, asio::buffer(kContinue),
                      continuation([self = shared_from_this()](const error_code& ec, std::size_t) {
                        if (!ec) self->start_body();
                      }));
  }

  void start_body() {
    body_started_ = std::chrono::steady_clock::now();
    read_body();
  }

  // What is buffered is parsed, then more is read, part by part: each is progress, so a body that
  // arrives slowly is not idle, as long as it keeps the least rate.
  void read_body() {
    while (buffer_.size() >= (parser_->chunked() ? kLeastChunkedInput : 1)) {
      error_code ec;
      const auto used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) break;
      if (ec || parser_->is_done()) {
        on_body(ec);
        return;
      }
      if (used == 0) break;
    }
    if (!body_share_.grow_to(request_.body.capacity())) {
      refuse(503);
      return;
    }
    // What is buffered now is a chunk line or the trailer section in part. The parser waits for a CRLF
    // where a line ended in a bare LF, and takes a line or the trailers only whole, however long: they
    // are bounded as a head is.
    const auto buffered = buffer_.data();
    if (parser_->awaits_chunk_line() &&
        (buffered.size() >= kHeaderLimit ||
         has_bare_lf({static_cast<const char*>(buffered.data()), buffered.size()}))) {
      on_body(bhttp::error::bad_chunk);
      return;
    }
    body_progress();
    connection_->stream.async_read_some(
        buffer_.prepare(kReadSize), continuation([self = shared_from_this()](const error_code& ec, std::size_t count) {
          if (ec) {
            self->on_body(ec);
            return;
          }
          self->buffer_.commit(count);
          self->idle_.extend();
          self->read_body();
        }));
  }

  // The body's data moves its deadline, not the chunk lines around it: lines that carried little data
  // each moved it for as long as they came.
  void body_progress() {
    idle_.limit(body_started_ + kBodyGrace + std::chrono::milliseconds(request_.body.size() * 1000 / kLeastBodyRate));
  }

  // Whether the request line ends within the header limit (else the target is too long).
  [[nodiscard]] bool request_line_complete() const {
    const auto buffered = buffer_.data();
    const std::string_view bytes(static_cast<const char*>(buffered.data()), std::min<std::size_t>(buffered.size(), kHeaderLimit));
    return bytes.find('\n') != std::string_view::npos;
  }

  void on_body(const error_code& ec) {
    // A body that does not parse is no body: nothing of the request goes to a handler.
    if (ec != bhttp::error::body_limit && is_parse_error(ec)) {
      refuse(400);
      return;
    }
    if (ec) {
      // What came of the body is not handed on.
      request_.body = std::string();
      keep_alive_ = false;
    }
    if (ec == bhttp::error::body_limit) {
      request_.body_state = BodyState::TooLarge;
    } else if (ec) {
      request_.body_state = BodyState::Failed;
      request_.body_error = ec.message();
    }
    dispatch();
  }

  // The rest of the input cannot be told apart from the request: answer, then close.
  void refuse(unsigned status) {
    body_share_.release();
    idle_.unlimit();
    head_request_ = false;
    keep_alive_ = false;
    write(Response::empty(status));
  }

  // Served once the thread has run what else it has ready: requests read in a row are then served in a
  // row, and share a check of the files they are served from (see WatchedFile).
  void dispatch() {
    body_share_.release();
    idle_.unlimit();
    busy_ = true;
    request_.received = std::chrono::steady_clock::now();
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

  void write(Response response) {
    busy_ = false;
    idle_.extend();
    response_ = std::move(response);
    const bool send_body = sends_body(response_, head_request_);
    const bool body_behind_head = send_body && !response_.body_source && response_.body.size() <= kCopiedBodyLimit;
    render_head(body_behind_head ? response_.body.size() : 0);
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

  // In one allocation, with room for a body of `body_size` behind it.
  void render_head(std::size_t body_size) {
    head_.clear();
    head_.reserve(head_size_bound() + body_size);
    head_ += "HTTP/1.1 ";
    append_number(head_, response_.status);
    head_ += ' ';
    head_ += reason_phrase(response_.status);
    head_ += "\r\n";
    for (const auto& field : response_.headers) {
      head_ += field.name;
      head_ += ": ";
      head_ += field.value;
      head_ += "\r\n";
    }
    if (response_.headers.find("date") == nullptr) {
      head_ += "date: ";
      head_ += current_http_date();
      head_ += "\r\n";
    }
    if (const auto length = added_content_length(response_)) {
      head_ += "content-length: ";
      head_ += length->view();
      head_ += "\r\n";
    }
    if (!keep_alive_) {
      head_ += "connection: close\r\n";
    } else if (http10_) {
      head_ += "connection: keep-alive\r\n";
    }
    head_ += "\r\n";
  }

  // At least what render_head writes.
  [[nodiscard]] std::size_t head_size_bound() const {
    // The status line (with the longest reason phrase), date, content-length, connection and the empty
    // line that ends the head.
    constexpr std::size_t kOwnLines = 64 + 37 + 38 + 24 + 2;
    std::size_t size = kOwnLines;
    for (const auto& field : response_.headers) size += field.name.size() + field.value.size() + 4;
    return size;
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

  // TLS close_notify first; then, as the peer may still be sending a body that was never read and
  // closing now would reset the connection and could destroy the answer in flight, stop sending and
  // discard input until the peer closes.
  void linger() {
    connection_->stream.async_shutdown(
        continuation([self = shared_from_this()](const error_code&) { self->drain(); }));
  }

  void drain() {
    error_code ignored;
    connection_->stream.next_layer().shutdown(asio::socket_base::shutdown_send, ignored);
    discard_input();
  }

  // Up to a bound: a peer that keeps sending (a large body refused unread) is then cut off.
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
            self->reset_after_grace();
            return;
          }
          self->discard_input();
        });
  }

  // On the connection's timer: the idle deadline's last wait ends with it, and nothing arms it again.
  void reset_after_grace() {
    connection_->timer.expires_after(kResetGrace);
    connection_->timer.async_wait([self = shared_from_this()](const error_code&) { self->connection_->close(); });
  }

  std::shared_ptr<TlsConnection> connection_;
  ServicePtr service_;
  BodyBudget::Share body_share_;  // of the body being read
  const int socket_;
  beast::flat_buffer buffer_;
  Request request_;
  std::optional<Http1RequestParser> parser_;  // of the request being read, into request_
  Response response_;
  std::string head_;
  std::string chunk_;  // of a body read as it is sent
  bool head_request_ = false;
  bool http10_ = false;
  bool keep_alive_ = true;
  bool busy_ = false;
  bool head_begun_ = false;    // of the request being read: its first bytes came
  bool head_limited_ = false;  // of the request being read: its head's deadline is set
  std::chrono::steady_clock::time_point body_started_;
  std::size_t drained_ = 0;
  IdleDeadline<Session> idle_{connection_->timer};
};

}  // namespace

void serve_http1(std::shared_ptr<TlsConnection> connection, std::string_view received, ServicePtr service,
                 BodyBudget& budget) {
  std::make_shared<Session>(std::move(connection), std::move(service), budget)->start(received);
}

}  // namespace ostrel::http
