// TLS on a connection's socket with OpenSSL reading and writing the descriptor itself, as an Asio
// AsyncReadStream and AsyncWriteStream. Asio's own TLS stream keeps four record-sized buffers per
// connection (its engine's input and output and a BIO pair), about 70 kB that an idle connection never
// gives back, and copies every byte twice more; here the only buffers are OpenSSL's, which it frees
// while they are empty (SSL_MODE_RELEASE_BUFFERS), and a connection that waits for input holds none.
// Every call is tried first and waits only for the readiness OpenSSL asks for; all of a stream's work
// runs on its strand.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>

#include "http/openssl_handles.hpp"
#include "http/session_support.hpp"
#include "http/socket_bio.hpp"
#include "http/tcp_socket.hpp"

namespace ostrel::http {

class TlsStream {
 public:
  using executor_type = Strand;

  // Over an accepted socket, open and registered with its io_context.
  TlsStream(TcpSocket socket, SSL_CTX* context) : socket_(std::move(socket)), ssl_(SSL_new(context)) {}
  // The socket's BIO refers to the stream's note of its reads.
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  TcpSocket& next_layer() { return socket_; }
  SSL* native_handle() { return ssl_.get(); }

  // Makes the stream the server's end of its socket.
  boost::system::error_code adopt() {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) return ec;
    if (!ssl_) return boost::asio::error::no_memory;
    BIO* socket_bio = new_socket_bio(socket_.native_handle(), &socket_drained_);
    if (socket_bio == nullptr) return boost::asio::error::no_memory;
    SSL_set_bio(ssl_.get(), socket_bio, socket_bio);
    // A record is written as soon as it is made: the write calls below go on with the rest themselves.
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(ssl_.get());
    return {};
  }

  // Handler: void(error_code).
  template <typename Handler>
  void async_handshake(Handler&& handler) {
    start(
        [this] {
          // The client's first records may have come with its last handshake message.
          read_waits_for_ = Wait::None;
          return outcome(SSL_do_handshake(ssl_.get()), 0);
        },
        [handler = std::forward<Handler>(handler)](const boost::system::error_code& ec, std::size_t) mutable {
          handler(ec);
        });
  }

  // Sends close_notify; the peer's is not waited for. Handler: void(error_code).
  template <typename Handler>
  void async_shutdown(Handler&& handler) {
    start(
        [this] {
          const int result = SSL_shutdown(ssl_.get());
          if (result >= 0) return Outcome{};
          const Outcome failed = outcome(result, 0);
          return failed.wait == Wait::Read ? Outcome{} : failed;
        },
        [handler = std::forward<Handler>(handler)](const boost::system::error_code& ec, std::size_t) mutable {
          handler(ec);
        });
  }

