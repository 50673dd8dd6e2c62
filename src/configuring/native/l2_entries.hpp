// The chip's L2 entry records built from the daemon's items, and read back into items. Only the fields
// the daemon names are written; every other byte of a built record is zero.
#pragma once

#include "models/l2_table.hpp"
#include "rtk/rtrpc_l2.hpp"

namespace ostrel::configuring::native::l2_table {

using rtk::rtrpc_l2::rtk_l2_mcastAddr_s;
using rtk::rtrpc_l2::rtk_l2_ucastAddr_s;

// A static unicast entry: the item's VLAN, MAC and port, flags exactly the static flag.
[[nodiscard]] rtk_l2_ucastAddr_s static_unicast_entry(const models::l2_table::UnicastItem& item);
// A multicast entry: the item's VLAN and MAC, port-mask word 0 from its ports, word 1 zero.
[[nodiscard]] rtk_l2_mcastAddr_s multicast_entry(const models::l2_table::MulticastItem& item);

// The item of a chip record: the low 16 bits of the VLAN word, the low 8 bits of the port word.
[[nodiscard]] models::l2_table::UnicastItem unicast_item(const rtk_l2_ucastAddr_s& entry);
// The item of a chip record: ports 0 to 27 from word 0; its bits 28 to 31 and word 1 are not shown.
[[nodiscard]] models::l2_table::MulticastItem multicast_item(const rtk_l2_mcastAddr_s& entry);

// The entry as the daemon would write it again: the named fields of a record read from the chip (both
// port-mask words, the flags as read), every other byte zero. What the chip keeps in the other bytes
// belongs to the entry it read and is not handed back.
[[nodiscard]] rtk_l2_ucastAddr_s rewritable(const rtk_l2_ucastAddr_s& entry);
[[nodiscard]] rtk_l2_mcastAddr_s rewritable(const rtk_l2_mcastAddr_s& entry);

[[nodiscard]] models::MacAddress mac_of(const rtk_l2_ucastAddr_s& entry);
[[nodiscard]] models::MacAddress mac_of(const rtk_l2_mcastAddr_s& entry);

}  // namespace ostrel::configuring::native::l2_table
