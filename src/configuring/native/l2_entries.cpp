#include "configuring/native/l2_entries.hpp"

#include <cstring>

namespace ostrel::configuring::native::l2_table {
namespace {

template <typename Entry>
models::MacAddress mac_bytes(const Entry& entry) {
  models::MacAddress mac{};
  static_assert(sizeof entry.mac == mac.size());
  std::memcpy(mac.data(), entry.mac, mac.size());
  return mac;
}

}  // namespace

rtk_l2_ucastAddr_s static_unicast_entry(const models::l2_table::UnicastItem& item) {
  rtk_l2_ucastAddr_s entry{};
  entry.vid = item.vlan;
  std::memcpy(entry.mac, item.mac.data(), sizeof entry.mac);
  entry.port = item.port;
  entry.flags = rtk::rtrpc_l2::kStaticEntryFlag;
  return entry;
}

rtk_l2_mcastAddr_s multicast_entry(const models::l2_table::MulticastItem& item) {
  rtk_l2_mcastAddr_s entry{};
  entry.vid = item.vlan;
  std::memcpy(entry.mac, item.mac.data(), sizeof entry.mac);
  const models::l2_table::ChipPortMask mask = models::l2_table::MulticastItem::from_ostrel_ports(item.ports);
  entry.portmask[0] = mask[0];
  entry.portmask[1] = mask[1];
  return entry;
}

models::l2_table::UnicastItem unicast_item(const rtk_l2_ucastAddr_s& entry) {
  return {.port = static_cast<std::uint8_t>(entry.port & 0xFF),
          .vlan = static_cast<std::uint16_t>(entry.vid & 0xFFFF),
          .mac = mac_bytes(entry)};
}

models::l2_table::MulticastItem multicast_item(const rtk_l2_mcastAddr_s& entry) {
  return {.ports = models::l2_table::MulticastItem::to_ostrel_ports({entry.portmask[0], entry.portmask[1]}),
          .vlan = entry.vid,
          .mac = mac_bytes(entry)};
}

rtk_l2_ucastAddr_s rewritable(const rtk_l2_ucastAddr_s& entry) {
  rtk_l2_ucastAddr_s copy{};
  copy.vid = entry.vid;
  std::memcpy(copy.mac, entry.mac, sizeof copy.mac);
  copy.port = entry.port;
  copy.flags = entry.flags;
  return copy;
}

rtk_l2_mcastAddr_s rewritable(const rtk_l2_mcastAddr_s& entry) {
  rtk_l2_mcastAddr_s copy{};
  copy.vid = entry.vid;
  std::memcpy(copy.mac, entry.mac, sizeof copy.mac);
  copy.portmask[0] = entry.portmask[0];
  copy.portmask[1] = entry.portmask[1];
  return copy;
}

models::MacAddress mac_of(const rtk_l2_ucastAddr_s& entry) { return mac_bytes(entry); }
models::MacAddress mac_of(const rtk_l2_mcastAddr_s& entry) { return mac_bytes(entry); }

}  // namespace ostrel::configuring::native::l2_table
