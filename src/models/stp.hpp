// Spanning tree (STP, RSTP, MSTP): the configuration clients read and send back, and the status,
// port status and statistics answers.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "json/describe.hpp"
#include "models/duration.hpp"
#include "models/protocol_state.hpp"
#include "models/shared_types.hpp"

namespace ostrel::models::stp {

OSTREL_JSON_ENUM(STPVersion, STP, RSTP, MSTP)
OSTREL_JSON_ENUM(AdminEdge, Edge, NonEdge)
OSTREL_JSON_ENUM(BPDUGuard, Active, NonActive)
// Link type; "True" and "False" are names like the others, never JSON booleans.
OSTREL_JSON_ENUM(STPPtP, True, False, Auto)
OSTREL_JSON_ENUM(STPPortRole, Root, Designated, Alternate, Backup, Disabled)
OSTREL_JSON_ENUM(STPPortState, Discarding, Learning, Forwarding, Listening)

struct STPPortConfig {
  ProtocolState state = ProtocolState::Disable;
  std::uint32_t path_cost = 0;
  bool path_cost_auto = false;
  std::uint8_t priority = 0;
  AdminEdge admin_edge = AdminEdge::Edge;
  bool edge_port = false;
  BPDUGuard bpdu_guard = BPDUGuard::Active;
  STPPtP point_to_point = STPPtP::True;
};

constexpr auto describe(json::Tag<STPPortConfig>) {
  return json::record<STPPortConfig>(
      "STPPortConfig", json::field("state", &STPPortConfig::state), json::field("path_cost", &STPPortConfig::path_cost),
      json::field("path_cost_auto", &STPPortConfig::path_cost_auto),
      json::field("priority", &STPPortConfig::priority), json::field("admin_edge", &STPPortConfig::admin_edge),
      json::field("edge_port", &STPPortConfig::edge_port), json::field("bpdu_guard", &STPPortConfig::bpdu_guard),
      json::field("point_to_point", &STPPortConfig::point_to_point));
}

struct STPConfig {
  ProtocolState state = ProtocolState::Disable;
  STPVersion version = STPVersion::STP;
  std::uint16_t bridge_priority = 0;
  std::uint8_t hello_time = 0;      // seconds
  std::uint8_t forward_delay = 0;   // seconds
  std::uint8_t max_age = 0;         // seconds
  std::uint8_t max_hop = 0;
  std::uint8_t transmit_count = 0;  // transmit hold count
  PortArray<STPPortConfig> ports{};
};

constexpr auto describe(json::Tag<STPConfig>) {
  return json::record<STPConfig>(
      "STPConfig", json::field("state", &STPConfig::state), json::field("version", &STPConfig::version),
      json::field("bridge_priority", &STPConfig::bridge_priority), json::field("hello_time", &STPConfig::hello_time),
      json::field("forward_delay", &STPConfig::forward_delay), json::field("max_age", &STPConfig::max_age),
      json::field("max_hop", &STPConfig::max_hop), json::field("transmit_count", &STPConfig::transmit_count),
      json::field("ports", &STPConfig::ports));
}

// A bridge identifier: priority and MAC address, written [priority, [six numbers]].
using BridgeId = std::pair<std::uint16_t, MacAddress>;

// Only written.
struct STPStatus {
  bool msti = false;
  BridgeId bridge_id{};
  BridgeId root_id{};
  std::uint8_t root_port = 0;
  std::uint32_t root_path_cost = 0;
  std::uint32_t changes = 0;  // topology changes
  Duration uptime;
};

// The flag `msti` travels as a name: "MSTI" when set, "CIST" when clear.
inline constexpr auto msti_form = [](auto& writer, bool msti) { writer.string(msti ? "MSTI" : "CIST"); };

constexpr auto describe(json::Tag<STPStatus>) {
  return json::record<STPStatus>(
      "STPStatus", json::written_as("msti", &STPStatus::msti, msti_form),
      json::field("bridge_id", &STPStatus::bridge_id),
      json::field("root_id", &STPStatus::root_id), json::field("root_port", &STPStatus::root_port),
      json::field("root_path_cost", &STPStatus::root_path_cost), json::field("changes", &STPStatus::changes),
      json::field("uptime", &STPStatus::uptime));
}

struct STPPortStatus {
  STPPortRole role = STPPortRole::Root;
  STPPortState status = STPPortState::Discarding;
  Duration uptime;
};

constexpr auto describe(json::Tag<STPPortStatus>) {
  return json::record<STPPortStatus>("STPPortStatus", json::field("role", &STPPortStatus::role),
                                     json::field("status", &STPPortStatus::status),
                                     json::field("uptime", &STPPortStatus::uptime));
}

// Only written.
struct STPPortsStatus {
  PortArray<STPPortStatus> ports{};
};

constexpr auto describe(json::Tag<STPPortsStatus>) {
  return json::record<STPPortsStatus>("STPPortsStatus", json::field("ports", &STPPortsStatus::ports));
}

// BPDU counters in the order all BPDUs, RSTP BPDUs, MSTP BPDUs.
using BpduCounters = std::array<std::uint32_t, 3>;

struct STPPortStatistics {
  BpduCounters rx{};
  BpduCounters tx{};
};

constexpr auto describe(json::Tag<STPPortStatistics>) {
  return json::record<STPPortStatistics>("STPPortStatistics", json::field("rx", &STPPortStatistics::rx),
                                         json::field("tx", &STPPortStatistics::tx));
}

// Only written.
struct STPStatistics {
  PortArray<STPPortStatistics> ports{};
};

constexpr auto describe(json::Tag<STPStatistics>) {
  return json::record<STPStatistics>("STPStatistics", json::field("ports", &STPStatistics::ports));
}

// The fixed value lists that the spanning-tree handlers answer, in their answer order.
inline constexpr std::array admin_edge_values{AdminEdge::Edge, AdminEdge::NonEdge};
inline constexpr std::array bpdu_guard_values{BPDUGuard::Active, BPDUGuard::NonActive};
inline constexpr std::array protocol_versions{STPVersion::MSTP, STPVersion::RSTP, STPVersion::STP};
inline constexpr std::array link_types{STPPtP::True, STPPtP::False, STPPtP::Auto};

}  // namespace ostrel::models::stp
