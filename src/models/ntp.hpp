// Time synchronisation settings: the body of the NTP configuration request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "json/describe.hpp"
#include "models/protocol_state.hpp"
#include "models/shared_types.hpp"

namespace ostrel::models::ntp {

struct NTP {
  ProtocolState state = ProtocolState::Disable;
  std::uint16_t period = 0;
  std::array<std::optional<Ipv4Address>, 6> servers{};  // an absent entry is an empty slot
};

constexpr auto describe(json::Tag<NTP>) {
  return json::record<NTP>("NTP", json::field("state", &NTP::state), json::field("period", &NTP::period),
                           json::field("servers", &NTP::servers));
}

}  // namespace ostrel::models::ntp
