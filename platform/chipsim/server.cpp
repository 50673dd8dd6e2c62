#include "platform/chipsim/server.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/chipsim/channel_server.hpp"
#include "platform/chipsim/descriptor.hpp"
#include "platform/chipsim/protocol.hpp"

namespace platform::chipsim {
namespace {

using Clock = std::chrono::steady_clock;

// How long accepting pauses after the process ran out of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptPause{100};

// One client's connection: what it has sent and not yet been answered, what is still to go back.
struct Connection {
  Descriptor fd;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  std::size_t sent = 0;  // of output
  Clock::time_point last_activity;
};

void append(std::vector<std::uint8_t>& out, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + length);
}

void append_reply(std::vector<std::uint8_t>& out, std::int32_t error, const void* body, std::size_t length) {
  const ReplyHeader header{.error = error, .length = static_cast<std::uint32_t>(length)};
  append(out, &header, sizeof header);
  append(out, body, length);
}

enum class Answered { all, broken, channel_asked };

// Answers the whole requests at the front of the input; broken when the input breaks the protocol. A
// channel is given only to a connection whose answers have all gone and that sent nothing after asking:
// it stops there, the request taken (channel_asked); otherwise it is refused.
Answered answer_requests(Connection& connection, Simulator& simulator) {
  std::size_t at = 0;
  const std::vector<std::uint8_t>& input = connection.input;
  while (input.size() - at >= sizeof(RequestHeader)) {
    RequestHeader header;
    std::memcpy(&header, input.data() + at, sizeof header);
    if (header.magic != kMagic || header.length > kMaxFrameBody) return Answered::broken;
    if (input.size() - at - sizeof header < header.length) break;
    const auto body_begin = input.begin() + static_cast<std::ptrdiff_t>(at + sizeof header);
    std::vector<std::uint8_t> body(body_begin, body_begin + header.length);
    at += sizeof header + header.length;
    if (header.kind == RequestKind::control) {
      const std::string text =
          simulator.control(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
      append_reply(connection.output, 0, text.data(), text.size());
    } else if (header.kind == RequestKind::set || header.kind == RequestKind::get) {
      const auto direction = header.kind == RequestKind::set ? rtrpc::Direction::set : rtrpc::Direction::get;
      const Reply reply = simulator.handle(direction, header.command, std::move(body));
      append_reply(connection.output, reply.error, reply.record.data(), reply.record.size());
    } else if (header.kind == RequestKind::channel && header.length == 0) {
      if (at == input.size() && connection.output.empty()) {
        connection.input.clear();
        return Answered::channel_asked;
      }
      append_reply(connection.output, EBUSY, nullptr, 0);
    } else {
      return Answered::broken;
    }
  }
  connection.input.erase(connection.input.begin(), connection.input.begin() + static_cast<std::ptrdiff_t>(at));
  return Answered::all;
}

enum class Progress { open, closed };

// Reads what the client has sent; closed at its end of the stream or an error.
Progress receive(Connection& connection) {
  std::array<std::uint8_t, 64 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(connection.fd.get(), buffer.data(), buffer.size());
    if (got > 0) {
      append(connection.input, buffer.data(), static_cast<std::size_t>(got));
      if (static_cast<std::size_t>(got) < buffer.size()) return Progress::open;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return Progress::open;
    return Progress::closed;
  }
}

// Sends what the socket takes of the answers; closed on an error.
Progress send_answers(Connection& connection) {
  while (connection.sent < connection.output.size()) {
    const ssize_t written = ::send(connection.fd.get(), connection.output.data() + connection.sent,
                                   connection.output.size() - connection.sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) return Progress::open;
    if (written <= 0) return Progress::closed;
    connection.sent += static_cast<std::size_t>(written);
  }
  connection.output.clear();
  connection.sent = 0;
  return Progress::open;
}

// One of run()'s threads: the connections it has accepted, and the epoll set that watches them and the
// listener. The threads count their connections together, against the cap, and the channels' threads
// too: each holds the place of the connection it came on. `freed` (edge-triggered, never read) tells
// every loop that a channel has ended.
class Loop {
 public:
  Loop(int listener, int wake, int freed, ServerLimits limits, std::atomic<std::size_t>& connected,
       ChannelThreads& channels)
      : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
        listener_(listener),
        freed_(freed),
        limits_(limits),
        connected_(connected),
        channels_(channels) {
    if (epoll_.get() < 0) return;
    watch(wake, EPOLLIN);
    watch(freed_, EPOLLIN | EPOLLET);
    watch(listener_, EPOLLIN);
  }

  tl::expected<void, std::string> run(Simulator& simulator, int wake) {
    if (epoll_.get() < 0) return tl::unexpected(fmt::format("epoll: {}", std::strerror(errno)));
    std::array<epoll_event, 64> events;
    for (;;) {
      const int ready = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), wait_ms());
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return tl::unexpected(fmt::format("epoll_wait: {}", std::strerror(errno)));
      if (accept_again_at_ && Clock::now() >= *accept_again_at_) set_accepting(true);
      for (int i = 0; i < ready; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wake) return {};
        if (fd == freed_) {
          set_accepting(true);
          continue;
        }
        if (fd == listener_) {
          if (auto accepted = accept_clients(); !accepted) return accepted;
          continue;
        }
        serve(fd, simulator);
      }
      drop_idle();
    }
  }

 private:
  void watch(int fd, std::uint32_t events, int operation = EPOLL_CTL_ADD) const {
    epoll_event event{.events = events, .data = {.fd = fd}};
    ::epoll_ctl(epoll_.get(), operation, fd, &event);
  }

  tl::expected<void, std::string> accept_clients() {
    // A place under the cap is taken before the accept, so that the threads together keep to it.
    while (connected_.fetch_add(1) < limits_.max_connections) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        connected_.fetch_sub(1);
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Another thread took the client.
        if (errno == EAGAIN) return {};
        // Out of descriptors or memory for now: the client waits in the listen queue, taken when a
        // connection has gone or after a pause, whichever comes first.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          accept_again_at_ = Clock::now() + kAcceptPause;
          set_accepting(false);
          return {};
        }
        return tl::unexpected(fmt::format("accept: {}", std::strerror(errno)));
      }
      connections_.emplace(fd, Connection{.fd = Descriptor(fd), .last_activity = Clock::now()});
      watch(fd, EPOLLIN);
    }
    connected_.fetch_sub(1);
    // Full: further clients wait in the listen queue until a connection of this thread has gone (or of
    // another, which then takes them).
    set_accepting(false);
    return {};
  }

  void set_accepting(bool accepting) {
    if (accepting) accept_again_at_.reset();
    if (accepting == accepting_) return;
    accepting_ = accepting;
    watch(listener_, accepting ? std::uint32_t{EPOLLIN} : 0U, EPOLL_CTL_MOD);
  }

  // Reads the client's requests, answers them and sends the answers; a client that has not taken its
  // answers sends nothing more until it has.
  void serve(int fd, Simulator& simulator) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    Connection& connection = found->second;
    const bool was_sending = !connection.output.empty();
    if (send_answers(connection) == Progress::closed) return close(found);
    if (connection.output.empty()) {
      if (receive(connection) == Progress::closed) return close(found);
      const Answered answered = answer_requests(connection, simulator);
      if (answered == Answered::broken) return close(found);
      if (answered == Answered::channel_asked && hand_over(found)) return;
      if (send_answers(connection) == Progress::closed) return close(found);
    }
    connection.last_activity = Clock::now();
    const bool sending = !connection.output.empty();
    if (sending != was_sending) watch(fd, sending ? std::uint32_t{EPOLLOUT} : std::uint32_t{EPOLLIN}, EPOLL_CTL_MOD);
  }

  // The connection to a channel's thread, with its place under the cap; false when it stays here, the
  // refusal to be sent.
  bool hand_over(std::map<int, Connection>::iterator connection) {
    const int fd = connection->first;
    watch(fd, 0, EPOLL_CTL_DEL);
    int error = 0;
    switch (channels_.open(fd, error)) {
      case Handover::done:
        connection->second.fd.release();
        connections_.erase(connection);
        return true;
      case Handover::broken:
        close(connection);
        return true;
      case Handover::refused:
        break;
    }
    watch(fd, EPOLLIN);
    append_reply(connection->second.output, error, nullptr, 0);
    return false;
  }

  void close(std::map<int, Connection>::iterator connection) {
    connections_.erase(connection);
    connected_.fetch_sub(1);
    set_accepting(true);
  }

  // Until the first connection falls idle or accepting is to be tried again; -1 (no limit) without either.
  [[nodiscard]] int wait_ms() const {
    if (connections_.empty() && !accept_again_at_) return -1;
    Clock::time_point until = accept_again_at_.value_or(Clock::time_point::max());
    for (const auto& [fd, connection] : connections_) {
      until = std::min(until, connection.last_activity + limits_.idle_timeout);
    }
    const auto left = until - Clock::now();
    // Rounded up, so that the connection is idle when the wait ends.
    return static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  }

  void drop_idle() {
    const Clock::time_point now = Clock::now();
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (now - it->second.last_activity >= limits_.idle_timeout) {
        close(it++);
      } else {
        ++it;
      }
    }
  }

  Descriptor epoll_;
  const int listener_;
  const int freed_;
  const ServerLimits limits_;
  std::atomic<std::size_t>& connected_;
  ChannelThreads& channels_;
  bool accepting_ = true;
  std::optional<Clock::time_point> accept_again_at_;
  std::map<int, Connection> connections_;
};

}  // namespace

