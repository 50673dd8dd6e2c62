#include "configuring/native/lldpctl.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "file_descriptor.hpp"
#include "logging.hpp"
#include "os_error.hpp"
#include "utf8.hpp"

namespace ostrel::configuring::native::lldp {
namespace {

// The library logs with syslog severities.
logging::Level level_of(int severity) {
  if (severity <= LOG_ERR) return logging::Level::Error;
  if (severity == LOG_WARNING) return logging::Level::Warn;
  if (severity <= LOG_INFO) return logging::Level::Info;
  return logging::Level::Debug;
}

// Otherwise the library writes its lines to standard error, outside the log and its filter.
void log_library_line(int severity, const char* message) {
  const logging::Level level = level_of(severity);
  if (!logging::enabled(level, library_log_target)) return;
  logging::event(level, library_log_target, utf8::to_lossy(message != nullptr ? message : ""));
}

std::once_flag library_log_routed;

constexpr std::string_view log_target = "ostrel::configuring::native::lldp";

using Clock = std::chrono::steady_clock;

}  // namespace

// The library's own transport blocks without a bound: a hung or stopped lldpd would hold the request,
// and the change lock with it, for as long as it does not answer. This one waits for the socket only
// until the request's deadline.
struct Transport {
  OperationDeadline operation;
  FileDescriptor socket{-1};  // connected at the first request
  Clock::time_point deadline{};  // of the request under way: its own bound or its operation's end
  bool failed = false;  // a request that lldpd did not answer in time: no later one is sent
};

namespace {

// As the library does, with its complaint in its log.
bool connect_to_daemon(Transport& transport) {
  const char* const path = lldpctl_get_default_transport();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.valid() && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    transport.socket = std::move(socket);
    return true;
  }
  log_library_line(LOG_WARNING, fmt::format("unable to connect to socket {}: {}", path, os_error_text(errno)).c_str());
  return false;
}

std::string seconds_text(std::chrono::milliseconds duration) {
  return fmt::format("{:g} s", std::chrono::duration<double>(duration).count());
}

void log_deadline_reached(const Transport& transport) {
  const std::string text = transport.deadline < transport.operation.at()
                               ? fmt::format("lldpd did not answer within {}", seconds_text(request_bound))
                               : fmt::format("the operation on lldpd did not end within {}",
                                             seconds_text(transport.operation.bound()));
  logging::event(logging::Level::Warn, log_target, text);
}

// Whether the socket is ready for `events` before the request's deadline.
bool ready_in_time(Transport& transport, short events) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(transport.deadline - Clock::now());
    if (left.count() <= 0) {
      log_deadline_reached(transport);
      return false;
    }
    pollfd watched{transport.socket.get(), events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// The answer still to come would only meet a connection in an unknown state: it is dropped.
ssize_t failed(Transport& transport) {
  transport.failed = true;
  transport.socket = FileDescriptor(-1);
  return LLDPCTL_ERR_CALLBACK_FAILURE;
}

// Each request starts with its sending, and sends all of it: the library takes a short send as the end.
ssize_t send_request(lldpctl_conn_t*, const std::uint8_t* data, std::size_t length, void* user_data) {
  Transport& transport = *static_cast<Transport*>(user_data);
  if (transport.failed) return LLDPCTL_ERR_CALLBACK_FAILURE;
  const auto now = Clock::now();
  transport.deadline = std::min(now + request_bound, transport.operation.at());
  if (now >= transport.deadline) {
    log_deadline_reached(transport);
    return failed(transport);
  }
  if (!transport.socket.valid() && !connect_to_daemon(transport)) return LLDPCTL_ERR_CANNOT_CONNECT;
  std::size_t sent = 0;
  while (sent < length) {
    const ssize_t written = ::send(transport.socket.get(), data + sent, length - sent, MSG_NOSIGNAL);
    if (written > 0) {
      sent += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN && ready_in_time(transport, POLLOUT)) {
      continue;
    } else {
      return failed(transport);
    }
  }
  return static_cast<ssize_t>(sent);
}

// What has come of the answer, up to `length` bytes; 0 at the end of the stream.
ssize_t receive_answer(lldpctl_conn_t*, const std::uint8_t* data, std::size_t length, void* user_data) {
  Transport& transport = *static_cast<Transport*>(user_data);
  if (transport.failed || !transport.socket.valid()) return LLDPCTL_ERR_CALLBACK_FAILURE;
  while (true) {
    const ssize_t got = ::recv(transport.socket.get(), const_cast<std::uint8_t*>(data), length, 0);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && ready_in_time(transport, POLLIN)) continue;
    return failed(transport);
  }
}

}  // namespace

Atom Atom::object(lldpctl_key_t key) const { return Atom(atom_ ? lldpctl_atom_get(get(), key) : nullptr); }

Atom Atom::local_port() const { return Atom(atom_ ? lldpctl_get_port(get()) : nullptr); }

bool Atom::set_int(lldpctl_key_t key, long value) const {
  return atom_ && lldpctl_atom_set_int(get(), key, value) != nullptr;
}

Atom Atom::first() const {
  lldpctl_atom_iter_t* at = atom_ ? lldpctl_atom_iter(get()) : nullptr;
  return Atom(at != nullptr ? lldpctl_atom_iter_value(get(), at) : nullptr);
}

tl::expected<long, NativeLLDPError> get_int(const Atom& atom, lldpctl_key_t key) {
  if (!atom) return tl::unexpected(NativeLLDPError::GetStateFailed{});
  const long value = lldpctl_atom_get_int(atom.get(), key);
  if (lldpctl_last_error(lldpctl_atom_get_connection(atom.get())) != LLDPCTL_NO_ERROR) {
    return tl::unexpected(NativeLLDPError::GetStateFailed{});
  }
  return value;
}

tl::expected<std::string, NativeLLDPError> get_str(const Atom& atom, lldpctl_key_t key) {
  const char* text = atom ? lldpctl_atom_get_str(atom.get(), key) : nullptr;
  if (text == nullptr) return tl::unexpected(NativeLLDPError::ParseOutputFailed{"Null string"});
  return utf8::to_lossy(text);
}

Connection::Connection(std::unique_ptr<Transport> transport, lldpctl_conn_t* connection)
    : transport_(std::move(transport)), connection_(connection) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

bool Connection::lost() const { return transport_->failed; }

std::optional<Connection> Connection::open(const OperationDeadline& operation) {
  std::call_once(library_log_routed, [] { lldpctl_log_callback(log_library_line); });
  auto transport = std::make_unique<Transport>(Transport{.operation = operation});
  lldpctl_conn_t* connection = lldpctl_new(send_request, receive_answer, transport.get());
  if (connection == nullptr) return std::nullopt;
  return Connection(std::move(transport), connection);
}

}  // namespace ostrel::configuring::native::lldp
