/*
 * Reads the switch chip's address table and learning settings and carries out changes to its
 * static unicast and multicast entries. Table reads run through walk_table, which turns a series
 * of chip calls into a vector of records or one error; the public getters then map those records
 * to model items. Adds and deletes run through change, which chains reading the records, altering
 * the chip and reading the items back, so a failure in one step skips the later ones. The two
 * mutexes are the state shared between calls.
 */
#include "configuring/native/l2_table.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

#include "configuring/native/l2_table_changes.hpp"
#include "logging.hpp"
#include "rtrpc/l2.hpp"
#include "rtrpc/result.hpp"

namespace ostrel::configuring::native::l2_table {
namespace {

constexpr std::string_view kTarget = "ostrel::configuring::native::l2_table";
constexpr std::uint32_t kUnit = 0;

// One lock per table, so a unicast change and a multicast change may overlap. std::mutex is not
// recursive, and change holds it while calling the readers, so a reader that took the same lock
// would deadlock.
std::mutex unicast_changes;
std::mutex multicast_changes;

// Walks a table from scan index -1: one zeroed record and the scan index go into every call as the chip
// left them; `next` makes one call, `keep` chooses the entries to return.
template <typename Entry, typename Next, typename Keep>
tl::expected<std::vector<Entry>, SwitchConfigError> walk_table(Walk walk, Next next, Keep keep) {
  Entry entry{};
  std::int32_t scan_index = -1;
  std::vector<Entry> entries;
  // The bound counts chip calls, not kept entries: records that `keep` turns down use it up too.
  for (std::uint32_t read = 0; read < kWalkBound; ++read) {
    const std::int32_t code = next(&scan_index, &entry);
    // Both codes are a normal end. When one comes on the first call the result is an empty vector,
    // not an error.
    if (code == rtrpc::kEntryNotFound || code == rtrpc::kL2WalkEnd) return entries;
    if (code != rtrpc::kOk) {
      // Entries gathered before the failing call are dropped; a caller gets the whole table or an
      // error, not a part of it.
      return tl::unexpected(NativeL2TableConfigError(NativeL2TableConfigError::MacValueFailed{code, walk})
                                .switch_config_error());
    }
    // Stores a copy, because the next call writes into the same record.
    if (keep(entry)) entries.push_back(entry);
  }
  // Reached after 131072 calls (1 << 17) that all succeeded. What was collected is discarded,
  // since the table's end was not seen.
  return tl::unexpected(
      NativeL2TableConfigError(NativeL2TableConfigError::WalkWithoutEnd{walk, kWalkBound}).switch_config_error());
}

tl::expected<std::vector<rtk_l2_ucastAddr_s>, SwitchConfigError> unicast_walk(Walk walk) {
  // Decides both the flag given to the chip and the filter, so the two cannot disagree. Any value
  // but StaticUnicast walks as dynamic.
  const bool include_static = walk == Walk::StaticUnicast;
  return walk_table<rtk_l2_ucastAddr_s>(
      walk,
      [include_static](std::int32_t* scan_index, rtk_l2_ucastAddr_s* entry) {
        return rtrpc_l2_nextValidAddr_get(kUnit, scan_index, include_static ? 1 : 0, entry);
      },
      [include_static](const rtk_l2_ucastAddr_s& entry) {
        // Flag 1 walks static entries among others; flag 0 walks what the chip counts as dynamic.
        return !include_static || (entry.flags & rtk::rtrpc_l2::kStaticEntryFlag) != 0;
      });
}

// Item comes first because it cannot be deduced and callers must name it; Entry and Convert follow
// from the arguments. The result has one item per entry, in the same order.
template <typename Item, typename Entry, typename Convert>
std::vector<Item> items_of(const std::vector<Entry>& entries, Convert convert) {
  std::vector<Item> items;
  items.reserve(entries.size());
  std::transform(entries.begin(), entries.end(), std::back_inserter(items), convert);
  return items;
}

std::vector<models::l2_table::UnicastItem> unicast_items(const std::vector<rtk_l2_ucastAddr_s>& entries) {
  return items_of<models::l2_table::UnicastItem>(entries, [](const auto& e) { return unicast_item(e); });
}

// 0 to 2 are the chip's own learning-mode numbers; every other number, negative ones too, is NonExistant.
models::l2_table::PortState port_state(std::int32_t mode) {
  // The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295 and fails the
  // test below just as 3 does.
  const auto number = static_cast<std::uint32_t>(mode);
  return number < 3 ? static_cast<models::l2_table::PortState>(number) : models::l2_table::PortState::NonExistant;
}

// A plain function pointer, so change can deduce its Entry and Item types from the names of the
// readers passed to it.
template <typename T>
using Read = tl::expected<std::vector<T>, SwitchConfigError> (*)();

// The chip's add and delete of one entry, answering the chip's code. An add travels in the get direction
// and hands the entry back as the driver wrote it.
std::int32_t add_unicast(rtk_l2_ucastAddr_s* entry) { return rtrpc_l2_addr_add(kUnit, entry); }
std::int32_t delete_unicast(std::uint32_t vlan, const rtrpc::Mac* mac) { return rtrpc_l2_addr_del(kUnit, vlan, mac); }
std::int32_t add_multicast(rtk_l2_mcastAddr_s* entry) { return rtrpc_l2_mcastAddr_add(kUnit, entry); }
std::int32_t delete_multicast(std::uint32_t vlan, const rtrpc::Mac* mac) {
  return rtrpc_l2_mcastAddr_del(kUnit, vlan, mac);
}

constexpr EntryOperations<rtk_l2_ucastAddr_s> kUnicastChip{.add = add_unicast, .del = delete_unicast};
constexpr EntryOperations<rtk_l2_mcastAddr_s> kMulticastChip{.add = add_multicast, .del = delete_multicast};

// One change of a table under its lock: its current entries read, the chip changed by them (`step`:
// items added, or MACs deleted), the table read back.
template <typename Entry, typename Item, typename Step>
tl::expected<std::vector<Item>, SwitchConfigError> change(std::mutex& lock, Read<Entry> entries, const Step& step,
                                                          Read<Item> items) {
  // Held until the return value is built, which includes the read-back.
  const std::lock_guard one_change(lock);
  // The vector from the first read lives until this whole expression ends, so the step may keep
  // pointers into it while it runs. If the step fails, the table is not read back and the step's
  // error is returned.
  return entries().and_then(step).and_then(items);
}

}  // namespace

tl::expected<models::l2_table::L2TableConfig, SwitchConfigError> get_l2_table_config() {
  // Kept when the chip reports success without data.
  std::uint32_t aging_time = 15;
  if (rtrpc_l2_agingTime_get(kUnit, 0, &aging_time) != rtrpc::kOk) {
    return tl::unexpected(
        NativeL2TableConfigError(NativeL2TableConfigError::AgingTimeFailed{}).switch_config_error());
  }
  logging::info(kTarget, fmt::format("age: {}", aging_time));

  models::PortArray<std::int32_t> modes;
  // 3 lies just past the learning modes 0 to 2, so a port whose call succeeds without writing a
  // mode ends up as NonExistant.
  modes.fill(3);
  std::uint32_t action = 0;
  for (std::uint32_t port = 0; port < modes.size(); ++port) {
    // The call writes an unsigned number into a signed element; C++ allows access to an integer
    // through its unsigned counterpart. Keeping the array signed makes the log below show such a
    // value as negative.
    auto* mode = reinterpret_cast<std::uint32_t*>(&modes[port]);
    if (rtrpc_l2_portNewMacOp_get(kUnit, port, mode, &action) != rtrpc::kOk) {
      return tl::unexpected(
          NativeL2TableConfigError(NativeL2TableConfigError::PortModeFailed{port}).switch_config_error());
    }
  }
  logging::info(kTarget, fmt::format("modes: [{}]", fmt::join(modes, ", ")));

  models::l2_table::L2TableConfig config{.age = aging_time};
  std::transform(modes.begin(), modes.end(), config.port_states.begin(), port_state);
  return config;
}

tl::expected<std::vector<rtk_l2_ucastAddr_s>, SwitchConfigError> static_ucast() {
  return unicast_walk(Walk::StaticUnicast);
}

tl::expected<std::vector<models::l2_table::UnicastItem>, SwitchConfigError> get_static_unicast_macs() {
  return static_ucast().map(unicast_items);
}

tl::expected<std::vector<models::l2_table::UnicastItem>, SwitchConfigError> get_dynamic_unicast_macs() {
  return unicast_walk(Walk::DynamicUnicast).map(unicast_items);
}

tl::expected<std::vector<rtk_l2_mcastAddr_s>, SwitchConfigError> mcast_entries() {
  // No filter is needed here, unlike the static walk: each record the chip hands out is kept.
  return walk_table<rtk_l2_mcastAddr_s>(
      Walk::Multicast,
      [](std::int32_t* scan_index, rtk_l2_mcastAddr_s* entry) {
        return rtrpc_l2_nextValidMcastAddr_get(kUnit, scan_index, entry);
      },
      [](const rtk_l2_mcastAddr_s&) { return true; });
}

tl::expected<std::vector<models::l2_table::MulticastItem>, SwitchConfigError> get_multicast_macs() {
  return mcast_entries().map([](const std::vector<rtk_l2_mcastAddr_s>& entries) {
    return items_of<models::l2_table::MulticastItem>(entries, [](const auto& e) { return multicast_item(e); });
  });
}

tl::expected<std::vector<models::l2_table::UnicastItem>, SwitchConfigError> add_static_unicast_items(
    const std::vector<models::l2_table::UnicastItem>& items) {
  // Items that fail their check are skipped without an error, so success does not mean that each
  // item was added; the returned table shows what is there. Capturing by reference is fine because
  // change runs the step before it returns.
  return change(
      unicast_changes, static_ucast, [&](const auto& current) { return add_items(current, items, kUnicastChip); },
      get_static_unicast_macs);
}

tl::expected<std::vector<models::l2_table::UnicastItem>, SwitchConfigError> delete_static_unicast_macs(
    const std::vector<models::MacAddress>& macs) {
  // The step sees only entries with the static flag. A MAC the chip holds just as a dynamic entry
  // is not found among them and is passed over without an error.
  return change(
      unicast_changes, static_ucast, [&](const auto& current) { return delete_macs(current, macs, kUnicastChip); },
      get_static_unicast_macs);
}

tl::expected<std::vector<models::l2_table::MulticastItem>, SwitchConfigError> add_multicast_items(
    const std::vector<models::l2_table::MulticastItem>& items) {
  return change(
      multicast_changes, mcast_entries, [&](const auto& current) { return add_items(current, items, kMulticastChip); },
      get_multicast_macs);
}

tl::expected<std::vector<models::l2_table::MulticastItem>, SwitchConfigError> delete_multicast_macs(
    const std::vector<models::MacAddress>& macs) {
  return change(
      multicast_changes, mcast_entries, [&](const auto& current) { return delete_macs(current, macs, kMulticastChip); },
      get_multicast_macs);
}

}  // namespace ostrel::configuring::native::l2_table
