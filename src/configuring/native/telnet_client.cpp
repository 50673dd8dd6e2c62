/*
 * Carries a telnet exchange over a non-blocking TCP socket, with libtelnet as the parser in
 * between. Opening a client ties a parser to a heap-held Connection; reading feeds received bytes
 * to that parser, whose callback queues events that are then handed out one at a time. Sending
 * also passes through the parser, which calls back with the encoded bytes for the socket. The
 * callback cannot return a result, so a failed send travels through a shared error field that each
 * sending call clears first and checks afterwards.
 */
#include "configuring/native/telnet_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <libtelnet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "file_descriptor.hpp"

namespace ostrel::configuring::native::telnet {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A write that the socket does not take within this time fails.
constexpr milliseconds kSendTimeout{1000};

// In proxy mode libtelnet consults no option table; it still wants one, ended by -1.
constexpr telnet_telopt_t kNoOptions[] = {{-1, 0, 0}};

struct FreeParser {
  void operator()(telnet_t* parser) const { telnet_free(parser); }
};

// Whether the socket became ready for `events` before the deadline; the error is an errno.
tl::expected<bool, int> wait_until(int fd, short events, steady_clock::time_point deadline) {
  while (true) {
    // Rounding up keeps a remainder such as 0.4 ms from becoming 0 and ending the wait early. The
    // lower bound of 0 matters because poll takes a negative timeout as no limit; with 0 it still
    // checks the socket once.
    const auto left = std::max(milliseconds{0}, std::chrono::ceil<milliseconds>(deadline - steady_clock::now()));
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    // poll also reports errors and hang-ups here, so true means that the next socket call will not
    // block, not that it will succeed.
    if (ready > 0) return true;
    if (ready == 0) return false;
    // An interrupted wait starts again with the time that is left, since the deadline is fixed.
    if (errno != EINTR) return tl::unexpected(errno);
  }
}

// Sends every byte; 0 or the errno of the failure.
int send_all(int fd, std::string_view bytes) {
  // One deadline covers the whole call, so a peer that takes a few bytes at a time does not renew
  // it. It is consulted only when the socket is full.
  const auto deadline = steady_clock::now() + kSendTimeout;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that could
    // end the process.
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    const auto writable = wait_until(fd, POLLOUT, deadline);
    if (!writable) return writable.error();
    if (!*writable) return ETIMEDOUT;
  }
  return 0;
}

}  // namespace

// The parser keeps a raw pointer to this object as its user data, so the object must stay at one
// address. Client holds it through a unique_ptr, and moving a Client moves only that pointer.
struct Client::Connection {
  FileDescriptor socket;
  std::vector<char> buffer;
  std::unique_ptr<telnet_t, FreeParser> parser;
  // One chunk from the socket can yield several events; those not yet handed out wait here in
  // order of arrival.
  std::deque<Event> pending;
  // The errno of the first failed send of the current operation.
  int send_error = 0;

  Connection(FileDescriptor connected, std::size_t buffer_size)
      : socket(std::move(connected)), buffer(std::max<std::size_t>(buffer_size, 1)) {}

  static void on_event(telnet_t*, telnet_event_t* event, void* user_data) {
    static_cast<Connection*>(user_data)->handle(*event);
  }

  void handle(const telnet_event_t& event) {
    switch (event.type) {
      case TELNET_EV_DATA:
        // The event's bytes belong to the parser or the receive buffer and last only for the
        // callback, hence the copy.
        pending.push_back(Data{std::string(event.data.buffer, event.data.size)});
        break;
      case TELNET_EV_SEND:
        // libtelnet may split one write into several send events, for instance around a byte 255.
        // After a failure the later pieces are dropped, so nothing is sent behind a gap.
        if (send_error == 0) send_error = send_all(socket.get(), std::string_view(event.data.buffer, event.data.size));
        break;
      case TELNET_EV_IAC:
        pending.push_back(UnrecognisedCommand{event.iac.cmd});
        break;
      case TELNET_EV_WILL:
        pending.push_back(Negotiation{Verb::Will, event.neg.telopt});
        break;
      case TELNET_EV_WONT:
        pending.push_back(Negotiation{Verb::Wont, event.neg.telopt});
        break;
      case TELNET_EV_DO:
        pending.push_back(Negotiation{Verb::Do, event.neg.telopt});
        break;
      case TELNET_EV_DONT:
        pending.push_back(Negotiation{Verb::Dont, event.neg.telopt});
        break;
      case TELNET_EV_SUBNEGOTIATION:
        pending.push_back(Subnegotiation{event.sub.telopt, std::string(event.sub.buffer, event.sub.size)});
        break;
      case TELNET_EV_ERROR:
        pending.push_back(ClientError{event.error.msg});
        break;
      default:
        // Warnings are recovered by the parser itself; the parsed forms of some subnegotiations (ZMP,
        // TTYPE, ...) repeat the subnegotiation event.
        break;
    }
  }
};

