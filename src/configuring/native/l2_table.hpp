// The switch chip's L2 address table and its learning settings, read from the chip anew by every
// operation: the static, dynamic and multicast entries, the aging time and each port's learning mode;
// and the changes of static unicast and multicast entries, carried entry by entry (l2_table_changes.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include <tl/expected.hpp>

#include "configuring/native/l2_entries.hpp"
#include "configuring/native/l2_table_error.hpp"
#include "configuring/switch_config_error.hpp"
#include "models/l2_table.hpp"
#include "rtrpc/records.hpp"

namespace ostrel::configuring::native::l2_table {

// A walk whose chip never answers the end code is stopped after this many entries: far above the
// largest L2 table of the chip family (32K entries).
inline constexpr std::uint32_t kWalkBound = 1U << 17;

// The aging time and the learning modes of the 28 ports; logs both at INFO.
[[nodiscard]] tl::expected<models::l2_table::L2TableConfig, SwitchConfigError> get_l2_table_config();

// The static unicast entries, in chip order.
[[nodiscard]] tl::expected<std::vector<rtk_l2_ucastAddr_s>, SwitchConfigError> static_ucast();
[[nodiscard]] tl::expected<std::vector<models::l2_table::UnicastItem>, SwitchConfigError> get_static_unicast_macs();
// The entries the chip walks as dynamic (learned), in chip order.
[[nodiscard]] tl::expected<std::vector<models::l2_table::UnicastItem>, SwitchConfigError> get_dynamic_unicast_macs();

// Every multicast entry, in chip order.
[[nodiscard]] tl::expected<std::vector<rtk_l2_mcastAddr_s>, SwitchConfigError> mcast_entries();
[[nodiscard]] tl::expected<std::vector<models::l2_table::MulticastItem>, SwitchConfigError> get_multicast_macs();

// A change reads its table's current entries, changes the chip by them and answers the table read back.
// The changes of one table run one at a time, each holding its table's lock throughout, so that none
// works from entries another has just replaced and each answer shows its own change. Reads take no lock.
// Adds (the items that pass their check) and deletes (by MAC) as l2_table_changes.hpp says.
[[nodiscard]] tl::expected<std::vector<models::l2_table::UnicastItem>, SwitchConfigError> add_static_unicast_items(
    const std::vector<models::l2_table::UnicastItem>& items);
[[nodiscard]] tl::expected<std::vector<models::l2_table::UnicastItem>, SwitchConfigError> delete_static_unicast_macs(
    const std::vector<models::MacAddress>& macs);
[[nodiscard]] tl::expected<std::vector<models::l2_table::MulticastItem>, SwitchConfigError> add_multicast_items(
    const std::vector<models::l2_table::MulticastItem>& items);
[[nodiscard]] tl::expected<std::vector<models::l2_table::MulticastItem>, SwitchConfigError> delete_multicast_macs(
    const std::vector<models::MacAddress>& macs);

}  // namespace ostrel::configuring::native::l2_table
