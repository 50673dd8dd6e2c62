#include "platform/chipsim/chip_state.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cstring>

namespace platform::chipsim {
namespace {

constexpr std::uint32_t kCopperPorts = 0x00FFFFFF;
constexpr std::uint32_t kFiberPorts = 0x0F000000;
// Every speed of the copper ports and pause, as the big-endian device holds the record: pause is 0x10
// of its second byte.
constexpr std::array<std::uint8_t, 4> kAbilityAll{0x00, 0x10, 0x00, 0xFF};
constexpr std::uint32_t kSpeed1g = 2;
constexpr std::uint32_t kSpeed10g = 7;

void put_word(rtrpc::DeviceInfo& info, std::size_t at, std::uint32_t value) {
  std::memcpy(info.bytes.data() + at, &value, sizeof value);
}

UnicastEntry learned(std::uint32_t vid, std::uint8_t last_octet, std::uint32_t port) {
  UnicastEntry entry{};
  entry.vid = vid;
  const std::uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, last_octet};
  std::memcpy(entry.mac, mac, sizeof mac);
  entry.port = port;
  return entry;
}

std::string mac_text(const std::uint8_t* mac) {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

}  // namespace

ChipState default_state(std::uint32_t port_count) {
  ChipState state;
  state.ports.resize(port_count);
  put_word(state.device_info, rtrpc::DeviceInfo::kPortCountAt, port_count);
  put_word(state.device_info, rtrpc::DeviceInfo::kCopperMaskAt, kCopperPorts);
  put_word(state.device_info, rtrpc::DeviceInfo::kFiberMaskAt, kFiberPorts);
  for (std::uint32_t p = 0; p < port_count; ++p) {
    PortState& port = state.ports[p];
    const bool fiber = p < 32 && ((kFiberPorts >> p) & 1U) != 0;
    std::memcpy(&port.ability, kAbilityAll.data(), sizeof port.ability);
    port.negotiated_speed = fiber ? kSpeed10g : kSpeed1g;
    port.forced_speed = port.negotiated_speed;
    port.cable = p < 4;
  }
  state.unicast[0] = learned(1, 0x01, 1);
  state.unicast[1] = learned(1, 0x02, 2);
  state.unicast[2] = learned(10, 0x03, 5);
  return state;
}

std::string to_json(const ChipState& state) {
  std::string out = "{\"ports\":[";
  for (std::uint32_t p = 0; p < state.ports.size(); ++p) {
    const PortState& port = state.ports[p];
    out += fmt::format(
        "{}{{\"port\":{},\"admin\":{},\"autoneg\":{},\"ability\":{},\"forced_speed\":{},\"forced_duplex\":{},"
        "\"forced_flow_control\":{},\"negotiated_speed\":{},\"negotiated_duplex\":{},\"link\":{},"
        "\"max_frame\":[{}],\"learning_mode\":{},\"learning_action\":{}}}",
        p == 0 ? "" : ",", p, port.admin, port.autoneg, port.ability, port.forced_speed, port.forced_duplex,
        port.forced_flow_control, port.negotiated_speed, port.negotiated_duplex,
        port.cable && port.admin != 0 ? 1 : 0, fmt::join(port.max_frame, ","), port.learning_mode,
        port.learning_action);
  }
  out += fmt::format("],\"trunk_mode\":{},\"trunks\":[", state.trunk_mode);
  for (std::uint32_t t = 0; t < kTrunks; ++t) {
    out += fmt::format("{}{{\"members\":[{}],\"bind\":[{}]}}", t == 0 ? "" : ",",
                       fmt::join(state.trunk_members[t].words, ","), fmt::join(state.trunk_bind[t], ","));
  }
  out += "],\"hash_params\":[";
  for (std::uint32_t type = 0; type < kTrafficTypes; ++type) {
    out += fmt::format("{}[{}]", type == 0 ? "" : ",", fmt::join(state.hash_params[type], ","));
  }
  out += "],\"mirror_groups\":[";
  for (std::uint32_t g = 0; g < kMirrorGroups; ++g) {
    out += fmt::format("{}[{}]", g == 0 ? "" : ",", fmt::join(state.mirror_groups[g].words, ","));
  }
  out += fmt::format("],\"aging_time\":[{}],\"unicast\":[", fmt::join(state.aging_time, ","));
  bool first = true;
  for (std::size_t slot = 0; slot < state.unicast.size(); ++slot) {
    if (!state.unicast[slot]) continue;
    const UnicastEntry& entry = *state.unicast[slot];
    out += fmt::format("{}{{\"index\":{},\"vid\":{},\"mac\":\"{}\",\"port\":{},\"flags\":{}}}", first ? "" : ",", slot,
                       entry.vid, mac_text(entry.mac), entry.port, entry.flags);
    first = false;
  }
  out += "],\"multicast\":[";
  first = true;
  for (std::size_t slot = 0; slot < state.multicast.size(); ++slot) {
    if (!state.multicast[slot]) continue;
    const MulticastEntry& entry = *state.multicast[slot];
    out += fmt::format("{}{{\"index\":{},\"vid\":{},\"mac\":\"{}\",\"portmask\":[{},{}]}}", first ? "" : ",", slot,
                       entry.vid, mac_text(entry.mac), entry.portmask[0], entry.portmask[1]);
    first = false;
  }
  const LogSettings& log = state.log;
  out += fmt::format(
      "],\"log\":{{\"enable\":{},\"threshold\":{},\"level_mask\":{},\"type\":{},\"module_mask\":{},\"format\":{},"
      "\"initialised\":{}}}}}",
      log.enable, log.threshold, log.level_mask, log.type, log.module_mask, log.format, log.initialised);
  return out;
}

}  // namespace platform::chipsim
