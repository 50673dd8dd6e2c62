// Calls every catalogued stub with neutral arguments through a chosen sender: zero values, pointers into
// a zeroed scratch area (or null pointers), empty texts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "rtrpc/debug.hpp"
#include "rtrpc/l2.hpp"
#include "rtrpc/mirror.hpp"
#include "rtrpc/phy.hpp"
#include "rtrpc/port.hpp"
#include "rtrpc/switch.hpp"
#include "rtrpc/trunk.hpp"

namespace rtrpc::test {

// The message of one exchange as the sender saw it.
struct Captured {
  // Counts all calls, while the fields below describe the latest one only.
  int calls = 0;
  Direction direction = Direction::set;
  std::uint32_t command = 0;
  std::vector<std::uint8_t> message;
};

// Leaves the message as it is, so after a success a stub takes its outputs from the bytes it sent
// itself.
struct CapturingSender {
  Captured* captured;
  std::int32_t result = 0;
  std::int32_t operator()(Direction direction, std::uint32_t, std::uint32_t command, void* message,
                          std::uint32_t length) const {
    ++captured->calls;
    captured->direction = direction;
    captured->command = command;
    const auto* bytes = static_cast<const std::uint8_t*>(message);
    // A copy is needed because the buffer belongs to the stub and may be gone once the call
    // returns.
    captured->message.assign(bytes, bytes + length);
    return result;
  }
};

// All pointer arguments of a call share this block. The alignment serves the typed pointers made
// from it, and the size must cover the largest object a stub reads or writes.
struct alignas(8) Scratch {
  std::array<std::uint8_t, 2048> bytes{};
};

template <typename Arg>
Arg neutral_argument(Scratch& scratch, bool null_pointers) {
  // Has to be tested before the general pointer case, which would also match and pass zeroed
  // scratch instead of a literal.
  if constexpr (std::is_same_v<Arg, const char*>) {
    return null_pointers ? nullptr : "";
  } else if constexpr (std::is_pointer_v<Arg>) {
    return null_pointers ? nullptr : reinterpret_cast<Arg>(scratch.bytes.data());
  } else {
    return Arg{};
  }
}

template <typename StubType>
struct Prober;

// Recovers the field list from the stub type, so that each field's arg type yields one neutral
// argument.
template <stub::Operation Op, typename... F>
struct Prober<stub::Stub<Op, F...>> {
  template <typename Send>
  static std::int32_t probe(const Send& send, std::uint32_t unit, [[maybe_unused]] bool null_pointers) {
    Scratch scratch;
    return stub::Stub<Op, F...>::run(send, unit, neutral_argument<typename F::arg>(scratch, null_pointers)...);
  }
};

struct Probe {
  std::string_view name;
  std::int32_t (*probe)(const CapturingSender& send, std::uint32_t unit, bool null_pointers);
};

// The expansion ends in a comma, so the operation lists can be placed one after another in the
// initialiser below.
#define RTRPC_TEST_PROBE(name, ...)                                                                   \
  Probe{#name, [](const CapturingSender& send, std::uint32_t unit, bool null_pointers) {              \
          return Prober<::rtrpc::stubs::name>::probe(send, unit, null_pointers);                      \
        }},

// Every stub but the log configuration read, which has its own exchange.
inline const std::vector<Probe>& probes() {
  static const std::vector<Probe> all{
      RTRPC_L2_OPERATIONS(RTRPC_TEST_PROBE)
      RTRPC_PORT_OPERATIONS(RTRPC_TEST_PROBE)
      RTRPC_TRUNK_OPERATIONS(RTRPC_TEST_PROBE)
      RTRPC_MIRROR_OPERATIONS(RTRPC_TEST_PROBE)
      RTRPC_SWITCH_OPERATIONS(RTRPC_TEST_PROBE)
      RTRPC_DEBUG_OPERATIONS(RTRPC_TEST_PROBE, RTRPC_SKIP_ROW)
      RTRPC_PHY_OPERATIONS(RTRPC_TEST_PROBE)
  };
  return all;
}

#undef RTRPC_TEST_PROBE

}  // namespace rtrpc::test
