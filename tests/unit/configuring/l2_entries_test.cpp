// The L2 entry records as the chip's driver reads them: the bytes of the entries built for adding, and
// the items read from records. Also built for the big-endian MIPS target, where the flags word's static
// bit lies in byte 23.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "configuring/native/l2_entries.hpp"

namespace ostrel::configuring::native::l2_table {
namespace {

using models::l2_table::EntryPortState;
using models::l2_table::MulticastItem;
using models::l2_table::UnicastItem;

// Copies a record's raw object representation, padding included, so an equality check covers bytes
// no field names. The vectors also compare by length, which pins the record sizes the tests spell
// out: 92 bytes for a unicast entry and 76 for a multicast one.
template <typename Record>
std::vector<std::uint8_t> bytes_of(const Record& record) {
  std::vector<std::uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// A number at a byte offset in the host's byte order, as the driver reads it.
void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    // Picks which byte of the value lands at offset i. For 4095 (0x00000FFF) at width 4, a
    // little-endian host stores FF 0F 00 00 and a big-endian one 00 00 0F FF. The caller must have
    // sized the vector to at least at + width, since the index is not checked.
    const std::size_t shift = std::endian::native == std::endian::big ? 8 * (width - 1 - i) : 8 * i;
    bytes[at + i] = static_cast<std::uint8_t>(value >> shift);
  }
}

models::PortArray<EntryPortState> members(std::initializer_list<std::size_t> ports) {
  models::PortArray<EntryPortState> all;
  // Sets all ports to No first, so a comparison with the result also proves that the ports not
  // listed are absent from an entry.
  all.fill(EntryPortState::No);
  for (const std::size_t port : ports) all[port] = EntryPortState::Yes;
  return all;
}

TEST(L2Entries, StaticUnicastEntryCarriesVlanMacPortAndExactlyTheStaticFlag) {
  const auto entry = static_unicast_entry({.port = 27, .vlan = 4095, .mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}});
  // Starts from 92 zero bytes and fills in just the named fields. A stray flag bit or an uncleared
  // reserved byte in the built entry therefore fails the comparison.
  std::vector<std::uint8_t> expected(92, 0);
  put(expected, 0, 4095, 4);
  const std::uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(expected.data() + 4, mac, 6);
  put(expected, 12, 27, 4);
  put(expected, 20, 0x08, 4);
  EXPECT_EQ(bytes_of(entry), expected);
  if constexpr (std::endian::native == std::endian::big) {
    EXPECT_EQ(bytes_of(entry)[23], 0x08);
    // 4095 is 0x0FFF, so on a big-endian target the low byte FF ends the four-byte VLAN word at
    // offset 3 and 0F sits before it at offset 2.
    EXPECT_EQ(bytes_of(entry)[3], 0xFF);
    EXPECT_EQ(bytes_of(entry)[2], 0x0F);
  }
}

TEST(L2Entries, MulticastEntryCarriesVlanMacAndPortMaskWordZeroOnly) {
  const auto entry = multicast_entry({.ports = members({0, 5, 27}), .vlan = 20, .mac = {0x01, 0x00, 0x5E, 1, 2, 3}});
  std::vector<std::uint8_t> expected(76, 0);
  // The multicast VLAN is two bytes wide, not four as in the unicast entry, so the MAC follows at
  // offset 2 instead of 4.
  put(expected, 0, 20, 2);
  const std::uint8_t mac[6] = {0x01, 0x00, 0x5E, 1, 2, 3};
  std::memcpy(expected.data() + 2, mac, 6);
  // One bit for each member port: port 0 gives 0x1, port 5 gives 0x20 and port 27 gives
  // 0x08000000, together 0x08000021. The next mask word, at offset 16, has to stay zero.
  put(expected, 12, 0x08000021, 4);
  EXPECT_EQ(bytes_of(entry), expected);
  if constexpr (std::endian::native == std::endian::big) {
    EXPECT_EQ(bytes_of(entry)[1], 20);
    EXPECT_EQ(bytes_of(entry)[12], 0x08);
    EXPECT_EQ(bytes_of(entry)[15], 0x21);
  }
}