  // Into the first non-empty buffer. Handler: void(error_code, std::size_t).
  template <typename MutableBuffers, typename Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    const boost::asio::mutable_buffer buffer = first_non_empty(buffers);
    start([this, buffer] { return read_into(buffer); }, std::forward<Handler>(handler));
  }

  // As much of the buffers as the socket takes without waiting, at least a byte. Handler:
  // void(error_code, std::size_t).
  template <typename ConstBuffers, typename Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    start([this, buffers] { return write_from(buffers); }, std::forward<Handler>(handler));
  }

  // Completes when a read may find input, without holding a buffer meanwhile. Handler: void(error_code).
  template <typename Handler>
  void async_wait_readable(Handler&& handler) {
    if (may_read_buffered_input()) {
      boost::asio::defer(socket_.get_executor(),
                         [handler = std::forward<Handler>(handler)]() mutable { handler(boost::system::error_code{}); });
      return;
    }
    wait_for(read_waits_for_ == Wait::Write ? Wait::Write : Wait::Read, std::forward<Handler>(handler));
  }

  // Whether a read may take input the library holds without the socket's help: decrypted bytes, or
  // bytes read ahead that may make whole records. Once a read stopped for want of input, what the
  // library holds is part of a record that only more input completes: waiting on the socket is right
  // then, and trying again at once would spin until the rest comes.
  bool may_read_buffered_input() {
    return SSL_pending(ssl_.get()) > 0 || (read_waits_for_ != Wait::Read && SSL_has_pending(ssl_.get()) == 1);
  }

  // Reads what is there without waiting: would_block when nothing is.
  std::size_t read_some_now(boost::asio::mutable_buffer buffer, boost::system::error_code& ec) {
    const Outcome read = read_into(buffer);
    ec = read.wait == Wait::None ? read.error : boost::asio::error::would_block;
    return read.bytes;
  }

  // Writes what the socket takes without waiting: would_block when it takes nothing.
  template <typename ConstBuffers>
  std::size_t write_some_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
    const Outcome written = write_from(buffers);
    ec = written.wait == Wait::None ? written.error : boost::asio::error::would_block;
    return written.bytes;
  }

 private:
  enum class Wait { None, Read, Write };

  // What one OpenSSL call came to: done (error empty), failed, or to be tried again once the socket is ready.
  struct Outcome {
    Wait wait = Wait::None;
    std::size_t bytes = 0;
    boost::system::error_code error;
  };

  template <typename MutableBuffers>
  static boost::asio::mutable_buffer first_non_empty(const MutableBuffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer buffer(*it);
      if (buffer.size() != 0) return buffer;
    }
    return {};
  }

  // `result` is that of the call just made, with the library's error queue cleared before it.
  Outcome outcome(int result, std::size_t bytes) {
    if (result > 0) return {Wait::None, bytes, {}};
    const int saved_errno = errno;
    const int error = SSL_get_error(ssl_.get(), result);
    const unsigned long queued = ERR_get_error();
    ERR_clear_error();
    switch (error) {
      case SSL_ERROR_WANT_READ:
        return {Wait::Read, 0, {}};
      case SSL_ERROR_WANT_WRITE:
        return {Wait::Write, 0, {}};
      case SSL_ERROR_ZERO_RETURN:
        return {Wait::None, 0, boost::asio::error::eof};
      case SSL_ERROR_SYSCALL:
        if (queued == 0 && saved_errno != 0) return {Wait::None, 0, {saved_errno, boost::system::system_category()}};
        return {Wait::None, 0, boost::asio::error::eof};
      default:
        if (queued == 0) return {Wait::None, 0, boost::asio::ssl::error::stream_truncated};
        return {Wait::None, 0, {static_cast<int>(queued), boost::asio::error::get_ssl_category()}};
    }
  }

  // Neither closed nor ended (see TcpSocket::end).
  bool usable() { return socket_.is_open() && !socket_.ended(); }

  // The library's errors are read after a call that failed: the queue must be empty before it. It
  // mostly is (each failure here empties it), and a look costs less than emptying it.
  static void empty_error_queue() {
    if (ERR_peek_error() != 0) ERR_clear_error();
  }

  Outcome read_into(boost::asio::mutable_buffer buffer) {
    if (!usable()) return {Wait::None, 0, boost::asio::error::operation_aborted};
    if (buffer.size() == 0) return {};
    std::size_t read = 0;
    empty_error_queue();
    const int result_code = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &read);
    const Outcome result = outcome(result_code, read);
    read_waits_for_ = result.wait;
    return result;
  }

  // Record by record until the socket is full; what went is reported, the rest is the next call's.
  template <typename ConstBuffers>
  Outcome write_from(const ConstBuffers& buffers) {
    if (!usable()) return {Wait::None, 0, boost::asio::error::operation_aborted};
    std::size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer buffer(*it);
      while (buffer.size() != 0) {
        std::size_t written = 0;
        empty_error_queue();
        const int result_code = SSL_write_ex(ssl_.get(), buffer.data(), buffer.size(), &written);
        const Outcome result = outcome(result_code, written);
        if (result.wait != Wait::None || result.error) return total == 0 ? result : Outcome{Wait::None, total, {}};
        total += written;
        buffer += written;
      }
    }
    return {Wait::None, total, {}};
  }

  // Tries the call now; a result ready at once is handed over after the initiating function returns,
  // as Asio's operations do.
  template <typename Call, typename Handler>
  void start(Call call, Handler&& handler) {
    const Outcome now = call();
    if (now.wait == Wait::None) {
      boost::asio::defer(socket_.get_executor(), [handler = std::forward<Handler>(handler), now]() mutable {
        handler(now.error, now.bytes);
      });
      return;
    }
    wait_then_retry(now.wait, std::move(call), std::forward<Handler>(handler));
  }

  template <typename Call, typename Handler>
  void wait_then_retry(Wait wait, Call call, Handler&& handler) {
    wait_for(wait, [this, call = std::move(call),
                    handler = std::forward<Handler>(handler)](const boost::system::error_code& ec) mutable {
      if (ec || !usable()) {
        handler(ec ? ec : boost::asio::error::operation_aborted, std::size_t{0});
        return;
      }
      const Outcome retried = call();
      if (retried.wait == Wait::None) {
        handler(retried.error, retried.bytes);
        return;
      }
      wait_then_retry(retried.wait, std::move(call), std::move(handler));
    });
  }

  // Handler: void(error_code). A wait for input re-arms the socket's registration only when the last
  // read may have left input in the socket (see TcpSocket).
  template <typename Handler>
  void wait_for(Wait wait, Handler&& handler) {
    if (socket_.ended()) {
      boost::asio::defer(socket_.get_executor(), [handler = std::forward<Handler>(handler)]() mutable {
        handler(boost::asio::error::operation_aborted);
      });
    } else if (wait == Wait::Read && socket_drained_) {
      socket_.async_wait_readable(std::forward<Handler>(handler));
    } else {
      socket_.async_wait(wait == Wait::Read ? TcpSocket::wait_read : TcpSocket::wait_write,
                         std::forward<Handler>(handler));
    }
  }

  TcpSocket socket_;
  SslPtr ssl_;
  Wait read_waits_for_ = Wait::None;  // what the last read waited for; None when it took input
  bool socket_drained_ = false;       // kept by the socket's BIO
};

}  // namespace ostrel::http
