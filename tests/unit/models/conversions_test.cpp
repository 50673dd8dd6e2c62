// The model's conversions: the LACP hash mask in both directions, the multicast port mask and the
// protocol table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "models/acl.hpp"
#include "models/l2_table.hpp"
#include "models/lacp.hpp"

namespace ostrel::models {
namespace {

using lacp::Algorithm;
using lacp::LACPConfig;

// The two mask tests share this pair: writing to the chip takes `algorithms` as input and `mask`
// as the expected result, reading from it does the reverse.
struct ToMaskCase {
  std::set<Algorithm> algorithms;
  std::uint32_t mask;
};

TEST(LacpMask, FromAlgorithmsAlwaysSetsTheSourcePortBit) {
  // Holds the eleven named algorithms, so the row that uses it proves the top of the mask: ten
  // bits, 0x3FF, because NonExistant has no bit.
  const std::set<Algorithm> all{Algorithm::NonExistant, Algorithm::SrcPhyPort, Algorithm::SrcMAC,
                                Algorithm::DstMAC,      Algorithm::VLANId,     Algorithm::SrcIP,
                                Algorithm::DstIP,       Algorithm::SrcL4Port,  Algorithm::DstL4Port,
                                Algorithm::ProtoId,     Algorithm::IPv6FlowLabel};
  // Bits follow the enumeration shifted down by one: SrcPhyPort is bit 0, SrcMAC bit 1, up to
  // IPv6FlowLabel at bit 9. Bit 0 is set even for an empty set, so SrcMAC alone gives 0x002 |
  // 0x001 = 0x003. Values 11 and 255 lie past the last enumerator and must add nothing instead of
  // shifting a bit out of range.
  const ToMaskCase cases[] = {
      {{}, 0x001},
      {{Algorithm::NonExistant}, 0x001},
      {{Algorithm::SrcPhyPort}, 0x001},
      {{Algorithm::SrcMAC}, 0x003},
      {{Algorithm::SrcMAC, Algorithm::DstMAC}, 0x007},
      {{Algorithm::VLANId}, 0x009},
      {{Algorithm::SrcIP, Algorithm::DstIP, Algorithm::SrcL4Port, Algorithm::DstL4Port}, 0x0F1},
      {{Algorithm::ProtoId}, 0x101},
      {{Algorithm::IPv6FlowLabel}, 0x201},
      {all, 0x3FF},
      {{static_cast<Algorithm>(11)}, 0x001},
      {{static_cast<Algorithm>(255), Algorithm::DstMAC}, 0x005},
  };
  for (const auto& c : cases) EXPECT_EQ(LACPConfig::from_ostrel_algorithm_params(c.algorithms), c.mask) << c.mask;
}

TEST(LacpMask, FromChipMaskNamesEachBitOnce) {
  // Reading adds nothing: mask 0 gives an empty set. Any bit from 10 up stands for the same
  // NonExistant, so the 22 high bits of 0xFFFFFC00 collapse into one element, while known low bits
  // beside them are still named.
  const ToMaskCase cases[] = {
      {{}, 0},
      {{Algorithm::SrcPhyPort}, 0x001},
      {{Algorithm::SrcPhyPort, Algorithm::SrcMAC, Algorithm::DstMAC}, 0x007},
      {{Algorithm::IPv6FlowLabel}, 0x200},
      {{Algorithm::NonExistant}, 0x400},
      {{Algorithm::NonExistant}, 0xFFFFFC00},
      {{Algorithm::SrcPhyPort, Algorithm::SrcMAC, Algorithm::NonExistant}, 0x80000003},
      {{Algorithm::NonExistant, Algorithm::SrcPhyPort, Algorithm::SrcMAC, Algorithm::DstMAC, Algorithm::VLANId,
        Algorithm::SrcIP, Algorithm::DstIP, Algorithm::SrcL4Port, Algorithm::DstL4Port, Algorithm::ProtoId,
        Algorithm::IPv6FlowLabel},
       0xFFFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(LACPConfig::from_rtk_mask(c.mask), c.algorithms) << c.mask;
}

TEST(LacpMask, RoundTripDropsNonExistantAndAddsTheSourcePort) {
  const std::set<Algorithm> sent{Algorithm::NonExistant, Algorithm::DstIP, Algorithm::ProtoId};
  // DstIP is bit 5 and ProtoId bit 8, so the set becomes 0x020 | 0x100 | 0x001 = 0x121, which
  // reads back as three algorithms. The two conversions are therefore not inverses of each other.
  EXPECT_EQ(LACPConfig::from_rtk_mask(LACPConfig::from_ostrel_algorithm_params(sent)),
            (std::set<Algorithm>{Algorithm::SrcPhyPort, Algorithm::DstIP, Algorithm::ProtoId}));
}

using l2_table::EntryPortState;
using l2_table::MulticastItem;

// Builds a port array from zero-based indexes, which must be below `port_count`.
PortArray<EntryPortState> members(std::initializer_list<std::size_t> ports) {
  PortArray<EntryPortState> states;
  // Needed before the loop: Yes is discriminant 0, so a zeroed array would make every port a
  // member.
  states.fill(EntryPortState::No);
  for (const auto port : ports) states[port] = EntryPortState::Yes;
  return states;
}

TEST(MulticastPorts, MaskHasBitIOfWordZeroForEachMember) {
  struct Case {
    PortArray<EntryPortState> ports;
    l2_table::ChipPortMask mask;
  };
  PortArray<EntryPortState> all;
  all.fill(EntryPortState::Yes);
  // Port i is bit i of word 0: ports 0 and 27 give 0x00000001 | 0x08000000, and all 28 ports fill
  // the low 28 bits.
  const Case cases[] = {
      {members({}), {0, 0}},
      {all, {0x0FFFFFFF, 0}},
      {members({0, 27}), {0x08000001, 0}},
      {members({5}), {0x00000020, 0}},
  };
  for (const auto& c : cases) {
    // Unlike the hash mask, this mapping loses nothing for the 28 ports, so one table checks both
    // directions.
    EXPECT_EQ(MulticastItem::from_ostrel_ports(c.ports), c.mask);
    EXPECT_EQ(MulticastItem::to_ostrel_ports(c.mask), c.ports);
  }
  // Bits beyond the 28 ports and word 1 name no port.
  EXPECT_EQ(MulticastItem::to_ostrel_ports({0xF0000004, 0xFFFFFFFF}), members({2}));
}

TEST(ProtoTypes, ValuesHoldAll148UnderTheirNumbers) {
  const auto values = acl::proto_type_values();
  // Numbers 0 to 147 inclusive make 148 entries. The assertion stops the test here if the table
  // has another size, before the lookups below rely on its keys.
  ASSERT_EQ(values.size(), 148u);
  // Guards against a name filed under another protocol's number, which the size check alone would
  // miss.
  for (const auto& [number, proto] : values) EXPECT_EQ(static_cast<std::uint8_t>(proto), number);
  EXPECT_EQ(values.at(0), acl::ProtoType::Ipv6HopByHopOption);
  EXPECT_EQ(values.at(6), acl::ProtoType::TCP);
  EXPECT_EQ(values.at(147), acl::ProtoType::BIT_EMU);
  EXPECT_EQ(values.count(148), 0u);
}

}  // namespace
}  // namespace ostrel::models
