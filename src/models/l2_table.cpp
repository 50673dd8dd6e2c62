/*
 * Converts a multicast entry's ports to the chip's mask and back by array index; the shifts need
 * at most 32 ports.
 */
#include "models/l2_table.hpp"

namespace ostrel::models::l2_table {

ChipPortMask MulticastItem::from_ostrel_ports(const PortArray<EntryPortState>& ports) {
  ChipPortMask mask{};
  for (std::size_t port = 0; port < ports.size(); ++port) {
    // Members at indexes 0 and 3 give 0x9 in word 0.
    if (ports[port] == EntryPortState::Yes) mask[0] |= std::uint32_t{1} << port;
  }
  return mask;
}

PortArray<EntryPortState> MulticastItem::to_ostrel_ports(const ChipPortMask& mask) {
  PortArray<EntryPortState> ports{};
  for (std::size_t port = 0; port < ports.size(); ++port) {
    ports[port] = (mask[0] & (std::uint32_t{1} << port)) != 0 ? EntryPortState::Yes : EntryPortState::No;
  }
  return ports;
}

}  // namespace ostrel::models::l2_table
