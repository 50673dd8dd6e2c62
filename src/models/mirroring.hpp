// Port mirroring: one mirror entry of the chip and the list of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "json/describe.hpp"
#include "models/protocol_state.hpp"
#include "models/shared_types.hpp"

namespace ostrel::models::mirroring {

// How the ingress and egress selections combine.
OSTREL_JSON_ENUM(MirroringOperation, AND, OR, NonExistant)
// An on/off setting of a mirror's chip entry; a type of its own beside ProtocolState.
OSTREL_JSON_ENUM(MirroringState, Disable, Enable, NonExistant)
// What a mirror copies of one port's traffic.
OSTREL_JSON_ENUM(MirroringMode, NonSelected, All, Ingress, Egress)

struct Mirror {
  std::uint8_t id = 0;
  ProtocolState state = ProtocolState::Disable;
  std::optional<std::uint8_t> mirroring_port;
  std::optional<MirroringOperation> operation;
  std::optional<MirroringState> isolation;
  std::optional<MirroringState> selection;
  std::optional<PortArray<MirroringMode>> ports_status;
};

constexpr auto describe(json::Tag<Mirror>) {
  return json::record<Mirror>("Mirror", json::field("id", &Mirror::id), json::field("state", &Mirror::state),
                              json::field("mirroring_port", &Mirror::mirroring_port),
                              json::field("operation", &Mirror::operation),
                              json::field("isolation", &Mirror::isolation),
                              json::field("selection", &Mirror::selection),
                              json::field("ports_status", &Mirror::ports_status));
}

// Only written.
struct MirroringConfig {
  std::vector<Mirror> mirrors;
};

constexpr auto describe(json::Tag<MirroringConfig>) {
  return json::record<MirroringConfig>("MirroringConfig", json::field("mirrors", &MirroringConfig::mirrors));
}

// The value list of modes; not the declaration order.
inline constexpr std::array modes{MirroringMode::NonSelected, MirroringMode::All, MirroringMode::Egress,
                                  MirroringMode::Ingress};

}  // namespace ostrel::models::mirroring
