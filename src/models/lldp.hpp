// LLDP: the switch-wide configuration with each port's mode, and the neighbours lldpd has learned.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/describe.hpp"
#include "models/protocol_state.hpp"
#include "models/shared_types.hpp"

namespace ostrel::models::lldp {

// The LLDP mode of one port: off, receive only, transmit only, both.
OSTREL_JSON_ENUM(LLDPStatus, No, Rx, Tx, RxTx)
// Whether a piece of information goes into the switch's advertisements.
OSTREL_JSON_ENUM(LLDPDisplay, Hide, Show)

struct LLDPGlobalConfig {
  ProtocolState state = ProtocolState::Disable;
  std::optional<std::uint16_t> tx_interval;
  std::optional<std::uint16_t> tx_hold;
  std::optional<LLDPDisplay> capabilities;
  std::optional<LLDPDisplay> management_address;
  std::optional<PortArray<LLDPStatus>> ports;
};

constexpr auto describe(json::Tag<LLDPGlobalConfig>) {
  return json::record<LLDPGlobalConfig>(
      "LLDPGlobalConfig", json::field("state", &LLDPGlobalConfig::state),
      json::field("tx_interval", &LLDPGlobalConfig::tx_interval), json::field("tx_hold", &LLDPGlobalConfig::tx_hold),
      json::field("capabilities", &LLDPGlobalConfig::capabilities),
      json::field("management_address", &LLDPGlobalConfig::management_address),
      json::field("ports", &LLDPGlobalConfig::ports));
}

// One neighbour learned on a local port. Only written.
struct Statistics {
  std::string local_interface;
  MacAddress id_chassis{};
  MacAddress id_port{};
  std::string port_description;
  std::string system_name;
  std::string management_address;  // as lldpd reports it
};

constexpr auto describe(json::Tag<Statistics>) {
  return json::record<Statistics>(
      "Statistics", json::field("local_interface", &Statistics::local_interface),
      json::field("id_chassis", &Statistics::id_chassis), json::field("id_port", &Statistics::id_port),
      json::field("port_description", &Statistics::port_description),
      json::field("system_name", &Statistics::system_name),
      json::field("management_address", &Statistics::management_address));
}

// Only written.
struct LLDPStatistics {
  std::vector<Statistics> ports;
};

constexpr auto describe(json::Tag<LLDPStatistics>) {
  return json::record<LLDPStatistics>("LLDPStatistics", json::field("ports", &LLDPStatistics::ports));
}

// The value list of port modes.
inline constexpr std::array port_modes{LLDPStatus::No, LLDPStatus::Rx, LLDPStatus::Tx, LLDPStatus::RxTx};

}  // namespace ostrel::models::lldp
