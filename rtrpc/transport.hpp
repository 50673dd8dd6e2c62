// The RPC transport to the switch SDK's kernel driver: one raw IPv4 socket per call, an 18-byte zeroed
// header followed by the operation's message, the command number as the socket option's name, the
// result in header word 2 and the message written back by the driver.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// Unit-translation hook: (unit, the call's unit variable, two opaque argument words). Nonzero settles the
// call with result 0 without sending anything.
using rtrpc_unitTranslate_fn = std::int32_t (*)(std::uint32_t unit, std::uint32_t* unit_variable,
                                                std::uintptr_t word3, std::uintptr_t word4);
// Packet-transmit function; stored for the SDK, used by nothing here.
using rtrpc_pktTx_fn = std::int32_t (*)(std::uint32_t unit, void* packet);

// The two registration slots; both start empty.
extern std::atomic<rtrpc_unitTranslate_fn> rtrpc_unitId2remoteUnit_translate;
extern std::atomic<rtrpc_pktTx_fn> rtrpc_pkt_tx;

std::int32_t rtrpc_msg_set(std::uint32_t unit, std::uint32_t command, void* buffer, std::uint32_t length);
std::int32_t rtrpc_msg_get(std::uint32_t unit, std::uint32_t command, void* buffer, std::uint32_t length);
void rtrpc_unitIdTranslateFunc_reg(rtrpc_unitTranslate_fn hook);
void rtrpc_txFunc_reg(rtrpc_pktTx_fn function);

namespace rtrpc {

inline constexpr std::uint32_t kHeaderLength = 18;
inline constexpr std::size_t kResultAt = 8;
// Close-on-exec like every descriptor of the daemon: child programs run while chip calls are in flight.
inline constexpr int kRpcSocketType = SOCK_RAW | SOCK_CLOEXEC;
inline constexpr int kRpcProtocol = 255;  // IPPROTO_RAW
inline constexpr int kRpcLevel = 0;       // IPPROTO_IP

enum class Direction : std::uint8_t { set, get };

constexpr std::uint32_t command_number(std::uint32_t module, std::uint32_t index) {
  return (module << 16) + 0x27E8 + index;
}

// The operating-system services one exchange uses; tests put their own in place.
struct SystemCalls {
  int (*open_socket)(int domain, int type, int protocol);
  int (*set_option)(int fd, int level, int name, const void* value, socklen_t length);
  int (*get_option)(int fd, int level, int name, void* value, socklen_t* length);
  int (*close_socket)(int fd);
  void* (*allocate)(std::size_t size);
  void (*release)(void* block);
  // Writes a failure line built from a printf format with an errno value and its text.
  void (*report_failure)(const char* format, int error_number);
};

// The real system: socket(2), setsockopt(2), getsockopt(2), close(2), malloc, free, rt_log.
const SystemCalls& operating_system();

// Whether the exchange writes its failure lines; the log configuration read must not.
enum class FailureLines : std::uint8_t { written, silent };

std::int32_t exchange(const SystemCalls& system, Direction direction, std::uint32_t unit,
                      std::uint32_t command, void* buffer, std::uint32_t length, FailureLines lines);

}  // namespace rtrpc
