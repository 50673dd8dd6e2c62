// The operations whose effect the simulated chip keeps; every other catalogued operation succeeds and
// leaves the message as it came.
#pragma once

#include <cstdint>
#include <span>

#include "platform/chipsim/chip_state.hpp"
#include "rtrpc/transport.hpp"

namespace platform::chipsim {

// The message of one request, read and written at payload offsets.
class Message {
 public:
  explicit Message(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] std::uint32_t word(std::size_t at) const;
  void set_word(std::size_t at, std::uint32_t value);
  void read(std::size_t at, void* out, std::size_t length) const;
  void write(std::size_t at, const void* data, std::size_t length);

 private:
  std::span<std::uint8_t> bytes_;
};

using Handler = std::int32_t (*)(ChipState& state, Message& message);

// The handler of this operation, or nullptr.
Handler find_handler(rtrpc::Direction direction, std::uint32_t command);

// Besides the SDK's codes for an invalid port or input value (rtrpc/result.hpp), the simulated driver
// answers this one for a full L2 table.
inline constexpr std::int32_t kTableFull = 0xF01D;

}  // namespace platform::chipsim
