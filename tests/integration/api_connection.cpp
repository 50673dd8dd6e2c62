#include "api_connection.hpp"

#include <openssl/ssl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace ostrel::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

// As long as a curl run of the harness may take.
constexpr std::chrono::seconds kTimeout{120};

// ALPN wire form of HTTP/1.1, as curl --http1.1 offers it.
constexpr std::string_view kAlpnHttp1("\x08http/1.1", 9);

}  // namespace

// The TLS connection and what is read ahead of the next answer. Each step runs the event loop until it
// ends, so that the stream's deadline bounds it.
class ApiConnection::Stream {
 public:
  explicit Stream(std::uint16_t port) : port_(port) {
    // Like curl -k: the daemon's certificate is a fresh self-signed one.
    tls_.set_verify_mode(asio::ssl::verify_none);
  }

  // Connects and completes the handshake; the failure's text, or empty.
  std::string open() {
    stream_.next_layer().expires_after(kTimeout);
    error_code failure = run([&](auto done) {
      stream_.next_layer().async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port_), done);
    });
    if (failure) return "connect: " + failure.message();
    const auto* alpn = reinterpret_cast<const unsigned char*>(kAlpnHttp1.data());
    if (SSL_set_alpn_protos(stream_.native_handle(), alpn, static_cast<unsigned>(kAlpnHttp1.size())) != 0) {
      return "ALPN refused";
    }
    failure = run([&](auto done) { stream_.async_handshake(asio::ssl::stream_base::client, done); });
    return failure ? "handshake: " + failure.message() : "";
  }

  // Whether the daemon has ended the connection (or sent what no request asked for) while it was idle.
  [[nodiscard]] bool ended_while_idle() {
    if (buffer_.size() > 0) return true;
    pollfd poll_fd{.fd = stream_.next_layer().socket().native_handle(), .events = POLLIN, .revents = 0};
    return ::poll(&poll_fd, 1, 0) != 0;
  }

  // Sends the request and reads its answer; the failure's text, or empty.
  std::string exchange(const http::request<http::string_body>& request, http::response<http::string_body>& answer) {
    stream_.next_layer().expires_after(kTimeout);
    error_code failure = run([&](auto done) { http::async_write(stream_, request, done); });
    if (failure) return "sending: " + failure.message();
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    failure = run([&](auto done) { http::async_read(stream_, buffer_, parser, done); });
    if (failure) return "reading the answer: " + failure.message();
    answer = parser.release();
    return "";
  }

 private:
  template <typename Step>
  error_code run(Step step) {
    error_code result;
    step([&result](error_code failure, auto&&...) { result = failure; });
    io_.restart();
    io_.run();
    return result;
  }

  std::uint16_t port_;
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_client};
  beast::ssl_stream<beast::tcp_stream> stream_{io_, tls_};
  beast::flat_buffer buffer_;
};

ApiConnection::ApiConnection(std::uint16_t port, std::string token) : port_(port), token_(std::move(token)) {}

ApiConnection::~ApiConnection() = default;

ApiAnswer ApiConnection::call(const ApiRequest& request) {
  if (stream_ != nullptr && stream_->ended_while_idle()) stream_.reset();
  if (stream_ == nullptr) {
    auto fresh = std::make_unique<Stream>(port_);
    if (const std::string failure = fresh->open(); !failure.empty()) {
      ADD_FAILURE() << "connection to the daemon: " << failure;
      return {};
    }
    stream_ = std::move(fresh);
  }

  http::request<http::string_body> sent{beast::http::string_to_verb(request.method), "/api/v1" + request.path, 11};
  if (sent.method() == http::verb::unknown) sent.method_string(request.method);
  sent.set(http::field::host, fmt::format("127.0.0.1:{}", port_));
  sent.set(http::field::accept, "*/*");
  sent.set(http::field::authorization, token_);
  if (request.body) {
    sent.set(http::field::content_type, request.content_type);
    sent.body() = *request.body;
    sent.prepare_payload();
  }

  http::response<http::string_body> answer;
  if (const std::string failure = stream_->exchange(sent, answer); !failure.empty()) {
    ADD_FAILURE() << request.method << " " << request.path << ": " << failure;
    stream_.reset();
    return {};
  }
  if (!answer.keep_alive()) stream_.reset();
  return ApiAnswer{.status = answer.result_int(),
                   .content_type = std::string(answer[http::field::content_type]),
                   .body = std::move(answer.body()),
                   .http_version = fmt::format("{}.{}", answer.version() / 10, answer.version() % 10)};
}

}  // namespace ostrel::test