// These members are defined here because the unique_ptr can destroy a Connection only where that
// type is complete. A moved-from client holds no connection and must not be read from or written
// to.
Client::Client(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

tl::expected<Client, int> Client::connect(const Endpoint& service, std::size_t buffer_size, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return tl::unexpected(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(service.port);
  // The address bytes are copied in the order they are stored; the port is a number and needs
  // htons.
  std::memcpy(&address.sin_addr, service.address.data(), service.address.size());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // A non-blocking connect goes on in the background; its outcome is the socket's error.
    if (errno != EINPROGRESS && errno != EINTR) return tl::unexpected(errno);
    const auto connected = wait_until(socket.get(), POLLOUT, deadline);
    if (!connected) return tl::unexpected(connected.error());
    if (!*connected) return tl::unexpected(ETIMEDOUT);
    // The socket becomes writable when the connect fails as well as when it succeeds, so the
    // outcome must be fetched from SO_ERROR.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return tl::unexpected(errno);
    if (error != 0) return tl::unexpected(error);
  }
  auto connection = std::make_unique<Connection>(std::move(socket), buffer_size);
  // The callback gets the address of the heap object, so the Connection has to exist before its
  // parser.
  connection->parser.reset(telnet_init(kNoOptions, &Connection::on_event, TELNET_FLAG_PROXY, connection.get()));
  if (!connection->parser) return tl::unexpected(ENOMEM);
  return Client(std::move(connection));
}

// Queued events come first, without touching the socket. If "hi" and a WILL command arrive
// together, this call returns the Data and the next one the Negotiation, even if the service has
// closed the connection since.
tl::expected<Event, int> Client::read(milliseconds timeout) {
  auto& connection = *connection_;
  const auto deadline = steady_clock::now() + timeout;
  // A read may end inside a command; the parser then has no event yet and the next bytes complete it.
  while (connection.pending.empty()) {
    const auto readable = wait_until(connection.socket.get(), POLLIN, deadline);
    if (!readable) return tl::unexpected(readable.error());
    if (!*readable) return TimedOut{};
    const auto received = ::recv(connection.socket.get(), connection.buffer.data(), connection.buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      // Readiness can prove false by the time of the recv; this is answered as a time-out, even
      // before the deadline.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return TimedOut{};
      return tl::unexpected(errno);
    }
    if (received == 0) return ClientError{std::string(kEndOfStream)};
    telnet_recv(connection.parser.get(), connection.buffer.data(), static_cast<std::size_t>(received));
  }
  Event event = std::move(connection.pending.front());
  connection.pending.pop_front();
  return event;
}

tl::expected<void, ClientError> Client::negotiate(Verb verb, std::uint8_t option) {
  connection_->send_error = 0;
  // In proxy mode the verb goes out at once, with no option state consulted, and the send callback
  // has run by the time this returns.
  telnet_negotiate(connection_->parser.get(), static_cast<unsigned char>(verb), option);
  if (connection_->send_error != 0) return tl::unexpected(ClientError{std::string(kNegotiationFailed)});
  return {};
}

tl::expected<void, int> Client::write(std::string_view bytes) {
  connection_->send_error = 0;
  telnet_send(connection_->parser.get(), bytes.data(), bytes.size());
  if (connection_->send_error != 0) return tl::unexpected(connection_->send_error);
  return {};
}

}  // namespace ostrel::configuring::native::telnet
