// A telnet client for one short exchange with a service on this machine: libtelnet splits the received
// stream into events (in proxy mode, so that it negotiates nothing on its own), the socket and its
// time-outs are ours.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "models/shared_types.hpp"

namespace ostrel::configuring::native::telnet {

struct Endpoint {
  models::Ipv4Address address{};
  std::uint16_t port = 0;
};

// The negotiation verbs, as their command bytes.
enum class Verb : std::uint8_t { Will = 251, Wont = 252, Do = 253, Dont = 254 };

// What one read yields.
struct Data {
  std::string bytes;  // without telnet commands
  bool operator==(const Data&) const = default;
};
struct UnrecognisedCommand {
  std::uint8_t command;
  bool operator==(const UnrecognisedCommand&) const = default;
};
struct Negotiation {
  Verb verb;
  std::uint8_t option;
  bool operator==(const Negotiation&) const = default;
};
struct Subnegotiation {
  std::uint8_t option;
  std::string bytes;
  bool operator==(const Subnegotiation&) const = default;
};
struct TimedOut {
  bool operator==(const TimedOut&) const = default;
};
// A client error: the service ended the stream, or sent what telnet does not allow.
struct ClientError {
  std::string text;
  bool operator==(const ClientError&) const = default;
};
using Event = std::variant<Data, UnrecognisedCommand, Negotiation, Subnegotiation, TimedOut, ClientError>;

// The client error text when the service closes the connection.
inline constexpr std::string_view kEndOfStream = "the telnet service closed the connection";
// The client error text when a negotiation answer cannot be sent.
inline constexpr std::string_view kNegotiationFailed = "Negotiation failed";

class Client {
 public:
  // Opens the connection, waiting at most `timeout`; each read takes at most `buffer_size` bytes from
  // the socket. The error is the operating system's error number.
  [[nodiscard]] static tl::expected<Client, int> connect(const Endpoint& service, std::size_t buffer_size,
                                                         std::chrono::milliseconds timeout);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // The next event; TimedOut when nothing whole arrived within `timeout`. The error is the operating
  // system's error number of a failed read.
  [[nodiscard]] tl::expected<Event, int> read(std::chrono::milliseconds timeout);

  // Sends IAC, the verb and the option; a failure is the client error kNegotiationFailed.
  [[nodiscard]] tl::expected<void, ClientError> negotiate(Verb verb, std::uint8_t option);

  // Sends the bytes as data, each byte 255 doubled. The error is the operating system's error number.
  [[nodiscard]] tl::expected<void, int> write(std::string_view bytes);

 private:
  struct Connection;
  explicit Client(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
};

}  // namespace ostrel::configuring::native::telnet
