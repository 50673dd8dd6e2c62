// Result codes of chip operations: 0 for success, the SDK's own codes from the driver, and the few
// codes that the client produces itself.
#pragma once

#include <cstdint>

namespace rtrpc {

inline constexpr std::int32_t kOk = 0;
// A pointer argument that the stub checks is null; nothing was sent.
inline constexpr std::int32_t kNullPointer = 0xF007;
// rt_log filtered the line out.
inline constexpr std::int32_t kLogFiltered = 0xF011;
// The driver's end of an L2 table walk.
inline constexpr std::int32_t kEntryNotFound = 0xF01C;
inline constexpr std::int32_t kL2WalkEnd = 0x6000A;
// The socket could not be opened or the socket-option call failed.
inline constexpr std::int32_t kTransportFailed = 0xF031;
// The request record could not be allocated (also when its length would overflow).
inline constexpr std::int32_t kOutOfMemory = 0xF032;
// The inputs would not fit the operation's message; nothing was sent.
inline constexpr std::int32_t kInputTooLong = 0xF033;

}  // namespace rtrpc
