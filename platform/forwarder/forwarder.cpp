/*
 * Relays TCP connections through asio callbacks. accept() keeps one accept pending while there is
 * room; each client gets a Slot and a Connection, which opens the second leg and then runs one
 * pump() per direction. Pending callbacks alone keep a Connection alive: when the last is gone it
 * is destroyed, and its Slot lowers the shared count and restarts accepting if that was waiting.
 * Nothing here locks, so one thread must run the io_context.
 */
#include "platform/forwarder/forwarder.hpp"

#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <utility>

namespace platform::forwarder {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Per direction of a connection: large enough that a big request or answer body takes few turns.
constexpr std::size_t kBufferBytes = 64 * 1024;
// An accept that failed for want of a resource (descriptors, memory) is tried again after this.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

}  // namespace

struct Admission {
  std::size_t open = 0;
  std::function<void()> resume;  // set while accepting waits for room
};

namespace {

// A connection's place among those carried: given back when the connection ends.
class Slot {
 public:
  explicit Slot(std::shared_ptr<Admission> admission) : admission_(std::move(admission)) { ++admission_->open; }
  ~Slot() {
    // A Slot that was moved from holds a null pointer and must not give the place back a second
    // time.
    if (!admission_) return;
    --admission_->open;
    // resume is emptied before the call, because the accept() it runs may set it again.
    if (auto resume = std::exchange(admission_->resume, {})) resume();
  }
  Slot(Slot&& other) noexcept = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  Slot& operator=(Slot&&) = delete;

 private:
  std::shared_ptr<Admission> admission_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket client, Slot slot)
      : client_(std::move(client)), upstream_(client_.get_executor()), slot_(std::move(slot)) {}

  void connect(const tcp::endpoint& target) {
    error_code ignored;
    client_.set_option(tcp::no_delay(true), ignored);
    error_code error;
    upstream_.open(target.protocol(), error);
    if (!error) upstream_.set_option(tcp::no_delay(true), error);
    if (error) return close();
    upstream_.async_connect(target, [self = shared_from_this()](error_code connected) {
      if (connected) return self->close();
      self->pump(self->client_, self->upstream_, self->to_upstream_);
      self->pump(self->upstream_, self->client_, self->to_client_);
    });
  }

 private:
  using Buffer = std::array<char, kBufferBytes>;

  // Reads once, writes all of it, then starts over, so the buffer is not refilled before it is
  // sent and a slow receiver holds back the sender. The three references point into the
  // Connection, which self keeps alive.
  void pump(tcp::socket& from, tcp::socket& to, Buffer& buffer) {
    from.async_read_some(asio::buffer(buffer), [self = shared_from_this(), &from, &to, &buffer](error_code read,
                                                                                               std::size_t bytes) {
      // No new read is started, so this direction lets go of the Connection while the other one
      // still holds it.
      if (read == asio::error::eof) {
        error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      if (read) return self->close();
      asio::async_write(to, asio::buffer(buffer.data(), bytes), [self, &from, &to, &buffer](error_code written,
                                                                                            std::size_t) {
        if (written) return self->close();
        self->pump(from, to, buffer);
      });
    });
  }

  // Closing cancels what the other direction has pending; its callback then arrives with an error
  // and may close again, which changes nothing.
  void close() {
    error_code ignored;
    client_.close(ignored);
    upstream_.close(ignored);
  }

  tcp::socket client_;
  tcp::socket upstream_;
  Buffer to_upstream_{};
  Buffer to_client_{};
  Slot slot_;
};

}  // namespace

std::size_t most_connections(std::size_t descriptors) {
  constexpr std::size_t kReserved = 16;
  // 1024 descriptors give (1024 - 16) / 2 = 504. The inner min keeps the unsigned subtraction from
  // wrapping: 10 descriptors give 0, raised to 1.
  return std::max<std::size_t>((descriptors - std::min(descriptors, kReserved)) / 2, 1);
}

tl::expected<std::unique_ptr<Forwarder>, std::string> Forwarder::listen(asio::io_context& io,
                                                                        const tcp::endpoint& listen,
                                                                        std::size_t most_connections) {
  tcp::acceptor acceptor(io);
  error_code error;
  acceptor.open(listen.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(listen, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return tl::unexpected(error.message());
  return std::unique_ptr<Forwarder>(new Forwarder(std::move(acceptor), most_connections));
}

Forwarder::Forwarder(tcp::acceptor acceptor, std::size_t most_connections)
    : acceptor_(std::move(acceptor)),
      retry_(acceptor_.get_executor()),
      most_(most_connections),
      admission_(std::make_shared<Admission>()) {}

// resume captures this, and connections that outlive the Forwarder share the Admission: were it
// left set, a Slot ending later would call into a destroyed object.
Forwarder::~Forwarder() { admission_->resume = nullptr; }

void Forwarder::start(const tcp::endpoint& target) {
  target_ = target;
  accept();
}

void Forwarder::accept() {
  if (admission_->open >= most_) {
    admission_->resume = [this] { accept(); };
    return;
  }
  acceptor_.async_accept([this](error_code accepted, tcp::socket client) {
    // Destroying the acceptor cancels the accept, so the Forwarder may be gone by now: return
    // before touching a member.
    if (accepted == asio::error::operation_aborted) return;
    // A client that went before it was accepted takes nothing from the others.
    if (accepted == asio::error::connection_aborted) return accept();
    if (accepted) {
      retry_.expires_after(kAcceptRetry);
      retry_.async_wait([this](error_code waited) {
        if (!waited) accept();
      });
      return;
    }
    // The Slot must be counted before accept() looks at the limit again, or one connection too
    // many would be let in.
    std::make_shared<Connection>(std::move(client), Slot(admission_))->connect(target_);
    accept();
  });
}

}  // namespace platform::forwarder
