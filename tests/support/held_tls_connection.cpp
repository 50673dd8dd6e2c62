#include "support/held_tls_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <array>
#include <charconv>
#include <fstream>

#include <fmt/format.h>

namespace ostrel::test {
namespace {

// ALPN wire forms.
constexpr std::string_view kAlpnHttp1("\x08http/1.1", 9);
constexpr std::string_view kAlpnHttp2("\x02h2", 3);

// The client preface, empty SETTINGS, and the acknowledgement of the SETTINGS that the server sends first.
constexpr std::string_view kHttp2Opening(
    "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
    "\x00\x00\x00\x04\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x04\x01\x00\x00\x00\x00",
    24 + 9 + 9);

constexpr std::uint8_t kFrameData = 0x0;
constexpr std::uint8_t kFrameHeaders = 0x1;
constexpr std::uint8_t kFrameResetStream = 0x3;
constexpr std::uint8_t kFramePing = 0x6;
constexpr std::uint8_t kFrameGoAway = 0x7;
constexpr std::uint8_t kFlagEndStream = 0x1;
constexpr std::uint8_t kFlagEndHeaders = 0x4;
constexpr std::size_t kFrameHeaderSize = 9;

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An HPACK integer of a prefix of `bits` bits, after the `flags` above them (RFC 7541 5.1).
void append_integer(std::string& block, std::size_t value, unsigned bits, std::uint8_t flags = 0) {
  const std::size_t limit = (1U << bits) - 1;
  if (value < limit) {
    block += static_cast<char>(flags | value);
    return;
  }
  block += static_cast<char>(flags | limit);
  for (value -= limit; value >= 0x80; value >>= 7) block += static_cast<char>(0x80 | (value & 0x7f));
  block += static_cast<char>(value);
}

// An HPACK literal field without indexing whose name is the static table's entry `name_index`
// (RFC 7541 6.2.2), its value not Huffman-coded.
void append_literal(std::string& block, std::uint8_t name_index, std::string_view value) {
  append_integer(block, name_index, 4);
  append_integer(block, value.size(), 7);
  block += value;
}

// HPACK static table entries of the names a request uses.
constexpr std::uint8_t kAuthority = 1;
constexpr std::uint8_t kPath = 4;
constexpr std::uint8_t kAuthorization = 23;
constexpr std::uint8_t kContentLength = 28;
constexpr std::uint8_t kContentType = 31;

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string bytes;
  const auto length = payload.size();
  for (const std::size_t shift : {16U, 8U, 0U}) bytes += static_cast<char>((length >> shift) & 0xff);
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(flags);
  for (const std::size_t shift : {24U, 16U, 8U, 0U}) bytes += static_cast<char>((stream >> shift) & 0xff);
  bytes += payload;
  return bytes;
}

std::uint32_t big_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (const char byte : bytes) value = value << 8 | static_cast<std::uint8_t>(byte);
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

HeldTlsConnection::HeldTlsConnection(std::uint16_t port, HeldProtocol protocol)
    : protocol_(protocol),
      fd_(connect_loopback(port)),
      context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free),
      ssl_(nullptr, SSL_free),
      inflater_(nullptr, nghttp2_hd_inflate_del) {
  // The library answers a server that ends the connection without close_notify with an alert, whose
  // write fails once this side has ended its output: the write is to fail, not to end the test.
  std::signal(SIGPIPE, SIG_IGN);
  if (fd_ < 0 || !context_ || SSL_CTX_set_min_proto_version(context_.get(), TLS1_3_VERSION) != 1) return;
  const auto alpn = protocol == HeldProtocol::Http2 ? kAlpnHttp2 : kAlpnHttp1;
  if (SSL_CTX_set_alpn_protos(context_.get(), reinterpret_cast<const unsigned char*>(alpn.data()),
                              static_cast<unsigned>(alpn.size())) != 0) {
    return;
  }
  ssl_.reset(SSL_new(context_.get()));
  if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1 || SSL_connect(ssl_.get()) != 1) return;
  nghttp2_hd_inflater* inflater = nullptr;
  if (nghttp2_hd_inflate_new(&inflater) != 0) return;
  inflater_.reset(inflater);
  opened_ = protocol == HeldProtocol::Http1 || send(kHttp2Opening);
}

