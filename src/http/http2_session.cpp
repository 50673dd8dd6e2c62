#include "http/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "c_handle.hpp"
#include "http/body_budget.hpp"
#include "http/http_date.hpp"
#include "http/nghttp2_memory.hpp"
#include "http/request_deadlines.hpp"
#include "http/response_head.hpp"
#include "http/tls_connection.hpp"

namespace ostrel::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr std::uint32_t kMaxConcurrentStreams = 32;
// The protocol's default stream window: a body up to this size arrives without any window given back.
// A larger one needs the connection's upload lane (Session::lane_), which one stream holds at a time,
// so that a connection holds about one body of the largest size plus a window per stream, where giving
// every window back at once let each stream buffer a body of the largest size.
constexpr std::int32_t kStreamWindow = 65'535;
// As much as an HTTP/1.1 head may hold; beyond it a stream is answered 431.
constexpr std::uint32_t kMaxHeaderListSize = 16 * 1024;
// What SETTINGS_MAX_HEADER_LIST_SIZE tells clients: more than is taken, so that a client sends a list
// over the limit and learns why it is refused (431), where given the limit itself it refuses to send
// and tells its user nothing the server said. Bounded all the same: the fields beyond the limit are
// dropped as they come, but their frames still take work.
constexpr std::uint32_t kAdvertisedHeaderListSize = 4 * kMaxHeaderListSize;
// Reads of one connection before the worker turns to others: a client that sends without pause does
// not hold a worker.
constexpr unsigned kReadsPerTurn = 4;
// Resets a client may send: this many at once, and this many a second after that (nghttp2's own
// figures for the same limit). A reset stream stops counting as in flight at once, so this also bounds
// the handlers that reset streams leave behind; those still queued are dropped by their lanes.
constexpr std::uint64_t kResetBurst = 1000;
constexpr std::uint64_t kResetsPerSecond = 33;
// Frames are gathered up to this size before one write.
constexpr std::size_t kWriteBatch = 64 * 1024;
// A body read as it is sent, when the caches do not hold it, is read in chunks of this size: a frame's
// worth, so that a stream whose client does not read holds no more.
constexpr std::size_t kChunkSize = 16 * 1024;

using SessionPtr = CHandle<nghttp2_session, nghttp2_session_del>;
using OptionPtr = CHandle<nghttp2_option, nghttp2_option_del>;
using CallbacksPtr = CHandle<nghttp2_session_callbacks, nghttp2_session_callbacks_del>;

