// Result codes of chip operations: 0 for success, the SDK's own codes from the driver, and the few
// codes that the client produces itself. Where the client refuses a call before sending it, it answers
// the SDK's own code for that refusal, as the driver would, and invents none.
#pragma once

#include <cstdint>

namespace rtrpc {

inline constexpr std::int32_t kOk = 0;
// An input value the operation cannot take; the stubs answer it, without sending, for inputs that do
// not fit their message.
inline constexpr std::int32_t kInvalidInput = 0xF001;
// The driver's answer for a port that the chip does not have.
inline constexpr std::int32_t kInvalidPort = 0xF004;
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

}  // namespace rtrpc
