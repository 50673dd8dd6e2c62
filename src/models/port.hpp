// Physical ports: the state and settings of one port, and the answer that carries all 28.
#pragma once

#include <cstdint>
#include <optional>

#include "json/describe.hpp"
#include "models/shared_types.hpp"

namespace ostrel::models::port {

OSTREL_JSON_ENUM(LinkStatus, Up, Down, NonExisted)
OSTREL_JSON_ENUM(MediaType, Fiber, Copper, Combo, NonExisted)
OSTREL_JSON_ENUM(FlowControl, Enable, Disable, NonExisted)

// "Auto" is auto-negotiation, "Down" a port switched off; the others a forced duplex and rate, a "Lite"
// rate being a value of its own.
OSTREL_JSON_ENUM(Speed, Auto, Down, HalfDuplex10m, FullDuplex10m, HalfDuplex100m, FullDuplex100m, HalfDuplex500m,
                 FullDuplex500m, HalfDuplex1g, FullDuplex1g, HalfDuplex2g, FullDuplex2g, HalfDuplex2_5gLite,
                 HalfDuplex2_5g, FullDuplex2_5gLite, FullDuplex2_5g, HalfDuplex5gLite, HalfDuplex5g, FullDuplex5gLite,
                 FullDuplex5g, HalfDuplex10gLite, HalfDuplex10g, FullDuplex10gLite, FullDuplex10g, NonExisted)

struct PhysicalPort {
  LinkStatus link_status = LinkStatus::Up;
  MediaType media_type = MediaType::Fiber;
  std::optional<Speed> speed;
  std::optional<std::uint16_t> mtu_fe;  // largest frame in the Fast Ethernet speed class
  std::optional<std::uint16_t> mtu_ge;  // largest frame in the gigabit speed class
  std::optional<FlowControl> flow_control;
};

constexpr auto describe(json::Tag<PhysicalPort>) {
  return json::record<PhysicalPort>(
      "PhysicalPort", json::field("link_status", &PhysicalPort::link_status),
      json::field("media_type", &PhysicalPort::media_type), json::field("speed", &PhysicalPort::speed),
      json::field("mtu_fe", &PhysicalPort::mtu_fe), json::field("mtu_ge", &PhysicalPort::mtu_ge),
      json::field("flow_control", &PhysicalPort::flow_control));
}

// Only written.
struct PhysicalPortsConfig {
  PortArray<PhysicalPort> ports{};
};

constexpr auto describe(json::Tag<PhysicalPortsConfig>) {
  return json::record<PhysicalPortsConfig>("PhysicalPortsConfig", json::field("ports", &PhysicalPortsConfig::ports));
}

}  // namespace ostrel::models::port
