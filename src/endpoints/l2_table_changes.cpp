#include "endpoints/l2_table_changes.hpp"

#include <algorithm>

#include "configuring/native/l2_table_error.hpp"
#include "rtrpc/result.hpp"

namespace ostrel::endpoints::l2_table_endpoints {
namespace {

using configuring::native::l2_table::mac_of;
using configuring::native::l2_table::NativeL2TableConfigError;
using configuring::native::l2_table::rewritable;
using Error = NativeL2TableConfigError;

constexpr std::uint16_t kLastVlan = 4095;

bool valid_vlan(std::uint16_t vlan) { return vlan >= 1 && vlan <= kLastVlan; }
bool group_mac(const models::MacAddress& mac) { return (mac[0] & 0x01) != 0; }

// What sets the two kinds apart: the entry built from an item and the errors naming the item.
struct UnicastKind {
  static rtk_l2_ucastAddr_s build(const models::l2_table::UnicastItem& item) {
    return configuring::native::l2_table::static_unicast_entry(item);
  }
  static Error add_failed(const models::l2_table::UnicastItem& item) { return Error::UnicastAddFailed{item}; }
  static Error update_failed(const models::l2_table::UnicastItem& item) { return Error::UnicastUpdateFailed{item}; }
};

struct MulticastKind {
  static rtk_l2_mcastAddr_s build(const models::l2_table::MulticastItem& item) {
    return configuring::native::l2_table::multicast_entry(item);
  }
  static Error add_failed(const models::l2_table::MulticastItem& item) { return Error::MulticastAddFailed{item}; }
  static Error update_failed(const models::l2_table::MulticastItem& item) {
    return Error::MulticastUpdateFailed{item};
  }
};

// The first entry with the MAC, whatever its VLAN; end() for none.
template <typename Entry>
typename std::vector<Entry>::const_iterator first_with_mac(const std::vector<Entry>& entries,
                                                           const models::MacAddress& mac) {
  return std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return mac_of(entry) == mac; });
}

template <typename Entry>
std::int32_t delete_entry(const EntryOperations<Entry>& chip, const Entry& entry) {
  const rtrpc::Mac mac = mac_of(entry);
  return chip.del(entry.vid, &mac);
}

template <typename Kind, typename Entry, typename Item>
tl::expected<void, configuring::SwitchConfigError> add_each(const std::vector<Entry>& current,
                                                            const std::vector<Item>& items,
                                                            const EntryOperations<Entry>& chip) {
  std::vector<bool> replaced(current.size(), false);
  for (const Item& item : items) {
    if (!passes_check(item)) continue;
    Entry entry = Kind::build(item);
    const auto old = first_with_mac(current, item.mac);
    if (old == current.end() || replaced[static_cast<std::size_t>(old - current.begin())]) {
      if (chip.add(&entry) != rtrpc::kOk) return tl::unexpected(Kind::add_failed(item).switch_config_error());
      continue;
    }
    if (delete_entry(chip, *old) != rtrpc::kOk) return tl::unexpected(Kind::update_failed(item).switch_config_error());
    replaced[static_cast<std::size_t>(old - current.begin())] = true;
    if (chip.add(&entry) != rtrpc::kOk) {
      // Best effort: the request fails either way, with the text that names the item.
      Entry restored = rewritable(*old);
      static_cast<void>(chip.add(&restored));
      return tl::unexpected(Kind::update_failed(item).switch_config_error());
    }
  }
  return {};
}

template <typename Entry>
tl::expected<void, configuring::SwitchConfigError> delete_each(const std::vector<Entry>& current,
                                                               const std::vector<models::MacAddress>& macs,
                                                               const EntryOperations<Entry>& chip) {
  std::vector<bool> deleted(current.size(), false);
  for (const models::MacAddress& mac : macs) {
    const auto entry = first_with_mac(current, mac);
    if (entry == current.end()) continue;
    const auto index = static_cast<std::size_t>(entry - current.begin());
    if (deleted[index]) continue;
    if (delete_entry(chip, *entry) != rtrpc::kOk) {
      return tl::unexpected(Error(Error::DeleteFailed{mac}).switch_config_error());
    }
    deleted[index] = true;
  }
  return {};
}

}  // namespace

bool passes_check(const models::l2_table::UnicastItem& item) {
  return valid_vlan(item.vlan) && item.port < models::port_count && !group_mac(item.mac);
}

bool passes_check(const models::l2_table::MulticastItem& item) { return valid_vlan(item.vlan) && group_mac(item.mac); }

tl::expected<void, configuring::SwitchConfigError> add_items(const std::vector<rtk_l2_ucastAddr_s>& current,
                                                             const std::vector<models::l2_table::UnicastItem>& items,
                                                             const EntryOperations<rtk_l2_ucastAddr_s>& chip) {
  return add_each<UnicastKind>(current, items, chip);
}

tl::expected<void, configuring::SwitchConfigError> add_items(
    const std::vector<rtk_l2_mcastAddr_s>& current, const std::vector<models::l2_table::MulticastItem>& items,
    const EntryOperations<rtk_l2_mcastAddr_s>& chip) {
  return add_each<MulticastKind>(current, items, chip);
}

tl::expected<void, configuring::SwitchConfigError> delete_macs(const std::vector<rtk_l2_ucastAddr_s>& current,
                                                               const std::vector<models::MacAddress>& macs,
                                                               const EntryOperations<rtk_l2_ucastAddr_s>& chip) {
  return delete_each(current, macs, chip);
}

tl::expected<void, configuring::SwitchConfigError> delete_macs(const std::vector<rtk_l2_mcastAddr_s>& current,
                                                               const std::vector<models::MacAddress>& macs,
                                                               const EntryOperations<rtk_l2_mcastAddr_s>& chip) {
  return delete_each(current, macs, chip);
}

}  // namespace ostrel::endpoints::l2_table_endpoints
