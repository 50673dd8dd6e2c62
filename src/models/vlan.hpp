// VLAN membership: one VLAN with the membership of each port, and the answer that lists VLANs.
#pragma once

#include <cstdint>
#include <vector>

#include "json/describe.hpp"
#include "models/shared_types.hpp"

namespace ostrel::models::vlan {

// A port's membership in one VLAN.
OSTREL_JSON_ENUM(VLANState, No, Tagged, Untagged)

struct VLAN {
  std::uint16_t id = 0;
  PortArray<VLANState> ports{};
};

constexpr auto describe(json::Tag<VLAN>) {
  return json::record<VLAN>("VLAN", json::field("id", &VLAN::id), json::field("ports", &VLAN::ports));
}

// Only written.
struct VLANConfig {
  std::vector<VLAN> vlans;
};

constexpr auto describe(json::Tag<VLANConfig>) {
  return json::record<VLANConfig>("VLANConfig", json::field("vlans", &VLANConfig::vlans));
}

}  // namespace ostrel::models::vlan
