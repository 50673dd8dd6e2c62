// The chip's L2 (MAC address) table: unicast and multicast entries, the table's configuration, and the
// conversion between a multicast entry's ports and the chip's port mask.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "json/describe.hpp"
#include "models/shared_types.hpp"

namespace ostrel::models::l2_table {

// Whether a port belongs to a multicast entry.
OSTREL_JSON_ENUM(EntryPortState, Yes, No)
// A port's address-learning mode; 0 to 2 are the chip's own numbers, every other number NonExistant.
// Not the link-aggregation PortState.
OSTREL_JSON_ENUM(PortState, AutoLearning, Suspend, NoLearning, NonExistant)

// The port-mask field of the chip's multicast entry: word 0 bit i is port i of unit 0; word 1 unused.
using ChipPortMask = std::array<std::uint32_t, 2>;

struct UnicastItem {
  std::uint8_t port = 0;
  std::uint16_t vlan = 0;
  MacAddress mac{};
};

constexpr auto describe(json::Tag<UnicastItem>) {
  return json::record<UnicastItem>("UnicastItem", json::field("port", &UnicastItem::port),
                                   json::field("vlan", &UnicastItem::vlan), json::field("mac", &UnicastItem::mac));
}

struct MulticastItem {
  PortArray<EntryPortState> ports{};
  std::uint16_t vlan = 0;
  MacAddress mac{};

  // The chip port mask of `ports`: bit i of word 0 set for each member port.
  static ChipPortMask from_ostrel_ports(const PortArray<EntryPortState>& ports);
  // The ports of a chip port mask: port i is a member exactly when bit i of word 0 is set.
  static PortArray<EntryPortState> to_ostrel_ports(const ChipPortMask& mask);
};

constexpr auto describe(json::Tag<MulticastItem>) {
  return json::record<MulticastItem>("MulticastItem", json::field("ports", &MulticastItem::ports),
                                     json::field("vlan", &MulticastItem::vlan),
                                     json::field("mac", &MulticastItem::mac));
}

struct L2Table {
  std::vector<UnicastItem> unicast_items;
  std::vector<MulticastItem> multicast_items;
};

constexpr auto describe(json::Tag<L2Table>) {
  return json::record<L2Table>("L2Table", json::field("unicast_items", &L2Table::unicast_items),
                               json::field("multicast_items", &L2Table::multicast_items));
}

struct L2TableConfig {
  std::uint32_t age = 0;  // the chip's aging time, in the chip's unit
  PortArray<PortState> port_states{};
};

constexpr auto describe(json::Tag<L2TableConfig>) {
  return json::record<L2TableConfig>("L2TableConfig", json::field("age", &L2TableConfig::age),
                                     json::field("port_states", &L2TableConfig::port_states));
}

// The value list of learning modes: the two a client may choose.
inline constexpr std::array learning_modes{PortState::AutoLearning, PortState::NoLearning};

}  // namespace ostrel::models::l2_table
