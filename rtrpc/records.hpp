// Records that chip operations carry byte for byte, beside the L2 entries of rtk/rtrpc_l2.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rtrpc {

using Mac = std::array<std::uint8_t, 6>;

// An SDK port mask: word 0 for ports 0 to 31, word 1 for ports 32 to 63, bit i = port i of the word.
struct PortMask {
  std::array<std::uint32_t, 2> words{};
};

// The chip's record of one mirror group: fourteen 32-bit words.
struct MirrorEntry {
  std::array<std::uint32_t, 14> words{};
};

// The chip's device information block.
struct DeviceInfo {
  static constexpr std::size_t kCopperMaskAt = 56;
  static constexpr std::size_t kFiberMaskAt = 68;
  static constexpr std::size_t kPortCountAt = 88;
  std::array<std::uint8_t, 1080> bytes{};
};

// A record of the SDK whose fields the client does not interpret.
template <std::size_t N>
struct Bytes {
  std::array<std::uint8_t, N> bytes{};
};

// Two 32-bit words, for the operations that carry a pair.
struct WordPair {
  std::array<std::uint32_t, 2> words{};
};

struct Ip6Address {
  std::array<std::uint8_t, 16> bytes{};
};

// The driver's log configuration as rtrpc_rt_log_config_get reads it.
struct LogConfig {
  std::uint32_t threshold = 0;
  std::uint32_t level_mask = 0;
  std::uint32_t type = 0;
  std::uint32_t module_mask = 0;
  std::uint32_t format = 0;
  std::uint32_t initialised = 0;
};

static_assert(sizeof(PortMask) == 8);
static_assert(sizeof(MirrorEntry) == 56);
static_assert(sizeof(DeviceInfo) == 1080);
static_assert(sizeof(WordPair) == 8);
static_assert(sizeof(Ip6Address) == 16);
static_assert(sizeof(LogConfig) == 24);

}  // namespace rtrpc