TEST(L2Entries, UnicastItemTakesTheLowBitsOfVlanAndPortWords) {
  std::vector<std::uint8_t> bytes(92, 0xEE);  // bytes the daemon does not name are ignored
  // Bits above the item's width are set on purpose. 0x0003000A must come out as VLAN 10 (0x000A),
  // and the port word 0x00000105 below as port 5.
  put(bytes, 0, 0x0003000A, 4);
  const std::uint8_t mac[6] = {2, 0, 0x5E, 0x10, 0, 7};
  std::memcpy(bytes.data() + 4, mac, 6);
  put(bytes, 12, 0x00000105, 4);
  rtk_l2_ucastAddr_s record{};
  std::memcpy(&record, bytes.data(), sizeof record);
  const UnicastItem item = unicast_item(record);
  EXPECT_EQ(item.vlan, 10);
  EXPECT_EQ(item.port, 5);
  EXPECT_EQ(item.mac, (models::MacAddress{2, 0, 0x5E, 0x10, 0, 7}));
}

TEST(L2Entries, MulticastItemShowsPortsZeroTo27OfWordZero) {
  std::vector<std::uint8_t> bytes(76, 0);
  put(bytes, 0, 300, 2);
  const std::uint8_t mac[6] = {0x01, 0x00, 0x5E, 0, 0, 9};
  std::memcpy(bytes.data() + 2, mac, 6);
  put(bytes, 12, 0x10000005, 4);  // ports 0 and 2, and bit 28
  // Word 1 is filled completely to show that none of its bits leaks into the 28 ports of the item.
  put(bytes, 16, 0xFFFFFFFF, 4);  // word 1
  rtk_l2_mcastAddr_s record{};
  std::memcpy(&record, bytes.data(), sizeof record);
  const MulticastItem item = multicast_item(record);
  EXPECT_EQ(item.vlan, 300);
  EXPECT_EQ(item.mac, (models::MacAddress{0x01, 0x00, 0x5E, 0, 0, 9}));
  EXPECT_EQ(item.ports, members({0, 2}));
}

TEST(L2Entries, RewritableEntriesKeepTheNamedFieldsOnly) {
  // The 0xEE filler stands in each byte the test does not overwrite. Any of it that survives
  // outside the fields expected below shows that a field was copied which should have been zeroed.
  std::vector<std::uint8_t> unicast(92, 0xEE);
  put(unicast, 0, 10, 4);
  put(unicast, 12, 3, 4);
  put(unicast, 20, 0x08, 4);
  rtk_l2_ucastAddr_s unicast_record{};
  std::memcpy(&unicast_record, unicast.data(), sizeof unicast_record);
  std::vector<std::uint8_t> expected(92, 0);
  put(expected, 0, 10, 4);
  // The MAC was never overwritten above, so it keeps its filler and must be carried over. Bytes 10
  // to 11, 16 to 19 and everything from 24 on must turn to zero.
  std::memset(expected.data() + 4, 0xEE, 6);
  put(expected, 12, 3, 4);
  put(expected, 20, 0x08, 4);
  EXPECT_EQ(bytes_of(rewritable(unicast_record)), expected);

  std::vector<std::uint8_t> multicast(76, 0xEE);
  rtk_l2_mcastAddr_s multicast_record{};
  std::memcpy(&multicast_record, multicast.data(), sizeof multicast_record);
  std::vector<std::uint8_t> expected_multicast(76, 0);
  // Eight bytes cover the two of the VLAN and the six of the MAC. Bytes 8 to 11, between the MAC
  // and the port mask, are expected to be cleared, as is everything from byte 20.
  std::memset(expected_multicast.data(), 0xEE, 8);       // VLAN and MAC
  std::memset(expected_multicast.data() + 12, 0xEE, 8);  // both port-mask words
  EXPECT_EQ(bytes_of(rewritable(multicast_record)), expected_multicast);
}

}  // namespace
}  // namespace ostrel::configuring::native::l2_table
