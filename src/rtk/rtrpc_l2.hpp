// The chip's unicast and multicast L2 entry records, in the layout the switch SDK's kernel driver expects.
// The chip client carries them byte for byte; multi-byte fields are in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::rtk::rtrpc_l2 {

// Flag of a static (never aged, never learned) unicast entry.
inline constexpr std::uint32_t kStaticEntryFlag = 0x08;

struct rtk_l2_ucastAddr_s {
  std::uint32_t vid;
  std::uint8_t mac[6];
  std::uint8_t padding[2];
  std::uint32_t port;
  std::uint8_t unnamed_16[4];
  std::uint32_t flags;
  std::uint8_t unnamed_24[68];
};

struct rtk_l2_mcastAddr_s {
  std::uint16_t vid;
  std::uint8_t mac[6];
  std::uint8_t unnamed_8[4];
  std::uint32_t portmask[2];
  std::uint8_t unnamed_20[56];
};

static_assert(sizeof(rtk_l2_ucastAddr_s) == 92);
static_assert(offsetof(rtk_l2_ucastAddr_s, mac) == 4);
static_assert(offsetof(rtk_l2_ucastAddr_s, port) == 12);
static_assert(offsetof(rtk_l2_ucastAddr_s, flags) == 20);
static_assert(sizeof(rtk_l2_mcastAddr_s) == 76);
static_assert(offsetof(rtk_l2_mcastAddr_s, mac) == 2);
static_assert(offsetof(rtk_l2_mcastAddr_s, portmask) == 12);

}  // namespace ostrel::rtk::rtrpc_l2
