// The fuzz build's connection: compiled into the protocol sessions in place of src/http/tls_connection.hpp
// (this directory comes first on the include path), it gives them the same members over a stream of
// bytes in memory, so that the sessions' own code meets the fuzzer's bytes as it meets decrypted TLS.
// Single-threaded: everything runs on the one io_context the fuzz target drives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "http/session_support.hpp"

namespace ostrel::http {

// A peer's bytes, handed out to reads; writes are taken whole and dropped. A read (or a wait for input)
// that finds none waits until the peer closes (end_input), as on a socket.
class MemoryStream {
 public:
  using executor_type = Strand;

  explicit MemoryStream(Strand strand) : strand_(std::move(strand)) {}

  // What the peer sends: `input`, at most `read_size` bytes a read (0: as many as the read asks for).
  void feed(std::string_view input, std::size_t read_size) {
    input_.assign(input);
    read_size_ = read_size;
    complete_read();
  }

  // The peer closes its side: a waiting read ends once the input is all read.
  void end_input() {
    input_ended_ = true;
    complete_read();
  }

  executor_type get_executor() const { return strand_; }
  // The sessions reach the socket below TLS through this; here there is no layer between.
  MemoryStream& next_layer() { return *this; }
  // No socket to ask whether the peer has gone: poll() passes over a negative descriptor, so a client
  // here never counts as gone before its request runs.
  int native_handle() const { return -1; }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) {
          read_ = std::make_unique<Read<decltype(handler), Buffers>>(std::move(handler), into);
          complete_read();
        },
        token, buffers);
  }

  // Completes once a read would find input (or the end of it) without taking any.
  template <typename Token>
  auto async_wait_readable(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          read_ = std::make_unique<WaitReadable<decltype(handler)>>(std::move(handler));
          complete_read();
        },
        token);
  }

  // A read that does not wait: would_block when there is no input yet.
  std::size_t read_some_now(boost::asio::mutable_buffer buffer, boost::system::error_code& ec) {
    ec = {};
    if (closed_) {
      ec = boost::asio::error::bad_descriptor;
      return 0;
    }
    if (offset_ == input_.size()) {
      ec = input_ended_ ? make_error_code(boost::asio::error::eof) : make_error_code(boost::asio::error::would_block);
      return 0;
    }
    const auto count = boost::asio::buffer_copy(buffer, boost::asio::buffer(next_input()));
    offset_ += count;
    return count;
  }

  // Whether a read now finds input without waiting (on the TLS stream: what OpenSSL already holds).
  [[nodiscard]] bool may_read_buffered_input() const { return !closed_ && offset_ < input_.size(); }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, std::size_t size) {
          if (closed_ || send_shut_) {
            post(std::move(handler), closed_ ? boost::asio::error::bad_descriptor : boost::asio::error::broken_pipe, 0);
            return;
          }
          written_ += size;
          post(std::move(handler), {}, size);
        },
        token, boost::asio::buffer_size(buffers));
  }

  // A write that does not wait: here it takes everything.
  template <typename Buffers>
  std::size_t write_some_now(const Buffers& buffers, boost::system::error_code& ec) {
    if (closed_ || send_shut_) {
      ec = closed_ ? boost::asio::error::bad_descriptor : boost::asio::error::broken_pipe;
      return 0;
    }
    ec = {};
    const auto size = boost::asio::buffer_size(buffers);
    written_ += size;
    return size;
  }

  // The TLS close_notify: nothing to send here.
  template <typename Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          boost::asio::post(strand_, boost::beast::bind_front_handler(std::move(handler), boost::system::error_code{}));
        },
        token);
  }

  void shutdown(boost::asio::socket_base::shutdown_type /*what*/, boost::system::error_code& ec) {
    ec = closed_ ? boost::asio::error::bad_descriptor : boost::system::error_code{};
    send_shut_ = true;
  }

  // As a socket's close: the pending read ends with operation_aborted, later ones fail.
  void close(boost::system::error_code& ec) {
    ec = {};
    closed_ = true;
    complete_read();
  }

  [[nodiscard]] std::size_t written() const { return written_; }

 private:
  struct PendingRead {
    virtual ~PendingRead() = default;
    // Copies what it can from `input` (a read of size 0 takes nothing) and posts its handler.
    virtual std::size_t complete(MemoryStream& stream, std::string_view input, boost::system::error_code ec) = 0;
  };

  template <typename Handler, typename Buffers>
  struct Read final : PendingRead {
    Read(Handler h, const Buffers& b) : handler(std::move(h)), buffers(b) {}
    std::size_t complete(MemoryStream& stream, std::string_view input, boost::system::error_code ec) override {
      const auto count = boost::asio::buffer_copy(buffers, boost::asio::buffer(input.data(), input.size()));
      stream.post(std::move(handler), ec, count);
      return count;
    }
    Handler handler;
    Buffers buffers;
  };

  template <typename Handler>
  struct WaitReadable final : PendingRead {
    explicit WaitReadable(Handler h) : handler(std::move(h)) {}
    std::size_t complete(MemoryStream& stream, std::string_view /*input*/, boost::system::error_code ec) override {
      boost::asio::post(stream.strand_, boost::beast::bind_front_handler(std::move(handler), ec));
      return 0;
    }
    Handler handler;
  };

  // What the next read may take.
  [[nodiscard]] std::string_view next_input() const {
    const auto left = input_.size() - offset_;
    return std::string_view(input_).substr(offset_, read_size_ == 0 ? left : std::min(left, read_size_));
  }

  template <typename Handler>
  void post(Handler handler, boost::system::error_code ec, std::size_t count) {
    boost::asio::post(strand_, boost::beast::bind_front_handler(std::move(handler), ec, count));
  }

  void complete_read() {
    if (!read_) return;
    auto read = std::move(read_);
    if (closed_) {
      read->complete(*this, {}, boost::asio::error::operation_aborted);
    } else if (offset_ < input_.size()) {
      offset_ += read->complete(*this, next_input(), {});
    } else if (input_ended_) {
      read->complete(*this, {}, boost::asio::error::eof);
    } else {
      read_ = std::move(read);
    }
  }

  Strand strand_;
  std::string input_;
  std::size_t offset_ = 0;
  std::size_t read_size_ = 0;
  std::unique_ptr<PendingRead> read_;
  std::size_t written_ = 0;
  bool input_ended_ = false;
  bool send_shut_ = false;
  bool closed_ = false;
};

struct TlsConnection {
  explicit TlsConnection(boost::asio::io_context& io)
      : strand(boost::asio::make_strand(io)), stream(strand), timer(strand) {}

  void close() {
    boost::system::error_code ignored;
    stream.next_layer().close(ignored);
  }

  // No server's bounds here to close an idle connection for a newcomer.
  void mark_idle() {}
  void mark_busy() {}
  std::function<void()> end_idle;

  Strand strand;
  MemoryStream stream;
  StrandTimer timer;
};

}  // namespace ostrel::http
