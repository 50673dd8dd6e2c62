// What the simulated chip remembers, in host byte order, so that what is written reads back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtk/rtrpc_l2.hpp"
#include "rtrpc/records.hpp"

namespace platform::chipsim {

// The port count of the switch this system runs on; the simulator can be seeded with another.
inline constexpr std::uint32_t kPorts = 28;
// An SDK port mask holds 64 ports.
inline constexpr std::uint32_t kMaxPorts = 64;
inline constexpr std::uint32_t kTrunks = 8;
inline constexpr std::uint32_t kTrafficTypes = 4;
inline constexpr std::uint32_t kAlgorithms = 2;
inline constexpr std::uint32_t kMirrorGroups = 4;
inline constexpr std::uint32_t kSpeedClasses = 2;
inline constexpr std::uint32_t kAgingTypes = 2;
inline constexpr std::size_t kL2Capacity = 16384;  // the RTL9300 family's L2 table

struct PortState {
  std::uint32_t admin = 1;
  std::uint32_t autoneg = 1;
  std::uint32_t ability = 0;
  std::uint32_t forced_speed = 2;
  std::uint32_t forced_duplex = 1;
  std::uint32_t forced_flow_control = 0;
  std::uint32_t negotiated_speed = 2;
  std::uint32_t negotiated_duplex = 1;
  bool cable = false;  // a link partner is attached
  std::array<std::uint32_t, kSpeedClasses> max_frame{1522, 1522};
  std::uint32_t learning_mode = 0;
  std::uint32_t learning_action = 0;
};

struct LogSettings {
  std::uint32_t enable = 1;
  std::uint32_t threshold = 3;
  std::uint32_t level_mask = 0xF;
  std::uint32_t type = 0;
  std::uint64_t module_mask = ~std::uint64_t{0};
  std::uint32_t format = 0;
  std::uint32_t initialised = 1;
};

using UnicastEntry = ostrel::rtk::rtrpc_l2::rtk_l2_ucastAddr_s;
using MulticastEntry = ostrel::rtk::rtrpc_l2::rtk_l2_mcastAddr_s;

struct ChipState {
  rtrpc::DeviceInfo device_info{};
  std::vector<PortState> ports = std::vector<PortState>(kPorts);  // one per port of the chip's count
  std::uint32_t trunk_mode = 0;
  std::array<rtrpc::PortMask, kTrunks> trunk_members{};
  std::array<std::array<std::uint32_t, kTrafficTypes>, kTrunks> trunk_bind{};
  std::array<std::array<std::uint32_t, kAlgorithms>, kTrafficTypes> hash_params{};
  std::array<rtrpc::MirrorEntry, kMirrorGroups> mirror_groups{};
  std::array<std::uint32_t, kAgingTypes> aging_time{300, 300};
  // Slot tables: the slot number is the scan index of a walk.
  std::vector<std::optional<UnicastEntry>> unicast = std::vector<std::optional<UnicastEntry>>(kL2Capacity);
  std::vector<std::optional<MulticastEntry>> multicast = std::vector<std::optional<MulticastEntry>>(kL2Capacity);
  LogSettings log{};
};

// A switch of port_count ports (1 to kMaxPorts; 28 by default): ports 0 to 23 copper, 24 to 27 fiber,
// links up on ports 0 to 3, and a few learned (dynamic) unicast entries.
ChipState default_state(std::uint32_t port_count = kPorts);

// The state as a JSON object.
std::string to_json(const ChipState& state);

}  // namespace platform::chipsim
