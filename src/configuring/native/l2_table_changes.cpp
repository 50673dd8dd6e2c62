/*
 * Applies a batch of adds or deletes to the chip, one entry after another, through the function
 * pointers the caller supplies. The public overloads settle the kind of entry and hand over to
 * add_each or delete_each, which look up each MAC in an index of the entries read beforehand. That
 * index points into the caller's vector, so the vector must stay alive and unchanged during the
 * call. Errors are returned at once and name the item or MAC at which the batch stopped.
 */
#include "configuring/native/l2_table_changes.hpp"

#include <map>

#include "configuring/native/l2_table_error.hpp"
#include "rtrpc/result.hpp"

namespace ostrel::configuring::native::l2_table {
namespace {

using Error = NativeL2TableConfigError;

// The largest number a 12-bit VLAN field can hold.
constexpr std::uint16_t kLastVlan = 4095;

bool valid_vlan(std::uint16_t vlan) { return vlan >= 1 && vlan <= kLastVlan; }
// The lowest bit of the first octet marks a group address: 01 and FF have it set, 02 does not.
// Broadcast therefore counts as a group MAC.
bool group_mac(const models::MacAddress& mac) { return (mac[0] & 0x01) != 0; }

// What sets the two kinds apart: the entry built from an item and the errors naming the item.
struct UnicastKind {
  static rtk_l2_ucastAddr_s build(const models::l2_table::UnicastItem& item) {
    return static_unicast_entry(item);
  }
  static Error add_failed(const models::l2_table::UnicastItem& item) { return Error::UnicastAddFailed{item}; }
  static Error update_failed(const models::l2_table::UnicastItem& item) { return Error::UnicastUpdateFailed{item}; }
};

// Offers the same static functions as UnicastKind, which is what lets add_each take either as its
// Kind.
struct MulticastKind {
  static rtk_l2_mcastAddr_s build(const models::l2_table::MulticastItem& item) {
    return multicast_entry(item);
  }
  static Error add_failed(const models::l2_table::MulticastItem& item) { return Error::MulticastAddFailed{item}; }
  static Error update_failed(const models::l2_table::MulticastItem& item) {
    return Error::MulticastUpdateFailed{item};
  }
};

// The first current entry of each MAC, whatever its VLAN: built once per request, since a change may
// name as many MACs as the chip holds entries.
template <typename Entry>
std::map<models::MacAddress, const Entry*> first_entries(const std::vector<Entry>& entries) {
  std::map<models::MacAddress, const Entry*> first;
  // try_emplace leaves an existing key alone, so the earliest entry wins: with one MAC in VLAN 10
  // and later in VLAN 20, the map points to the VLAN 10 entry.
  for (const Entry& entry : entries) first.try_emplace(mac_of(entry), &entry);
  return first;
}

template <typename Entry>
const Entry* first_with_mac(const std::map<models::MacAddress, const Entry*>& first, const models::MacAddress& mac) {
  const auto found = first.find(mac);
  return found == first.end() ? nullptr : found->second;
}

// Deletes by the VLAN stored in the entry, not by one from the request. Moving a MAC from VLAN 10
// to VLAN 20 thus removes it from 10 before it is added to 20.
template <typename Entry>
std::int32_t delete_entry(const EntryOperations<Entry>& chip, const Entry& entry) {
  const rtrpc::Mac mac = mac_of(entry);
  return chip.del(entry.vid, &mac);
}

template <typename Kind, typename Entry, typename Item>
tl::expected<void, SwitchConfigError> add_each(const std::vector<Entry>& current,
                                                            const std::vector<Item>& items,
                                                            const EntryOperations<Entry>& chip) {
  const auto first = first_entries(current);
  for (const Item& item : items) {
    // A failed check is not an error: the item is left out and the rest of the batch goes on.
    if (!passes_check(item)) continue;
    // Not const, because the chip's add writes into the record it is given.
    Entry entry = Kind::build(item);
    const Entry* old = first_with_mac(first, item.mac);
    if (old == nullptr) {
      if (chip.add(&entry) != rtrpc::kOk) return tl::unexpected(Kind::add_failed(item).switch_config_error());
      continue;
    }
    // When this delete fails the new entry has not been sent, so there is nothing to restore.
    if (delete_entry(chip, *old) != rtrpc::kOk) return tl::unexpected(Kind::update_failed(item).switch_config_error());
    if (chip.add(&entry) != rtrpc::kOk) {
      // Best effort: the request fails either way, with the text that names the item.
      Entry restored = rewritable(*old);
      static_cast<void>(chip.add(&restored));
      return tl::unexpected(Kind::update_failed(item).switch_config_error());
    }
  }
  // Also the answer for an empty batch or one in which every item was skipped.
  return {};
}

template <typename Entry>
tl::expected<void, SwitchConfigError> delete_each(const std::vector<Entry>& current,
                                                               const std::vector<models::MacAddress>& macs,
                                                               const EntryOperations<Entry>& chip) {
  const auto first = first_entries(current);
  for (const models::MacAddress& mac : macs) {
    const Entry* entry = first_with_mac(first, mac);
    // A MAC without a current entry counts as already deleted, so repeating a finished request
    // against freshly read entries succeeds.
    if (entry == nullptr) continue;
    if (delete_entry(chip, *entry) != rtrpc::kOk) {
      return tl::unexpected(Error(Error::DeleteFailed{mac}).switch_config_error());
    }
  }
  return {};
}

}  // namespace

bool passes_check(const models::l2_table::UnicastItem& item) {
  // The group test refuses multicast and broadcast addresses, so the two overloads never accept
  // the same MAC.
  return valid_vlan(item.vlan) && item.port < models::port_count && !group_mac(item.mac);
}

bool passes_check(const models::l2_table::MulticastItem& item) { return valid_vlan(item.vlan) && group_mac(item.mac); }

tl::expected<void, SwitchConfigError> add_items(const std::vector<rtk_l2_ucastAddr_s>& current,
                                                             const std::vector<models::l2_table::UnicastItem>& items,
                                                             const EntryOperations<rtk_l2_ucastAddr_s>& chip) {
  // Only the kind has to be named; the entry and item types follow from the arguments.
  return add_each<UnicastKind>(current, items, chip);
}

tl::expected<void, SwitchConfigError> add_items(
    const std::vector<rtk_l2_mcastAddr_s>& current, const std::vector<models::l2_table::MulticastItem>& items,
    const EntryOperations<rtk_l2_mcastAddr_s>& chip) {
  return add_each<MulticastKind>(current, items, chip);
}

tl::expected<void, SwitchConfigError> delete_macs(const std::vector<rtk_l2_ucastAddr_s>& current,
                                                               const std::vector<models::MacAddress>& macs,
                                                               const EntryOperations<rtk_l2_ucastAddr_s>& chip) {
  return delete_each(current, macs, chip);
}

tl::expected<void, SwitchConfigError> delete_macs(const std::vector<rtk_l2_mcastAddr_s>& current,
                                                               const std::vector<models::MacAddress>& macs,
                                                               const EntryOperations<rtk_l2_mcastAddr_s>& chip) {
  return delete_each(current, macs, chip);
}

}  // namespace ostrel::configuring::native::l2_table
