// How a change of the L2 table is carried to the chip, entry by entry: the items that pass their check
// are added, each replacing the first current entry with its MAC (delete, then add); MACs are deleted by
// their first current entry. The current entries are those read before the change and are not updated
// while it runs. The first failure ends the change; the entries done before it stay.
#pragma once

#include <cstdint>
#include <vector>

#include <tl/expected.hpp>

#include "configuring/native/l2_entries.hpp"
#include "configuring/switch_config_error.hpp"
#include "models/l2_table.hpp"
#include "rtrpc/records.hpp"

namespace ostrel::configuring::native::l2_table {

// The chip's add and delete of one kind of entry, on unit 0. An add travels in the get direction and
// hands the entry back as the driver wrote it.
template <typename Entry>
struct EntryOperations {
  std::int32_t (*add)(Entry* entry);
  std::int32_t (*del)(std::uint32_t vlan, const rtrpc::Mac* mac);
};

// A static unicast item passes with VLAN 1 to 4095, port 0 to 27 and a unicast (individual) MAC.
[[nodiscard]] bool passes_check(const models::l2_table::UnicastItem& item);
// A multicast item passes with VLAN 1 to 4095 and a group MAC.
[[nodiscard]] bool passes_check(const models::l2_table::MulticastItem& item);

// Adds the items to the chip. When an add that replaces an entry fails after its delete succeeded, the
// old entry is written back before the error is answered, so that a failed update loses nothing. A later
// item with the MAC of an entry that an earlier item replaced deletes by that entry again.
[[nodiscard]] tl::expected<void, SwitchConfigError> add_items(
    const std::vector<rtk_l2_ucastAddr_s>& current, const std::vector<models::l2_table::UnicastItem>& items,
    const EntryOperations<rtk_l2_ucastAddr_s>& chip);
[[nodiscard]] tl::expected<void, SwitchConfigError> add_items(
    const std::vector<rtk_l2_mcastAddr_s>& current, const std::vector<models::l2_table::MulticastItem>& items,
    const EntryOperations<rtk_l2_mcastAddr_s>& chip);

// Deletes the first current entry of each MAC; a MAC named twice sends a second delete of that entry.
[[nodiscard]] tl::expected<void, SwitchConfigError> delete_macs(
    const std::vector<rtk_l2_ucastAddr_s>& current, const std::vector<models::MacAddress>& macs,
    const EntryOperations<rtk_l2_ucastAddr_s>& chip);
[[nodiscard]] tl::expected<void, SwitchConfigError> delete_macs(
    const std::vector<rtk_l2_mcastAddr_s>& current, const std::vector<models::MacAddress>& macs,
    const EntryOperations<rtk_l2_mcastAddr_s>& chip);

}  // namespace ostrel::configuring::native::l2_table
