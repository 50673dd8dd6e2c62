// Frames between the socket interposer (or the control command) and the chip simulator over its Unix
// socket: requests, each answered by one reply in turn, in host byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::chipsim {

inline constexpr std::uint32_t kMagic = 0x4D495343;  // "CSIM"
// Environment variable naming the simulator's socket; without it the interposer stays out of the way.
inline constexpr const char* kSocketVariable = "CHIPSIM_SOCKET";

// channel: asks for a shared-memory channel beside this connection (see channel.hpp); the reply carries its
// memory descriptor, or an errno when the simulator has none to give (the connection then serves on).
enum class RequestKind : std::uint32_t { set = 1, get = 2, control = 3, channel = 4 };

struct RequestHeader {
  std::uint32_t magic = kMagic;
  RequestKind kind = RequestKind::get;
  std::uint32_t command = 0;
  std::uint32_t length = 0;
};

struct ReplyHeader {
  std::int32_t error = 0;  // an errno value for the socket-option call, 0 when it succeeded
  std::uint32_t length = 0;
};

// Largest record or control text a frame carries.
inline constexpr std::uint32_t kMaxFrameBody = 1U << 20;

// Whole reads and writes on a stream socket, retried on EINTR; false on error or early end.
bool write_all(int fd, const void* data, std::size_t length);
bool read_all(int fd, void* data, std::size_t length);

// Connects to the simulator's socket; -1 with errno on failure.
int connect_to(std::string_view path);

// One control exchange: the command line goes out, the reply text comes back.
std::optional<std::string> control(std::string_view socket_path, std::string_view command);

}  // namespace platform::chipsim