std::string tls_client_hello() {
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1) return {};
  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  BIO* incoming = BIO_new(BIO_s_mem());
  BIO* outgoing = BIO_new(BIO_s_mem());
  if (!ssl || incoming == nullptr || outgoing == nullptr) {
    BIO_free(incoming);
    BIO_free(outgoing);
    return {};
  }
  SSL_set_bio(ssl.get(), incoming, outgoing);
  SSL_connect(ssl.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(outgoing, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

HeldTlsConnection::~HeldTlsConnection() {
  ssl_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool HeldTlsConnection::send(std::string_view bytes) {
  return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

bool HeldTlsConnection::receive(std::size_t count) {
  const auto wanted = input_.size() + count;
  std::array<char, 16 * 1024> part{};
  while (input_.size() < wanted) {
    const int read = SSL_read(ssl_.get(), part.data(), static_cast<int>(part.size()));
    if (read <= 0) return false;
    input_.append(part.data(), static_cast<std::size_t>(read));
  }
  return true;
}

unsigned HeldTlsConnection::get(std::string_view path) {
  if (!opened_) return 0;
  input_.clear();
  stream_ = 1;
  if (!send(request(path))) return 0;
  return protocol_ == HeldProtocol::Http2 ? http2_answer() : http1_answer();
}

unsigned HeldTlsConnection::answer() { return opened_ ? http1_answer() : 0; }

HeldTlsConnection::Outcome HeldTlsConnection::get_then_end(std::string_view path) {
  if (!opened_) return Outcome::Lost;
  input_.clear();
  stream_ = 1;
  if (!send_then_end(request(path))) return Outcome::Lost;
  if (protocol_ == HeldProtocol::Http1) return http1_answer() != 0 ? Outcome::Answered : Outcome::Lost;
  http2_answer();
  if (refused_) return Outcome::Refused;
  return answered_ ? Outcome::Answered : Outcome::Lost;
}

std::string HeldTlsConnection::request(std::string_view path) const {
  if (protocol_ == HeldProtocol::Http1) return fmt::format("GET {} HTTP/1.1\r\nhost: localhost\r\n\r\n", path);
  std::string block = "\x82\x87";  // :method GET, :scheme https
  append_literal(block, kPath, path);
  append_literal(block, kAuthority, "localhost");
  return frame(kFrameHeaders, kFlagEndStream | kFlagEndHeaders, 1, block);
}

std::string HeldTlsConnection::post_head(std::string_view path, std::size_t length, std::string_view authorization) {
  if (protocol_ == HeldProtocol::Http1) {
    return fmt::format("POST {} HTTP/1.1\r\nhost: localhost\r\ncontent-type: application/json\r\n{}content-length: {}\r\n\r\n",
                       path, authorization.empty() ? "" : fmt::format("authorization: {}\r\n", authorization), length);
  }
  stream_ = stream_ == 0 ? 1 : stream_ + 2;
  status_ = 0;
  std::string block = "\x83\x87";  // :method POST, :scheme https
  append_literal(block, kPath, path);
  append_literal(block, kAuthority, "localhost");
  append_literal(block, kContentType, "application/json");
  append_literal(block, kContentLength, std::to_string(length));
  if (!authorization.empty()) append_literal(block, kAuthorization, authorization);
  return frame(kFrameHeaders, kFlagEndHeaders, stream_, block);
}

std::string HeldTlsConnection::body_part(std::string_view bytes, bool last) const {
  if (protocol_ == HeldProtocol::Http1) return std::string(bytes);
  // In frames of at most the size every peer takes (RFC 9113 4.2).
  constexpr std::size_t kLeastMaxFrameSize = 16 * 1024;
  std::string frames;
  for (std::size_t at = 0; at < bytes.size(); at += kLeastMaxFrameSize) {
    const bool ends = last && at + kLeastMaxFrameSize >= bytes.size();
    frames += frame(kFrameData, ends ? kFlagEndStream : 0, stream_, bytes.substr(at, kLeastMaxFrameSize));
  }
  return frames;
}

std::string HeldTlsConnection::ping() { return frame(kFramePing, 0, 0, std::string(8, '\0')); }

bool HeldTlsConnection::send_part_of_record(std::string_view bytes, std::size_t count) {
  if (!opened_) return false;
  // The record is made into memory, then sent by hand.
  BIO* made = BIO_new(BIO_s_mem());
  if (made == nullptr) return false;
  BIO* socket = SSL_get_wbio(ssl_.get());
  BIO_up_ref(socket);
  SSL_set0_wbio(ssl_.get(), made);
  const bool written = send(bytes);
  char* record = nullptr;
  const auto size = static_cast<std::size_t>(BIO_get_mem_data(made, &record));
  const std::string part(record, std::min(count, size));
  SSL_set0_wbio(ssl_.get(), socket);
  return written && count < size && ::send(fd_, part.data(), part.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(part.size());
}

bool HeldTlsConnection::send_then_end(std::string_view bytes) {
  if (!opened_) return false;
  // Corked, the data waits for the end, which goes with it.
  const int on = 1;
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0 && send(bytes) && ::shutdown(fd_, SHUT_WR) == 0;
}

bool HeldTlsConnection::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto kept = input_.size();
  for (;;) {
    switch (receive_by(deadline)) {
      case Received::Bytes:
        input_.resize(kept);
        break;
      case Received::Nothing:
        return false;
      case Received::End:
        return true;
    }
  }
}

HeldTlsConnection::Received HeldTlsConnection::receive_by(std::chrono::steady_clock::time_point deadline) {
  if (SSL_pending(ssl_.get()) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Received::Nothing;
    pollfd readable{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) == 0) return Received::Nothing;
  }
  std::array<char, 16 * 1024> part{};
  const int read = SSL_read(ssl_.get(), part.data(), static_cast<int>(part.size()));
  if (read <= 0) return Received::End;
  input_.append(part.data(), static_cast<std::size_t>(read));
  return Received::Bytes;
}

std::optional<unsigned> HeldTlsConnection::ended_within(std::chrono::milliseconds timeout) {
  if (protocol_ == HeldProtocol::Http1) {
    input_.clear();
    return closed_within(timeout) ? std::optional(0U) : std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto ended = http2_ended()) return ended;
    switch (receive_by(deadline)) {
      case Received::Bytes:
        break;
      case Received::Nothing:
        return std::nullopt;
      case Received::End:
        return http2_ended().value_or(0);
    }
  }
}

std::optional<unsigned> HeldTlsConnection::http2_ended() {
  while (input_.size() >= kFrameHeaderSize) {
    const std::size_t length = big_endian(std::string_view(input_).substr(0, 3));
    if (input_.size() < kFrameHeaderSize + length) return std::nullopt;
    const auto type = static_cast<std::uint8_t>(input_[3]);
    const auto flags = static_cast<std::uint8_t>(input_[4]);
    const auto stream = big_endian(std::string_view(input_).substr(5, 4)) & 0x7fffffffU;
    const std::string payload = input_.substr(kFrameHeaderSize, length);
    input_.erase(0, kFrameHeaderSize + length);
    // Every header block goes through the decoder, whose table they change.
    const unsigned status = type == kFrameHeaders ? status_of(payload) : 0;
    if (type == kFrameResetStream) reset_streams_.push_back(stream);
    if (type == kFrameGoAway || (stream == stream_ && type == kFrameResetStream)) {
      refused_ = true;
      return 0;
    }
    if (stream != stream_) continue;
    if (type == kFrameHeaders) answered_ = true;
    if (status != 0) status_ = status;
    if ((type == kFrameHeaders || type == kFrameData) && (flags & kFlagEndStream) != 0) return status_;
  }
  return std::nullopt;
}

unsigned HeldTlsConnection::status_of(std::string_view header_block) {
  unsigned status = 0;
  const auto* in = reinterpret_cast<const std::uint8_t*>(header_block.data());
  std::size_t left = header_block.size();
  for (;;) {
    nghttp2_nv field{};
    int flags = 0;
    const auto used = nghttp2_hd_inflate_hd2(inflater_.get(), &field, &flags, in, left, 1);
    if (used < 0) return 0;
    in += used;
    left -= static_cast<std::size_t>(used);
    if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0 &&
        std::string_view(reinterpret_cast<const char*>(field.name), field.namelen) == ":status") {
      std::from_chars(reinterpret_cast<const char*>(field.value), reinterpret_cast<const char*>(field.value) + field.valuelen,
                      status);
    }
    if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
      nghttp2_hd_inflate_end_headers(inflater_.get());
      return status;
    }
    if (used == 0 && (flags & NGHTTP2_HD_INFLATE_EMIT) == 0) return status;
  }
}

