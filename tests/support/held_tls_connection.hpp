// A TLS 1.3 client connection to the loopback address that is opened and then held, for measuring what
// connections cost a server: the handshake with ALPN, for HTTP/2 the connection preface, and on request
// one GET whose whole answer is read, after which the connection stays open and silent.
#pragma once

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::test {

enum class HeldProtocol { Http1, Http2 };

inline void PrintTo(HeldProtocol protocol, std::ostream* out) {
  *out << (protocol == HeldProtocol::Http1 ? "HTTP/1.1" : "HTTP/2");
}

class HeldTlsConnection {
 public:
  // Connects, completes the handshake and, for HTTP/2, sends the client preface with empty SETTINGS and
  // the acknowledgement of the server's. `opened()` tells whether all of it succeeded.
  HeldTlsConnection(std::uint16_t port, HeldProtocol protocol);
  ~HeldTlsConnection();
  HeldTlsConnection(const HeldTlsConnection&) = delete;
  HeldTlsConnection& operator=(const HeldTlsConnection&) = delete;

  [[nodiscard]] bool opened() const { return opened_; }

  // One GET of the path (on HTTP/2, only as the connection's first request); the status of the answer,
  // whose body is read whole and dropped, or 0 when it could not be read.
  unsigned get(std::string_view path);

  // The request bytes of a GET of the path in the connection's protocol (on HTTP/2, on stream 1).
  [[nodiscard]] std::string request(std::string_view path) const;

  // The head of a POST of the path announcing a JSON body of `length` bytes, with an authorization
  // field unless it is empty; on HTTP/2 HEADERS without the stream's end, on the next stream.
  [[nodiscard]] std::string post_head(std::string_view path, std::size_t length, std::string_view authorization = {});
  // Bytes of that POST's body (on HTTP/2 in DATA frames of its stream, the last ending it when `last`).
  [[nodiscard]] std::string body_part(std::string_view bytes, bool last = false) const;
  // An HTTP/2 PING.
  [[nodiscard]] static std::string ping();

  // Sends `bytes` (in one record, when they fit in one).
  bool send(std::string_view bytes);

  // On HTTP/1.1: the status of the next answer (an interim one too), whose body is read whole and
  // dropped, or 0 when it could not be read.
  unsigned answer();

  // Makes the record of `bytes` and sends only its first `count` bytes.
  bool send_part_of_record(std::string_view bytes, std::size_t count);

  // Sends `bytes` and the end of the connection's output in one TCP segment (no close_notify).
  bool send_then_end(std::string_view bytes);

  // What became of a request sent with the end of the connection's output (as send_then_end sends it):
  // answered whole, refused (its stream reset, or the connection ended with GOAWAY), or lost (the
  // connection ended without a word of it).
  enum class Outcome { Answered, Refused, Lost };
  Outcome get_then_end(std::string_view path);

  // Whether the server ends the connection within the time (end of stream, a reset, a close_notify);
  // what it sends meanwhile is skipped.
  [[nodiscard]] bool closed_within(std::chrono::milliseconds timeout);

  // Whether the server ends the last request within the time, and how: the status of its answer, 0 when
  // none came whole (on HTTP/1.1 the connection ended; on HTTP/2 the stream was reset or the connection
  // ended, with or without GOAWAY); nothing while it has not ended. On HTTP/1.1 an answer is not
  // looked for: what comes before the end is skipped.
  [[nodiscard]] std::optional<unsigned> ended_within(std::chrono::milliseconds timeout);

  // On HTTP/2: the streams the server reset, in the input read so far.
  [[nodiscard]] const std::vector<std::uint32_t>& reset_streams() const { return reset_streams_; }

 private:
  // Reads at least `count` bytes more into the input; false at the end of the stream.
  bool receive(std::size_t count);
  // Reads what comes by the deadline into the input.
  enum class Received { Bytes, Nothing, End };
  Received receive_by(std::chrono::steady_clock::time_point deadline);
  // The status of the last request's answer, once its stream ended (answered whole, or reset); what
  // the input holds of other streams is dropped, and of that one up to its end.
  std::optional<unsigned> http2_ended();
  [[nodiscard]] unsigned status_of(std::string_view header_block);
  unsigned http1_answer();
  unsigned http2_answer();

  HeldProtocol protocol_;
  int fd_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
  std::string input_;
  std::unique_ptr<nghttp2_hd_inflater, decltype(&nghttp2_hd_inflate_del)> inflater_;
  std::uint32_t stream_ = 0;  // of the last request on HTTP/2
  unsigned status_ = 0;       // of the answer on it, once its head came
  bool opened_ = false;
  // Of the last HTTP/2 answer read: its HEADERS came; its stream was reset or the connection ended.
  bool answered_ = false;
  bool refused_ = false;
  std::vector<std::uint32_t> reset_streams_;
};

// The first record of a TLS 1.3 client (its ClientHello): sent alone, it holds a server in its handshake.
std::string tls_client_hello();

// What a process holds in memory, from /proc/<pid>/smaps_rollup; zeros when it cannot be read.
struct ProcessMemory {
  std::size_t rss_kib = 0;
  std::size_t pss_kib = 0;
  // The process's own memory (heap, stacks): unlike PSS, it does not move when other processes map the
  // same libraries.
  std::size_t anonymous_kib = 0;
};
ProcessMemory process_memory(int pid);

}  // namespace ostrel::test