tl::expected<std::unique_ptr<Server>, std::string> Server::listen(const std::string& socket_path,
                                                                   ServerLimits limits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return tl::unexpected("socket path too long: " + socket_path);
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return tl::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return tl::unexpected(fmt::format("eventfd: {}", std::strerror(errno)));
  ::unlink(socket_path.c_str());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 128) != 0) {
    return tl::unexpected(fmt::format("cannot listen on {}: {}", socket_path, std::strerror(errno)));
  }
  return std::unique_ptr<Server>(new Server(listener.release(), wake.release(), limits));
}

Server::~Server() {
  ::close(listener_);
  ::close(wake_);
}

tl::expected<void, std::string> Server::run(Simulator& simulator) {
  std::atomic<std::size_t> connected = 0;
  const Descriptor freed(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (freed.get() < 0) return tl::unexpected(fmt::format("eventfd: {}", std::strerror(errno)));
  // Declared after what its threads use: it waits for them at the end.
  ChannelThreads channels(simulator, wake_, limits_.idle_timeout, [&] {
    connected.fetch_sub(1);
    const std::uint64_t one = 1;
    static_cast<void>(::write(freed.get(), &one, sizeof one));
  });
  std::vector<tl::expected<void, std::string>> results(std::max<std::size_t>(1, limits_.threads));
  std::vector<std::thread> threads;
  const auto serve = [&](std::size_t n) {
    results[n] = Loop(listener_, wake_, freed.get(), limits_, connected, channels).run(simulator, wake_);
    // One thread's error ends them all.
    if (!results[n]) stop();
  };
  for (std::size_t n = 1; n < results.size(); ++n) {
    try {
      threads.emplace_back(serve, n);
    } catch (const std::system_error&) {
      break;  // the threads there are serve
    }
  }
  serve(0);
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) {
    if (!result) return result;
  }
  return {};
}

void Server::stop() {
  const std::uint64_t one = 1;
  // The counter stays set: a run() that starts after stop() returns at once too.
  static_cast<void>(::write(wake_, &one, sizeof one));
}

}  // namespace platform::chipsim