unsigned HeldTlsConnection::http1_answer() {
  std::size_t head_end = std::string::npos;
  while ((head_end = input_.find("\r\n\r\n")) == std::string::npos) {
    if (!receive(1)) return 0;
  }
  const std::string head = lower(std::string_view(input_).substr(0, head_end + 2));
  unsigned status = 0;
  if (!head.starts_with("http/1.1 ") || head.size() < 12) return 0;
  std::from_chars(head.data() + 9, head.data() + 12, status);
  std::size_t length = 0;
  if (const auto field = head.find("\r\ncontent-length:"); field != std::string::npos) {
    const auto digits = head.find_first_not_of(' ', field + 17);
    std::from_chars(head.data() + digits, head.data() + head.size(), length);
  }
  const auto have = input_.size() - head_end - 4;
  if (have < length && !receive(length - have)) return 0;
  input_.erase(0, head_end + 4 + length);
  return status;
}

unsigned HeldTlsConnection::http2_answer() {
  answered_ = false;
  refused_ = false;
  status_ = 0;
  for (;;) {
    if (const auto ended = http2_ended()) return *ended;
    if (!receive(1)) return 0;
  }
}

ProcessMemory process_memory(int pid) {
  std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
  ProcessMemory memory;
  std::string line;
  const auto kib = [&line](std::size_t label) {
    std::size_t value = 0;
    const auto digits = line.find_first_of("0123456789", label);
    if (digits != std::string::npos) std::from_chars(line.data() + digits, line.data() + line.size(), value);
    return value;
  };
  while (std::getline(rollup, line)) {
    if (line.starts_with("Rss:")) memory.rss_kib = kib(4);
    if (line.starts_with("Pss:")) memory.pss_kib = kib(4);
    if (line.starts_with("Anonymous:")) memory.anonymous_kib = kib(10);
  }
  return memory;
}

}  // namespace ostrel::test
