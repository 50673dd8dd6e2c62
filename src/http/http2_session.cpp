#include "http/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include <boost/asio/defer.hpp>
#include <boost/asio/write.hpp>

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
// A stream the client resets frees its slot while its handler is still queued or running: without this
// bound a client could queue handlers without end by opening and resetting streams.
constexpr std::size_t kMaxHandlersInFlight = kMaxConcurrentStreams;
constexpr std::uint32_t kMaxHeaderListSize = 64 * 1024;
constexpr std::size_t kReadSize = 16 * 1024;
// Frames are gathered up to this size before one write.
constexpr std::size_t kWriteBatch = 64 * 1024;

struct SessionDeleter {
  void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* callbacks) const { nghttp2_session_callbacks_del(callbacks); }
};
struct OptionDeleter {
  void operator()(nghttp2_option* option) const { nghttp2_option_del(option); }
};
using SessionPtr = std::unique_ptr<nghttp2_session, SessionDeleter>;
using OptionPtr = std::unique_ptr<nghttp2_option, OptionDeleter>;
using CallbacksPtr = std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter>;

std::string_view view(const std::uint8_t* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

nghttp2_nv header(std::string_view name, std::string_view value) {
  // nghttp2 copies names and values while submitting (no NO_COPY flags).
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

// One request stream, from its first HEADERS frame until nghttp2 closes it.
struct Stream {
  Request request;
  std::string scheme;
  std::string authority;
  std::string target;
  std::size_t header_bytes = 0;
  std::size_t unconsumed = 0;  // body bytes received whose stream window is not given back yet
  bool waiting = false;        // queued for the upload lane
  bool dispatched = false;
  bool head_request = false;
  Response response;
  std::size_t body_sent = 0;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<TlsConnection> connection, ServicePtr service)
      : connection_(std::move(connection)), service_(std::move(service)) {}

  void start(std::string_view received) {
    if (!open()) return;
    idle_.watch(shared_from_this());
    if (receive(received)) read();
  }

  // Handlers still have requests of the connection: the deadline waits for their answers.
  [[nodiscard]] bool busy() const { return pending_answers_ != 0; }
  void expire() { stop(); }

 private:
  bool open() {
    nghttp2_session_callbacks* raw_callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&raw_callbacks) != 0) return false;
    const CallbacksPtr callbacks(raw_callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), on_frame_recv);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks.get(), on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), on_stream_close);

    nghttp2_option* raw_option = nullptr;
    if (nghttp2_option_new(&raw_option) != 0) return false;
    const OptionPtr option(raw_option);
    // Stream windows are given back as the upload lane allows, not as soon as data arrives.
    nghttp2_option_set_no_auto_window_update(option.get(), 1);

    nghttp2_session* raw_session = nullptr;
    if (nghttp2_session_server_new2(&raw_session, callbacks.get(), this, option.get()) != 0) return false;
    session_.reset(raw_session);

    const std::array<nghttp2_settings_entry, 3> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderListSize},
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
    auto& stream = of(user_data).streams_[frame->hd.stream_id];
    nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, &stream);
    return 0;
  }

  static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t /*flags*/, void* /*user_data*/) {
    // Trailers are not kept.
    if (!is_request_headers(frame)) return 0;
    auto* stream = stream_of(session, frame->hd.stream_id);
    if (stream == nullptr) return 0;
    // Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts; beyond it the stream is reset.
    stream->header_bytes += name_length + value_length + 32;
    if (stream->header_bytes > kMaxHeaderListSize) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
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

  static int on_data_chunk(nghttp2_session* session, std::uint8_t /*flags*/, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t length, void* user_data) {
    // Stream windows alone bound what the connection holds: the connection's window goes back at once.
    if (nghttp2_session_consume_connection(session, length) != 0) return NGHTTP2_ERR_CALLBACK_FAILURE;
    auto* stream = stream_of(session, stream_id);
    // The window of a stream answered early stays closed: the stream is reset once its answer is out.
    if (stream == nullptr || stream->dispatched) return 0;
    auto& request = stream->request;
    if (request.body.size() + length > max_body_size) {
      // Answered at once; the rest of the body is not waited for.
      request.body_state = BodyState::TooLarge;
      request.body = std::string();
      of(user_data).dispatch(stream_id, *stream);
      return 0;
    }
    request.body.append(view(data, length));
    of(user_data).received(stream_id, *stream, length);
    return 0;
  }

  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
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
    if (!ends_request) return 0;
    auto* stream = stream_of(session, frame->hd.stream_id);
    if (stream != nullptr && !stream->dispatched) of(user_data).dispatch(frame->hd.stream_id, *stream);
    return 0;
  }

  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* /*user_data*/) {
    const bool ends_answer = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                             (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    // Answered while the client still sends (a body over the limit): tell it to stop.
    if (ends_answer && nghttp2_session_get_stream_remote_close(session, frame->hd.stream_id) == 0) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session* /*session*/, std::int32_t stream_id, std::uint32_t /*error_code*/,
                             void* user_data) {
    auto& self = of(user_data);
    const auto stream = self.streams_.find(stream_id);
    if (stream == self.streams_.end()) return 0;
    const bool handed_over = stream->second.dispatched;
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

  // The handler runs on whichever worker is free; only its answer comes back to the strand. Deferred
  // rather than posted: the handlers of the streams that one read completes are queued together once
  // the read's handler returns, and idle workers are woken one by one while some remain queued, where
  // a post woke one per stream (with 8 streams a connection, a fifth less processor time a request).
  void dispatch(std::int32_t stream_id, Stream& stream) {
    stream.dispatched = true;
    if (pending_answers_ >= kMaxHandlersInFlight) {
      refuse(stream_id, stream);
      return;
    }
    stream.head_request = stream.request.method == "HEAD";
    auto& request = stream.request;
    if (stream.authority.empty()) {
      request.set_target(stream.target, stream.target);
    } else {
      request.set_target(stream.target, stream.scheme + "://" + stream.authority + stream.target);
    }
    ++pending_answers_;
    asio::defer(connection_->strand.get_inner_executor(),
                [service = service_, request = std::move(request), respond = responder(stream_id)]() mutable {
                  call_answering_throws(*service, std::move(request), std::move(respond));
                });
  }

  // The client may retry a refused stream: nothing of it was processed.
  void refuse(std::int32_t stream_id, Stream& stream) {
    stream.request.body = std::string();
    release_lane(stream_id);
    if (nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_REFUSED_STREAM) != 0) stop();
  }

  // A session or stream gone by the time the answer comes makes the answer go nowhere. Deferred: the
  // worker that ran the handler submits the answer itself once the handler returns, waking no other.
  Responder responder(std::int32_t stream_id) {
    return [weak = weak_from_this(), stream_id](Response response) {
      auto self = weak.lock();
      if (!self) return;
      const Strand strand = self->connection_->strand;
      asio::defer(strand, [self = std::move(self), stream_id, response = std::move(response)]() mutable {
        self->answer(stream_id, std::move(response));
      });
    };
  }

  void answer(std::int32_t stream_id, Response response) {
    --pending_answers_;
    if (closed_) return;
    // The handler is done with the body.
    release_lane(stream_id);
    const auto stream = streams_.find(stream_id);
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
      waiting_.pop_front();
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
    const bool send_body = sends_body(response, stream.head_request) && !response.body.empty();
    nghttp2_data_provider body{};
    body.source.ptr = &stream;
    body.read_callback = read_body;
    if (nghttp2_submit_response(session_.get(), stream_id, fields_.data(), fields_.size(),
                                send_body ? &body : nullptr) != 0) {
      nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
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

  void read() {
    connection_->stream.async_read_some(
        asio::buffer(input_), continuation([self = shared_from_this()](const error_code& ec, std::size_t count) {
          self->on_read(ec, count);
        }));
  }

  void on_read(const error_code& ec, std::size_t count) {
    if (ec) {
      stop();
      return;
    }
    idle_.extend();
    if (!receive({input_.data(), count})) return;
    if (nghttp2_session_want_read(session_.get()) != 0) read();
  }

  // Frames are made as soon as there is something to send, also while a write is out: an answer is
  // then released on the worker that made it (freed on another, its memory cost a contended allocator
  // lock), and the frames of the answers that come meanwhile go out together in the next write.
  void flush() {
    if (make_frames()) write_pending();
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
      pending_.append(view(data, static_cast<std::size_t>(length)));
    }
    return true;
  }

  void write_pending() {
    if (writing_) return;
    if (pending_.empty()) {
      if (nghttp2_session_want_read(session_.get()) == 0 && nghttp2_session_want_write(session_.get()) == 0) stop();
      return;
    }
    output_.swap(pending_);
    pending_.clear();
    writing_ = true;
    asio::async_write(connection_->stream, asio::buffer(output_),
                      continuation([self = shared_from_this()](const error_code& ec, std::size_t) {
                        self->writing_ = false;
                        if (ec) {
                          self->stop();
                          return;
                        }
                        self->idle_.extend();
                        self->flush();
                      }));
  }

  // Behind the answers already queued on the strand, which then go out in the same write: with 8
  // streams a connection, a write (and a wake-up of the peer) every 7 to 8 answers instead of every 2.
  void defer_write() {
    if (write_deferred_) return;
    write_deferred_ = true;
    asio::defer(connection_->strand, [self = shared_from_this()] {
      self->write_deferred_ = false;
      if (!self->closed_) self->write_pending();
    });
  }

  void stop() {
    closed_ = true;
    connection_->close();
  }

  std::shared_ptr<TlsConnection> connection_;
  ServicePtr service_;
  // Declared before the session, which may still refer to them while it is freed.
  std::unordered_map<std::int32_t, Stream> streams_;  // nodes stay put: nghttp2 holds pointers to them
  SessionPtr session_;
  std::array<char, kReadSize> input_{};
  std::string output_;   // being written
  std::string pending_;  // frames for the next write
  std::vector<nghttp2_nv> fields_;
  // The stream that may send a body larger than its first window: its window is given back as its data
  // arrives, until its handler is done with the body. 0 when free.
  std::int32_t lane_ = 0;
  std::deque<std::int32_t> waiting_;  // streams that wait for the lane, first come first served
  std::size_t pending_answers_ = 0;  // handlers still running
  bool writing_ = false;
  bool write_deferred_ = false;
  bool closed_ = false;
  IdleDeadline idle_{connection_->timer};
};

}  // namespace

void serve_http2(std::shared_ptr<TlsConnection> connection, std::string_view received, ServicePtr service) {
  std::make_shared<Session>(std::move(connection), std::move(service))->start(received);
}

}  // namespace ostrel::http