std::string_view view(const std::uint8_t* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

nghttp2_nv header(std::string_view name, std::string_view value) {
  // nghttp2 copies names and values while submitting (no NO_COPY flags).
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

// nghttp2 calls back from C, through which nothing may be thrown: a callback that throws (out of
// memory, say) fails its stream, which nghttp2 then resets, or the whole connection.
template <auto callback, int failure>
struct NoThrow;
template <typename Result, typename... Args, Result (*callback)(Args...), int failure>
struct NoThrow<callback, failure> {
  static Result call(Args... args) noexcept {
    try {
      return callback(args...);
    } catch (...) {
      return failure;
    }
  }
};
template <auto callback>
constexpr auto failing_stream = NoThrow<callback, NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE>::call;
template <auto callback>
constexpr auto failing_connection = NoThrow<callback, NGHTTP2_ERR_CALLBACK_FAILURE>::call;

// A lower-case token (RFC 9110 5.6.2), as HTTP/2 field names are.
bool is_field_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_keepable_value(std::string_view value) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  return value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos &&
         (value.empty() || (!is_space(value.front()) && !is_space(value.back())));
}

// The expectation's token is case-insensitive (RFC 9110 10.1.1).
bool is_100_continue(std::string_view value) {
  constexpr std::string_view kToken = "100-continue";
  return std::equal(value.begin(), value.end(), kToken.begin(), kToken.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

// A content-length's value; one that is not a number is refused by nghttp2 before it comes here, one
// too large to hold counts as the largest.
std::uint64_t announced_length(std::string_view field) {
  std::uint64_t value = 0;
  return std::from_chars(field.data(), field.data() + field.size(), value).ec == std::errc()
             ? value
             : std::numeric_limits<std::uint64_t>::max();
}

// Tokens of a token bucket: `burst` at first and at most, `rate` more a second.
class TokenBucket {
 public:
  TokenBucket(std::uint64_t burst, std::uint64_t rate) : burst_(burst), rate_(rate), tokens_(burst) {}

  // Takes a token; false when there is none.
  bool take() {
    const auto now = std::chrono::steady_clock::now();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - filled_).count();
    if (seconds > 0) {
      tokens_ = std::min(burst_, tokens_ + static_cast<std::uint64_t>(seconds) * rate_);
      filled_ += std::chrono::seconds(seconds);
    }
    if (tokens_ == 0) return false;
    --tokens_;
    return true;
  }

 private:
  std::uint64_t burst_;
  std::uint64_t rate_;
  std::uint64_t tokens_;
  std::chrono::steady_clock::time_point filled_ = std::chrono::steady_clock::now();
};

// The client of a stream, gone once the stream ends: reset, or its connection closed.
class StreamPresence final : public ClientPresence {
 public:
  [[nodiscard]] bool gone() const noexcept override { return gone_.load(std::memory_order_relaxed); }
  void leave() noexcept { gone_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> gone_{false};
};

// Held by a stream whose request went to the service: its client leaves as the stream goes (closed,
// reset, or freed with the session), so that the request, if still queued, is dropped. A stream closes
// before its answer only when reset; once answered, the client's leaving changes nothing.
class StreamClient {
 public:
  StreamClient() = default;
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;
  ~StreamClient() { leave(); }

  [[nodiscard]] std::shared_ptr<const ClientPresence> arrive() {
    presence_ = std::make_shared<StreamPresence>();
    return presence_;
  }
  void leave() noexcept {
    if (presence_) presence_->leave();
  }

 private:
  std::shared_ptr<StreamPresence> presence_;
};

// One request stream, from its first HEADERS frame until nghttp2 closes it.
struct Stream {
  explicit Stream(BodyBudget& budget) : body_share(budget.share()) {}

  Request request;
  std::string scheme;
  std::string authority;
  std::string target;
  std::size_t header_bytes = 0;
  std::size_t unconsumed = 0;  // body bytes received whose stream window is not given back yet
  std::uint64_t body_received = 0;  // of the body's data, kept or not
  bool waiting = false;        // queued for the upload lane
  bool dispatched = false;
  bool answer_due = false;  // its handler counts as in flight until it answers or the stream is reset
  bool head_request = false;
  bool fields_too_large = false;  // beyond kMaxHeaderListSize: dropped, to be answered 431
  bool discarding = false;  // answered while its body still comes, which is read and dropped
  Response response;
  std::size_t body_sent = 0;
  // Of a body read as it is sent: a chunk read off the strand, and how much of it is sent.
  std::string chunk;
  std::size_t chunk_sent = 0;
  bool reading = false;  // a chunk is being read off the strand
  StreamClient client;
  // Until the stream is dispatched: by when its head, once that is whole its body, must have come.
  RequestDeadline due = RequestDeadline::head(RequestDeadline::Clock::now());
  bool head_whole = false;
  BodyBudget::Share body_share;  // of the body being received
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<TlsConnection> connection, ServicePtr service, BodyBudget& budget)
      : connection_(std::move(connection)), service_(std::move(service)), budget_(budget) {}

  void start(std::string_view received) {
    if (!open()) return;
    idle_.watch(shared_from_this());
    connection_->end_idle = [weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->or_stop([&] { self->go_away_idle(); });
    };
    if (receive(received)) read();
  }

  // Handlers still have requests of the connection: the deadline waits for their answers.
  [[nodiscard]] bool busy() const { return pending_answers_ != 0; }
  void expire() { stop(); }

  // Quiet for a while: with nothing under way, the pages nghttp2 worked in (its frame buffer, the stream
  // table) go back to the system while the connection idles.
  void quiet() {
    if (closed_ || busy() || !streams_.empty() || writing_ || !pending_.empty() ||
        nghttp2_session_want_write(session_.get()) != 0) {
      return;
    }
    memory_.release_idle_pages();
  }

 private:
  bool open() {
    nghttp2_session_callbacks* raw_callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&raw_callbacks) != 0) return false;
    const CallbacksPtr callbacks(raw_callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), failing_stream<on_begin_headers>);
    nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), failing_stream<on_header>);
    nghttp2_session_callbacks_set_on_invalid_header_callback(callbacks.get(), failing_stream<on_invalid_header>);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), failing_connection<on_data_chunk>);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), failing_connection<on_frame_recv>);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks.get(), failing_connection<on_frame_send>);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), failing_connection<on_stream_close>);

    nghttp2_option* raw_option = nullptr;
    if (nghttp2_option_new(&raw_option) != 0) return false;
    const OptionPtr option(raw_option);
    // Stream windows are given back as the upload lane allows, not as soon as data arrives.
    nghttp2_option_set_no_auto_window_update(option.get(), 1);
    // The session's own limit, looser than ours (resets_), would end the connection as an internal error.
    nghttp2_option_set_stream_reset_rate_limit(option.get(), 2 * kResetBurst, 2 * kResetsPerSecond);
    // Memory an idle connection would keep: closed streams (kept only for priorities, which we ignore)
    // and a table of our own answers' fields, which differ per answer (date, length, validators).
    nghttp2_option_set_no_closed_streams(option.get(), 1);
    nghttp2_option_set_max_deflate_dynamic_table_size(option.get(), 0);

    nghttp2_session* raw_session = nullptr;
    if (nghttp2_session_server_new3(&raw_session, callbacks.get(), this, option.get(), memory_.get()) != 0) return false;
    session_.reset(raw_session);

    const std::array<nghttp2_settings_entry, 3> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kAdvertisedHeaderListSize},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
    }};
    return nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0;
  }

  static Session& of(void* user_data) { return *static_cast<Session*>(user_data); }

  static Stream* stream_of(nghttp2_session* session, std::int32_t stream_id) {
    return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, stream_id));
  }

  static bool is_request_headers(const nghttp2_frame* frame) {
    return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  }

  static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    if (!is_request_headers(frame)) return 0;
    auto& streams = of(user_data).streams_;
    const auto [stream, added] = streams.try_emplace(frame->hd.stream_id, of(user_data).budget_);
    if (nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, &stream->second) != 0) {
      streams.erase(stream);
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    of(user_data).watch_deadline(stream->second.due.at());
    return 0;
  }

  static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t /*flags*/, void* /*user_data*/) {
    // Trailers are not kept.
    if (!is_request_headers(frame)) return 0;
    auto* stream = stream_of(session, frame->hd.stream_id);
    if (stream == nullptr || stream->fields_too_large) return 0;
    // Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts; beyond it the fields are dropped and the stream
    // answered 431 once they are all there.
    stream->header_bytes += name_length + value_length + 32;
    if (stream->header_bytes > kMaxHeaderListSize) {
      stream->fields_too_large = true;
      stream->request.headers = Headers();
      stream->target = std::string();
      return 0;
    }
    const auto field = view(name, name_length);
    const auto text = view(value, value_length);
    if (field == ":method") {
      stream->request.method.assign(text);
    } else if (field == ":path") {
      stream->target.assign(text);
    } else if (field == ":scheme") {
      stream->scheme.assign(text);
    } else if (field == ":authority") {
      stream->authority.assign(text);
    } else if (!field.starts_with(':')) {
      stream->request.headers.add(field, text);
    }
    return 0;
  }

  // nghttp2 refuses field values with control characters, which HTTP lets a recipient keep (RFC 9113
  // 8.2.1 forbids only NUL, CR, LF and white space at either end), so that a value holding one reaches
  // the request's checks like the bytes 0x80 and up (an authorization value is refused there as not
  // text). Any other invalid field still resets the stream.
  static int on_invalid_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                               std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                               std::uint8_t flags, void* user_data) {
    if (is_field_name(view(name, name_length)) && is_keepable_value(view(value, value_length))) {
      return on_header(session, frame, name, name_length, value, value_length, flags, user_data);
    }
    if (nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_PROTOCOL_ERROR) != 0) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }

  static int on_data_chunk(nghttp2_session* session, std::uint8_t /*flags*/, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t length, void* user_data) {
    // Stream windows alone bound what the connection holds: the connection's window goes back at once.
    if (nghttp2_session_consume_connection(session, length) != 0) return NGHTTP2_ERR_CALLBACK_FAILURE;
    auto* stream = stream_of(session, stream_id);
    if (stream == nullptr) return 0;
    stream->body_received += length;
    if (stream->discarding) return of(user_data).discard(stream_id, *stream, length);
    // The window of a stream answered early stays closed until its answer is out (see on_frame_send).
    if (stream->dispatched) return 0;
    auto& request = stream->request;
    if (request.body.size() + length > max_body_size) {
      // Answered at once; the rest of the body is not waited for.
      request.body_state = BodyState::TooLarge;
      request.body = std::string();
      of(user_data).dispatch(stream_id, *stream);
      return 0;
    }
    request.body.append(view(data, length));
    if (!stream->body_share.grow_to(request.body.capacity())) {
      of(user_data).refuse_beyond_budget(stream_id, *stream);
      return 0;
    }
    stream->due.received(length, RequestDeadline::Clock::now());
    of(user_data).received(stream_id, *stream, length);
    return 0;
  }

  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_RST_STREAM && !of(user_data).resets_.take()) {
      // Streams opened and reset without end (the "rapid reset" attack) cost work without a stream slot.
      return nghttp2_session_terminate_session(session, NGHTTP2_ENHANCE_YOUR_CALM) == 0 ? 0
                                                                                        : NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    const bool ends_request = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                              (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_DATA && !ends_request) {
      auto* stream = stream_of(session, frame->hd.stream_id);
      // Half its window used and more to come; asking only when it is all used could wait forever on a
      // client that sends no frame smaller than some size.
      if (stream != nullptr && !stream->dispatched &&
          nghttp2_session_get_stream_local_window_size(session, frame->hd.stream_id) < kStreamWindow / 2) {
        of(user_data).wait_for_lane(frame->hd.stream_id, *stream);
      }
      return 0;
    }
    if (is_request_headers(frame)) {
      auto* stream = stream_of(session, frame->hd.stream_id);
      if (stream == nullptr) return 0;
      stream->head_whole = true;
      of(user_data).set_target(*stream);
      if (stream->fields_too_large) {
        of(user_data).answer_at_once(frame->hd.stream_id, *stream, Response::empty(431));
        return 0;
      }
      if (!ends_request) return of(user_data).await_body(frame->hd.stream_id, *stream);
    }
    if (!ends_request) return 0;
    auto* stream = stream_of(session, frame->hd.stream_id);
    if (stream != nullptr && !stream->dispatched) of(user_data).dispatch(frame->hd.stream_id, *stream);
    return 0;
  }

  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    const bool ends_answer = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                             (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!ends_answer || nghttp2_session_get_stream_remote_close(session, frame->hd.stream_id) != 0) return 0;
    auto* stream = stream_of(session, frame->hd.stream_id);
    return stream == nullptr ? 0 : of(user_data).answered_while_sending(frame->hd.stream_id, *stream);
  }

  static int on_stream_close(nghttp2_session* session, std::int32_t stream_id, std::uint32_t /*error_code*/,
                             void* user_data) {
    auto& self = of(user_data);
    // Its answer is out (or the client reset it first).
    if (stream_id == self.ending_after_ && nghttp2_session_terminate_session(session, NGHTTP2_NO_ERROR) != 0) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    const auto stream = self.streams_.find(stream_id);
    if (stream == self.streams_.end()) return 0;
    const bool handed_over = stream->second.dispatched;
    // A handler whose stream was reset holds no place of the connection's: its answer goes nowhere, and
    // its request, if still queued, leaves its lane's queue.
    if (stream->second.answer_due) --self.pending_answers_;
    if (stream->second.waiting) std::erase(self.waiting_, stream_id);
    self.streams_.erase(stream);
    // A body handed to a handler is held until the handler answers; any other is freed now.
    if (!handed_over) self.release_lane(stream_id);
    return 0;
  }

  static ssize_t read_body(nghttp2_session* /*session*/, std::int32_t /*stream_id*/, std::uint8_t* buffer,
                           std::size_t length, std::uint32_t* data_flags, nghttp2_data_source* source,
                           void* /*user_data*/) {
    auto& stream = *static_cast<Stream*>(source->ptr);
    const auto& body = stream.response.body;
    const auto count = std::min(length, body.size() - stream.body_sent);
    std::memcpy(buffer, body.data() + stream.body_sent, count);
    stream.body_sent += count;
    if (stream.body_sent == body.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }

  // A body read as it is sent: straight into the frame from the caches, else a chunk read off the strand
  // while the stream waits (deferred), then copied out frame by frame.
  static ssize_t read_source(nghttp2_session* /*session*/, std::int32_t stream_id, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* data_flags, nghttp2_data_source* source,
                             void* user_data) {
    auto& stream = *static_cast<Stream*>(source->ptr);
    auto& body = *stream.response.body_source;
    std::size_t count = 0;
    if (stream.chunk_sent < stream.chunk.size()) {
      count = std::min(length, stream.chunk.size() - stream.chunk_sent);
      std::memcpy(buffer, stream.chunk.data() + stream.chunk_sent, count);
      stream.chunk_sent += count;
      if (stream.chunk_sent == stream.chunk.size()) {
        stream.chunk = std::string();
        stream.chunk_sent = 0;
      }
    } else if (stream.reading) {
      return NGHTTP2_ERR_DEFERRED;
    } else {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, body.remaining()));
      const auto read = body.read_now({reinterpret_cast<char*>(buffer), wanted});
      if (!read && read.error() == ChunkStop::WouldWait) {
        of(user_data).read_chunk_later(stream_id, stream);
        return NGHTTP2_ERR_DEFERRED;
      }
      // The stream is reset: its length is announced, the peer must see the body cut.
      if (!read) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      count = *read;
    }
    if (stream.chunk.empty() && body.remaining() == 0) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }

  void read_chunk_later(std::int32_t stream_id, Stream& stream) {
    stream.reading = true;
    stream.response.body_source->read_later(
        kChunkSize, [weak = weak_from_this(), stream_id](tl::expected<std::string, ChunkStop> chunk) {
          auto self = weak.lock();
          if (!self) return;
          const Strand strand = self->connection_->strand;
          asio::defer(strand, [self = std::move(self), stream_id, chunk = std::move(chunk)]() mutable {
            self->or_stop([&] { self->on_chunk(stream_id, std::move(chunk)); });
          });
        });
  }

  void on_chunk(std::int32_t stream_id, tl::expected<std::string, ChunkStop> chunk) {
    if (closed_) return;
    const auto found = streams_.find(stream_id);
    if (found == streams_.end()) return;
    auto& stream = found->second;
    stream.reading = false;
    int result = 0;
    if (chunk) {
      stream.chunk = std::move(*chunk);
      result = nghttp2_session_resume_data(session_.get(), stream_id);
    } else {
      result = nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
    }
    if (result != 0) {
      stop();
      return;
    }
    flush();
  }

  // The handler runs on its route's lane (a quick one on this thread, off the strand); only its answer
  // comes back to the strand. Deferred rather than posted: the handlers of the streams that one read
  // completes are queued together once the read's handler returns, and idle workers are woken one by
  // one while some remain queued, where a post woke one per stream (with 8 streams a connection, a
  // fifth less processor time a request).
  void dispatch(std::int32_t stream_id, Stream& stream) {
    stream.dispatched = true;
    // The body is whole, or given up: it leaves the budget of bodies in progress.
    stream.body_share.release();
    stream.head_request = stream.request.method == "HEAD";
    auto& request = stream.request;
    request.received = std::chrono::steady_clock::now();
    request.client = stream.client.arrive();
    stream.answer_due = true;
    ++pending_answers_;
    asio::defer(connection_->strand.get_inner_executor(),
                [service = service_, request = std::move(request), respond = responder(stream_id)]() mutable {
                  call_answering_throws(*service, std::move(request), std::move(respond));
                });
  }

  void set_target(Stream& stream) {
    if (stream.authority.empty()) {
      stream.request.set_target(stream.target, stream.target);
    } else {
      stream.request.set_target(stream.target, stream.scheme + "://" + stream.authority + stream.target);
    }
  }

  // The head is whole and a body is to come. A request that can only be refused is answered now, as
  // is one whose body is announced too large (as on HTTP/1.1): their bodies are not kept.
  int await_body(std::int32_t stream_id, Stream& stream) {
    stream.due = RequestDeadline::body(RequestDeadline::Clock::now());
    if (auto refusal = service_->refusal_by_head(stream.request)) {
      answer_at_once(stream_id, stream, std::move(*refusal));
      return 0;
    }
    if (const auto* length = stream.request.headers.find("content-length")) {
      const auto announced = announced_length(*length);
      if (announced > max_body_size) {
        stream.request.body_state = BodyState::TooLarge;
        dispatch(stream_id, stream);
        return 0;
      }
      // What a declared length takes is taken now, before the client is told to go on; a body of no
      // declared length takes its memory as it comes.
      if (!stream.body_share.grow_to(static_cast<std::size_t>(announced))) {
        refuse_beyond_budget(stream_id, stream);
        return 0;
      }
      // Made to that size at once: grown as data comes, the body's memory would outgrow its share.
      stream.request.body.reserve(static_cast<std::size_t>(announced));
    }
    watch_deadline(stream.due.at());
    return continue_if_expected(stream_id, stream);
  }

  // Answered while the client still sends its body (a refusal by the head, a body over the limit, a
  // late one). A body that may still come whole in time is read and dropped until its end: a client
  // may read no answer before it has sent its request (curl does not, when the stream is reset while
  // it sends), and the connection goes on. One beyond the largest body or its deadline, or on a
  // connection that ends, is told to stop, as RFC 9113 8.1 allows once the answer is complete.
  int answered_while_sending(std::int32_t stream_id, Stream& stream) {
    if (stream.body_received > max_body_size || stream.due.at() <= RequestDeadline::Clock::now() ||
        ending_after_ == stream_id) {
      return stop_sending(stream_id);
    }
    stream.discarding = true;
    stream.unconsumed = 0;
    // Its window was left as the answer found it: what came meanwhile is given back now.
    const auto used = kStreamWindow - nghttp2_session_get_stream_local_window_size(session_.get(), stream_id);
    if (used > 0 && nghttp2_session_consume_stream(session_.get(), stream_id, static_cast<std::size_t>(used)) != 0) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    watch_deadline(stream.due.at());
    return 0;
  }

  int discard(std::int32_t stream_id, Stream& stream, std::size_t length) {
    if (stream.body_received > max_body_size) {
      stream.discarding = false;
      return stop_sending(stream_id);
    }
    stream.due.received(length, RequestDeadline::Clock::now());
    return nghttp2_session_consume_stream(session_.get(), stream_id, length) == 0 ? 0 : NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  int stop_sending(std::int32_t stream_id) {
    return nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_NO_ERROR) == 0
               ? 0
               : NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  // The bodies in progress have taken what the daemon allows them: the stream is answered 503 and the
  // connection ends (GOAWAY once its stream is closed: nghttp2 sends a GOAWAY before the answers
  // queued), as an HTTP/1.1 connection would. Its other streams may hold bodies too; a client that holds many
  // is shed whole.
  void refuse_beyond_budget(std::int32_t stream_id, Stream& stream) {
    answer_at_once(stream_id, stream, Response::empty(503));
    if (ending_after_ == 0) ending_after_ = stream_id;
  }

  // A client that waits to be told before it sends its body (RFC 9110 10.1.1) is told at once, as on
  // HTTP/1.1; a body too large that was not announced so is refused once its data comes.
  int continue_if_expected(std::int32_t stream_id, const Stream& stream) {
    const auto* expect = stream.request.headers.find("expect");
    if (expect == nullptr || !is_100_continue(*expect)) return 0;
    const std::array fields{header(":status", "100")};
    return nghttp2_submit_headers(session_.get(), NGHTTP2_FLAG_NONE, stream_id, nullptr, fields.data(), fields.size(),
                                  nullptr) < 0
               ? NGHTTP2_ERR_CALLBACK_FAILURE
               : 0;
  }

  // Answered without a handler, as HTTP/1.1 answers a head too large; what came of the body is dropped,
  // and what the client still sends of the stream is not read (see on_frame_send).
  void answer_at_once(std::int32_t stream_id, Stream& stream, Response response) {
    stream.dispatched = true;
    stream.request.body = std::string();
    stream.body_share.release();
    release_lane(stream_id);
    stream.response = std::move(response);
    submit(stream_id, stream);
  }

  // The deadlines' timer waits for the earliest of them: armed anew only for a sooner one; when it
  // fires, the next is looked for among the streams (a few dozen at most).
  void watch_deadline(RequestDeadline::Clock::time_point at) {
    if (deadline_armed_ && at >= deadline_wait_) return;
    deadline_armed_ = true;
    deadline_wait_ = at;
    deadline_timer_.expires_at(at);
    deadline_timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
      const auto self = weak.lock();
      if (!ec && self) self->or_stop([&] { self->deadlines_passed(); });
    });
  }

  // A head not whole by its deadline holds the connection, whose next frames can only be the rest of
  // it: the connection ends. A body late at its deadline ends its stream unrun, answered 408 (as
  // Envoy does), and the connection goes on; one being dropped after its answer is told to stop.
  void deadlines_passed() {
    deadline_armed_ = false;
    if (closed_) return;
    const auto now = RequestDeadline::Clock::now();
    auto next = RequestDeadline::Clock::time_point::max();
    for (auto& [id, stream] : streams_) {
      if (stream.dispatched && !stream.discarding) continue;
      if (stream.due.at() > now) {
        next = std::min(next, stream.due.at());
      } else if (stream.discarding) {
        stream.discarding = false;
        if (stop_sending(id) != 0) {
          stop();
          return;
        }
      } else if (!stream.head_whole) {
        if (nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR) != 0) stop();
        flush();
        return;
      } else {
        answer_at_once(id, stream, Response::empty(408));
      }
    }
    if (next != RequestDeadline::Clock::time_point::max()) watch_deadline(next);
    flush();
  }

  // A session or stream gone by the time the answer comes makes the answer go nowhere. Deferred: the
  // worker that ran the handler submits the answer itself once the handler returns, waking no other.
  Responder responder(std::int32_t stream_id) {
    return [weak = weak_from_this(), stream_id](Response response) {
      auto self = weak.lock();
      if (!self) return;
      const Strand strand = self->connection_->strand;
      asio::defer(strand, [self = std::move(self), stream_id, response = std::move(response)]() mutable {
        self->or_stop([&] { self->answer(stream_id, std::move(response)); });
      });
    };
  }

  void answer(std::int32_t stream_id, Response response) {
    const auto stream = streams_.find(stream_id);
    if (stream != streams_.end() && stream->second.answer_due) {
      stream->second.answer_due = false;
      --pending_answers_;
    }
    if (closed_) return;
    // The handler is done with the body.
    release_lane(stream_id);
    if (stream != streams_.end()) {
      stream->second.response = std::move(response);
      submit(stream_id, stream->second);
    }
    if (!make_frames()) return;
    // The last answer out goes at once; while other handlers are at work, theirs may join it.
    if (pending_answers_ == 0) {
      write_pending();
    } else {
      defer_write();
    }
  }

  void received(std::int32_t stream_id, Stream& stream, std::size_t length) {
    stream.unconsumed += length;
    if (lane_ == stream_id) give_back(stream_id, stream);
  }

  void wait_for_lane(std::int32_t stream_id, Stream& stream) {
    if (lane_ == stream_id || stream.waiting) return;
    stream.waiting = true;
    waiting_.push_back(stream_id);
    grant_lane();
  }

  void grant_lane() {
    while (lane_ == 0 && !waiting_.empty()) {
      const auto stream_id = waiting_.front();
      waiting_.erase(waiting_.begin());
      const auto stream = streams_.find(stream_id);
      if (stream == streams_.end()) continue;
      stream->second.waiting = false;
      if (stream->second.dispatched) continue;
      lane_ = stream_id;
      give_back(stream_id, stream->second);
    }
  }

  void release_lane(std::int32_t stream_id) {
    if (lane_ != stream_id) return;
    lane_ = 0;
    grant_lane();
  }

  void give_back(std::int32_t stream_id, Stream& stream) {
    if (nghttp2_session_consume_stream(session_.get(), stream_id, stream.unconsumed) != 0) stop();
    stream.unconsumed = 0;
  }

  void submit(std::int32_t stream_id, Stream& stream) {
    const auto& response = stream.response;
    std::array<char, 10> status{};
    const auto status_end = std::to_chars(status.data(), status.data() + status.size(), response.status).ptr;
    const auto length = added_content_length(response);

    fields_.clear();
    fields_.push_back(header(":status", {status.data(), status_end}));
    for (const auto& field : response.headers) fields_.push_back(header(field.name, field.value));
    if (length) fields_.push_back(header("content-length", length->view()));
    if (response.headers.find("date") == nullptr) fields_.push_back(header("date", current_http_date()));
    const bool send_body = sends_body(response, stream.head_request) && response.body_size() != 0;
    nghttp2_data_provider body{};
    body.source.ptr = &stream;
    body.read_callback = response.body_source ? failing_stream<read_source> : failing_stream<read_body>;
    if (nghttp2_submit_response(session_.get(), stream_id, fields_.data(), fields_.size(),
                                send_body ? &body : nullptr) != 0 &&
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR) != 0) {
      stop();
    }
  }

  bool receive(std::string_view bytes) {
    const auto consumed =
        nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (consumed < 0) {
      stop();
      return false;
    }
    flush();
    return !closed_;
  }

  // Input is read once it is there, into the worker's buffer, which nghttp2 takes whole before the next
  // read: a connection holds no input buffer of its own.
  void read() {
    connection_->stream.async_wait_readable(continuation([self = shared_from_this()](const error_code& ec) {
      self->or_stop([&] { self->on_readable(ec); });
    }));
  }

  void on_readable(const error_code& ec) {
    if (ec) {
      end_input();
      return;
    }
    const auto input = thread_read_buffer();
    for (unsigned turn = 0; turn < kReadsPerTurn; ++turn) {
      error_code read_ec;
      const auto count = connection_->stream.read_some_now(input, read_ec);
      if (read_ec == asio::error::would_block) break;
      if (read_ec) {
        end_input();
        return;
      }
      idle_.extend();
      if (!receive({static_cast<const char*>(input.data()), count})) return;
      if (nghttp2_session_want_read(session_.get()) == 0) return;
      // The socket's readiness tells the rest: trying another read would mostly be a system call
      // that finds nothing.
      if (!connection_->stream.may_read_buffered_input()) break;
    }
    read();
  }

  // The client sends nothing more, or the connection failed. A client that ended its sending side
  // counts as gone, as on HTTP/1.1: the requests still with a handler are dropped (a queued one is not
  // run) and their streams reset, those not whole yet too, so that none ends without a word. Answers
  // already made still go out (one ended by the client's end was cut off), then the connection ends.
  // On a connection that failed, the next write fails and ends it.
  void end_input() {
    if (closed_) return;
    input_ended_ = true;
    // No read holds the session now: it holds itself until it stops. Handlers hold it only weakly.
    answering_after_end_ = shared_from_this();
    for (auto& [id, stream] : streams_) {
      stream.client.leave();
      if ((stream.answer_due || !stream.dispatched) &&
          nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL) != 0) {
        stop();
        return;
      }
    }
    flush();
  }

  // An answer is under way: its frames are still to be made or written, or a part of its body is
  // being read. One that waits for the client's window waits for nothing now.
  [[nodiscard]] bool answering() const {
    return writing_ || !pending_.empty() || nghttp2_session_want_write(session_.get()) != 0 ||
           std::any_of(streams_.begin(), streams_.end(), [](const auto& stream) { return stream.second.reading; });
  }

  // Frames are made as soon as there is something to send, also while a write is out: an answer is
  // then released on the worker that made it (freed on another, its memory cost a contended allocator
  // lock), and the frames of the answers that come meanwhile go out together in the next write.
  void flush() {
    if (make_frames()) write_pending();
    if (closed_) return;
    // A connection with no stream is idle, whatever frames (PINGs, SETTINGS) keep it from its idle
    // deadline; one that is ending is not.
    if (streams_.empty() && nghttp2_session_want_read(session_.get()) != 0) {
      connection_->mark_idle();
    } else {
      connection_->mark_busy();
    }
  }

  // Closed for a newcomer while it has no stream: GOAWAY goes after what is still to be written, then
  // the connection ends.
  void go_away_idle() {
    if (closed_ || !streams_.empty()) return;
    if (nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR) != 0) {
      stop();
      return;
    }
    flush();
  }

  // False when the session failed, and is stopped.
  bool make_frames() {
    if (closed_) return false;
    while (pending_.size() < kWriteBatch) {
      const std::uint8_t* data = nullptr;
      const auto length = nghttp2_session_mem_send(session_.get(), &data);
      if (length < 0) {
        stop();
        return false;
      }
      if (length == 0) break;
      memory_.note_frame(data);
      pending_.append(view(data, static_cast<std::size_t>(length)));
    }
    return true;
  }

  void write_pending() {
    if (writing_) return;
    if (pending_.empty()) {
      if ((nghttp2_session_want_read(session_.get()) == 0 && nghttp2_session_want_write(session_.get()) == 0) ||
          (input_ended_ && !answering())) {
        stop();
      }
      return;
    }
    output_.swap(pending_);
    pending_.clear();
    writing_ = true;
    // Every part the socket takes is progress: a client reading a large body slowly is not idle.
    asio::async_write(connection_->stream, asio::buffer(output_),
                      [this](const error_code& ec, std::size_t) -> std::size_t {
                        idle_.extend();
                        return ec ? 0 : kWriteBatch;
                      },
                      continuation([self = shared_from_this()](const error_code& ec, std::size_t) {
                        self->writing_ = false;
                        if (ec) {
                          self->stop();
                          return;
                        }
                        self->idle_.extend();
                        self->or_stop([&] { self->flush(); });
                        if (!self->writing_) self->release_write_buffers();
                      }));
  }

  // A connection with nothing to write holds no write buffers.
  void release_write_buffers() {
    output_ = std::string();
    if (pending_.empty()) pending_ = std::string();
  }

  // Behind the answers already queued on the strand, which then go out in the same write: with 8
  // streams a connection, a write (and a wake-up of the peer) every 7 to 8 answers instead of every 2.
  void defer_write() {
    if (write_deferred_) return;
    write_deferred_ = true;
    asio::defer(connection_->strand, [self = shared_from_this()] {
      self->write_deferred_ = false;
      if (!self->closed_) self->or_stop([&] { self->write_pending(); });
    });
  }

  void stop() {
    closed_ = true;
    for (auto& [id, stream] : streams_) stream.client.leave();
    connection_->close();
    // Let go once the work under way has returned, not under it.
    if (answering_after_end_) asio::post(connection_->strand, [self = std::move(answering_after_end_)] {});
  }

  // Work on the strand that throws (out of memory, say) ends the connection: the session's state may
  // be half changed.
  template <typename Work>
  void or_stop(Work&& work) noexcept {
    try {
      work();
    } catch (...) {
      stop();
    }
  }

  std::shared_ptr<TlsConnection> connection_;
  ServicePtr service_;
  BodyBudget& budget_;
  // Declared before the session, which may still refer to them while it is freed.
  std::unordered_map<std::int32_t, Stream> streams_;  // nodes stay put: nghttp2 holds pointers to them
  Nghttp2Memory memory_;
  SessionPtr session_;
  std::string output_;   // being written
  std::string pending_;  // frames for the next write
  std::vector<nghttp2_nv> fields_;
  // The stream that may send a body larger than its first window: its window is given back as its data
  // arrives, until its handler is done with the body. 0 when free.
  // A stream waiting for it gets no more window even while the holder sends nothing, on purpose. The
  // holder's window is open, so the client can always go on with it: one that sends what its windows
  // allow (as HTTP/2 libraries do) never waits, and only one that holds back the holder's body until
  // another's is through waits, until the idle deadline. Lending the lane while the holder is idle would
  // undo the bound: every stream that had it keeps its part of a body, up to one of the largest size
  // each, and an idle holder may go on at any time.
  std::int32_t lane_ = 0;
  // Streams that wait for the lane, first come first served: a few at most, and a vector holds no memory
  // while empty where a deque holds two blocks.
  std::vector<std::int32_t> waiting_;
  std::size_t pending_answers_ = 0;  // handlers still running
  std::int32_t ending_after_ = 0;    // the stream whose answer ends the connection; 0 when none
  TokenBucket resets_{kResetBurst, kResetsPerSecond};  // RST_STREAM frames the client may still send
  bool writing_ = false;
  bool write_deferred_ = false;
  bool input_ended_ = false;
  std::shared_ptr<Session> answering_after_end_;  // while the input has ended and the session not stopped
  bool closed_ = false;
  IdleDeadline<Session> idle_{connection_->timer};
  // Of the streams' heads and bodies still to come (Stream::due).
  StrandTimer deadline_timer_{connection_->strand};
  RequestDeadline::Clock::time_point deadline_wait_;
  bool deadline_armed_ = false;
};

}  // namespace

void serve_http2(std::shared_ptr<TlsConnection> connection, std::string_view received, ServicePtr service,
                 BodyBudget& budget) {
  std::make_shared<Session>(std::move(connection), std::move(service), budget)->start(received);
}

}  // namespace ostrel::http
