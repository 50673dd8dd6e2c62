#include "http/http1_session.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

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
// Bodies up to this size go behind the head in the same buffer, so that a small answer is one write.
constexpr std::size_t kCopiedBodyLimit = 16 * 1024;
constexpr std::size_t kDrainChunk = 16 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

void append_number(std::string& out, std::uint64_t number) {
  std::array<char, 20> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  out.append(digits.data(), end);
}

// With a transfer coding but no final "chunked" (RFC 9112 6.3), or any coding in HTTP/1.0 (6.1), where
// the body ends is unknown: reading on would take the rest of it for the next request.
bool body_end_unknown(const bhttp::request_parser<bhttp::empty_body>& parser) {
  const auto& message = parser.get();
  return message.find(bhttp::field::transfer_encoding) != message.end() &&
         (!parser.chunked() || message.version() < 11);
}

bool is_parse_error(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<TlsConnection> connection, ServicePtr service)
      : connection_(std::move(connection)), service_(std::move(service)) {}

  void start(std::string_view received) {
    buffer_.commit(asio::buffer_copy(buffer_.prepare(received.size()), asio::buffer(received)));
    idle_.watch(shared_from_this());
    read_head();
  }

  // A handler has the request: the deadline waits for its answer.
  [[nodiscard]] bool busy() const { return busy_; }
  void expire() { connection_->close(); }

 private:
  void read_head() {
    idle_.extend();
    request_ = Request{};
    body_parser_.reset();
    head_parser_.emplace();
    head_parser_->header_limit(kHeaderLimit);
    // This parser never reads the body; the body parser gets the real limit.
    head_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    bhttp::async_read_header(
        connection_->stream, buffer_, *head_parser_,
        continuation([self = shared_from_this()](const error_code& ec, std::size_t) { self->on_head(ec); }));
  }

  void on_head(const error_code& ec) {
    if (ec) {
      if (is_parse_error(ec)) refuse(ec == bhttp::error::header_limit ? 431 : 400);
      return;
    }
    const auto& message = head_parser_->get();
    request_.method.assign(message.method_string());
    request_.set_target(message.target(), message.target());
    for (const auto& field : message) request_.headers.add(field.name_string(), field.value());
    head_request_ = message.method() == bhttp::verb::head;
    http10_ = message.version() < 11;
    keep_alive_ = message.keep_alive();

    if (body_end_unknown(*head_parser_)) {
      refuse(400);
      return;
    }
    if (head_parser_->is_done()) {
      dispatch();
      return;
    }
    if (const auto length = head_parser_->content_length(); length && *length > max_body_size) {
      // Not read at all; the connection cannot be reused with the body still coming.
      request_.body_state = BodyState::TooLarge;
      keep_alive_ = false;
      dispatch();
      return;
    }
    const bool expects_continue = beast::iequals(message[bhttp::field::expect], "100-continue");
    body_parser_.emplace(std::move(*head_parser_));
    body_parser_->body_limit(max_body_size);
    if (expects_continue) {
      write_continue();
    } else {
      read_body();
    }
  }

  void write_continue() {
    asio::async_write(connection_->stream, asio::buffer(kContinue),
                      continuation([self = shared_from_this()](const error_code& ec, std::size_t) {
                        if (!ec) self->read_body();
                      }));
  }

  void read_body() {
    bhttp::async_read(
        connection_->stream, buffer_, *body_parser_,
        continuation([self = shared_from_this()](const error_code& ec, std::size_t) { self->on_body(ec); }));
  }

  void on_body(const error_code& ec) {
    if (ec == bhttp::error::body_limit) {
      request_.body_state = BodyState::TooLarge;
      keep_alive_ = false;
    } else if (ec) {
      request_.body_state = BodyState::Failed;
      request_.body_error = ec.message();
      keep_alive_ = false;
    } else {
      request_.body = std::move(body_parser_->get().body());
    }
    dispatch();
  }

  // The rest of the input cannot be told apart from the request: answer, then close.
  void refuse(unsigned status) {
    head_request_ = false;
    keep_alive_ = false;
    write(Response::empty(status));
  }

  void dispatch() {
    busy_ = true;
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
    render_head();
    const bool send_body = sends_body(response_, head_request_);
    if (send_body && response_.body.size() > kCopiedBodyLimit) {
      write_buffers(std::array{asio::buffer(head_), asio::buffer(response_.body)});
      return;
    }
    if (send_body) head_ += response_.body;
    write_buffers(asio::buffer(head_));
  }

  void render_head() {
    head_.clear();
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

  template <typename Buffers>
  void write_buffers(const Buffers& buffers) {
    asio::async_write(connection_->stream, buffers, continuation([self = shared_from_this()](
                                                        const error_code& ec, std::size_t) { self->on_written(ec); }));
  }

  void on_written(const error_code& ec) {
    response_ = Response{};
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

  void discard_input() {
    buffer_.clear();
    connection_->stream.next_layer().async_read_some(
        buffer_.prepare(kDrainChunk), [self = shared_from_this()](const error_code& ec, std::size_t) {
          if (!ec) self->discard_input();
        });
  }

  std::shared_ptr<TlsConnection> connection_;
  ServicePtr service_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> head_parser_;
  std::optional<bhttp::request_parser<bhttp::string_body>> body_parser_;
  Request request_;
  Response response_;
  std::string head_;
  bool head_request_ = false;
  bool http10_ = false;
  bool keep_alive_ = true;
  bool busy_ = false;
  IdleDeadline idle_{connection_->timer};
};

}  // namespace

void serve_http1(std::shared_ptr<TlsConnection> connection, std::string_view received, ServicePtr service) {
  std::make_shared<Session>(std::move(connection), std::move(service))->start(received);
}

}  // namespace ostrel::http
