// Every enumeration, variant by variant: the writer names discriminants 0, 1, ... exactly as the
// record's list does (and refuses the next number), each name reads back to its value, and an unknown
// name is refused with the list of that enumeration.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "models/acl.hpp"
#include "models/l2_table.hpp"
#include "models/lacp.hpp"
#include "models/lldp.hpp"
#include "models/mirroring.hpp"
#include "models/port.hpp"
#include "models/protocol_state.hpp"
#include "models/stp.hpp"
#include "models/user/records.hpp"
#include "models/vlan.hpp"

namespace ostrel::models {
namespace {

// What the writer and the reader did with one enumeration, kept as text so that a mismatch prints
// the whole list or message.
struct Outcome {
  std::string written;  // the names of discriminants 0, 1, ... as one JSON array
  std::string unknown;  // the reader's message for the probe name
};

// Writes every discriminant from 0 until the writer refuses one; none above it may be written either.
template <class E>
Outcome outcome_of(const std::string& probe) {
  std::string written = "[";
  // Counts the names accepted so far, which is also the number the next accepted variant must
  // have.
  std::size_t declared = 0;
  // The counter is wider than eight bits on purpose: an 8-bit one would wrap from 255 to 0 and the
  // loop would not end.
  for (unsigned number = 0; number <= 255; ++number) {
    // A scoped enumeration has a fixed underlying type, so a number without an enumerator that
    // fits this type is still a valid value and reaches the writer's own check.
    const auto value = static_cast<E>(number);
    const auto name = json::write_compact(value);
    // A refusal must come with UndeclaredVariant and not some other error. The loop then goes on
    // instead of stopping, because a name accepted after a refused number is exactly what the gap
    // check has to see.
    if (!name) {
      EXPECT_EQ(name.error(), json::WriteError::UndeclaredVariant) << number;
      continue;
    }
    // If 3 were refused and 4 accepted, `number` would be 4 and `declared` still 3. The count
    // stays behind from then on, so later names fail as well.
    EXPECT_EQ(number, declared) << "a gap before " << *name;
    ++declared;
    // `*name` is already a JSON string with its quotes, so just the comma is added. The
    // parentheses matter, since `+` binds tighter than `?:`. Were number 0 refused, the text would
    // begin with "[," and differ from the expected list.
    written += (number == 0 ? "" : ",") + *name;
    // Feeds the writer's text straight to the reader, so both sides must agree on the spelling.
    // The `&&` below keeps a failed read from being dereferenced: it is reported as a failure of
    // this name and the loop continues.
    const auto read_back = json::read_body<E>(*name);
    EXPECT_TRUE(read_back.has_value() && *read_back == value) << *name;
  }
  written += "]";
  // An empty probe skips the unknown-name check and leaves `unknown` empty, which matches the
  // empty expected text in the table. The write and read-back checks above have run by then.
  if (probe.empty()) return {written, ""};
  // The probe is put between quotes without escaping, so it must not hold a quote or a backslash;
  // otherwise the body would be malformed JSON and the error would not concern the name.
  const auto refused = json::read_body<E>("\"" + probe + "\"");
  // "accepted" equals none of the expected messages, so a probe that is read as a value fails the
  // comparison in the test, and `error()` is not asked of a successful result.
  if (refused) return {written, "accepted"};
  // The body is well-formed JSON with a value outside the list, so the error has to be of kind
  // Data. The kind is checked here because Outcome carries just the message.
  EXPECT_EQ(refused.error().kind, json::ErrorKind::Data) << probe;
  return {written, refused.error().message};
}

// One row per enumeration. `name` labels failures of the final comparison; the checks inside
// outcome_of print the number, the variant or the probe instead.
struct Case {
  std::string name;
  Outcome outcome;
  std::string expected_written;
  std::string expected_unknown;  // empty for enumerations only written in answers
};

// Building the table does the work: each row calls outcome_of, whose own expectations run during
// the call and count for the test that called this function. To add a variant, put its name at its
// discriminant's position in the written list and in the message; to add an enumeration, add a
// row.
std::vector<Case> cases() {
  // Probes are mostly near misses: another case (`enable`), another enumeration's spelling
  // (`NonExistant` where the name is `NonExisted`), swapped parts (`TxRx`) or a number just
  // outside the range (`Trunk0`). They show that names match exactly. The message has two forms: a
  // list of two names reads "expected `A` or `B`", a longer one "expected one of" with commas.
  // Long texts are split into adjacent literals, which the compiler joins, so a comma or space at
  // a seam belongs to the expected text.
  return {
      {"ProtocolState", outcome_of<ProtocolState>("enable"), R"(["Disable","Enable","NonExistant"])",
       "unknown variant `enable`, expected one of `Disable`, `Enable`, `NonExistant`"},
      {"LinkStatus", outcome_of<port::LinkStatus>("NonExistant"), R"(["Up","Down","NonExisted"])",
       "unknown variant `NonExistant`, expected one of `Up`, `Down`, `NonExisted`"},
      {"MediaType", outcome_of<port::MediaType>("copper"), R"(["Fiber","Copper","Combo","NonExisted"])",
       "unknown variant `copper`, expected one of `Fiber`, `Copper`, `Combo`, `NonExisted`"},
      {"Speed", outcome_of<port::Speed>("FullDuplex2_5gLITE"),
       R"(["Auto","Down","HalfDuplex10m","FullDuplex10m","HalfDuplex100m","FullDuplex100m","HalfDuplex500m",)"
       R"("FullDuplex500m","HalfDuplex1g","FullDuplex1g","HalfDuplex2g","FullDuplex2g","HalfDuplex2_5gLite",)"
       R"("HalfDuplex2_5g","FullDuplex2_5gLite","FullDuplex2_5g","HalfDuplex5gLite","HalfDuplex5g",)"
       R"("FullDuplex5gLite","FullDuplex5g","HalfDuplex10gLite","HalfDuplex10g","FullDuplex10gLite",)"
       R"("FullDuplex10g","NonExisted"])",
       "unknown variant `FullDuplex2_5gLITE`, expected one of `Auto`, `Down`, `HalfDuplex10m`, `FullDuplex10m`, "
       "`HalfDuplex100m`, `FullDuplex100m`, `HalfDuplex500m`, `FullDuplex500m`, `HalfDuplex1g`, `FullDuplex1g`, "
       "`HalfDuplex2g`, `FullDuplex2g`, `HalfDuplex2_5gLite`, `HalfDuplex2_5g`, `FullDuplex2_5gLite`, "
       "`FullDuplex2_5g`, `HalfDuplex5gLite`, `HalfDuplex5g`, `FullDuplex5gLite`, `FullDuplex5g`, "
       "`HalfDuplex10gLite`, `HalfDuplex10g`, `FullDuplex10gLite`, `FullDuplex10g`, `NonExisted`"},
      {"FlowControl", outcome_of<port::FlowControl>("On"), R"(["Enable","Disable","NonExisted"])",
       "unknown variant `On`, expected one of `Enable`, `Disable`, `NonExisted`"},
      {"VLANState", outcome_of<vlan::VLANState>("Yes"), R"(["No","Tagged","Untagged"])",
       "unknown variant `Yes`, expected one of `No`, `Tagged`, `Untagged`"},
      {"STPVersion", outcome_of<stp::STPVersion>("MSTI"), R"(["STP","RSTP","MSTP"])",
       "unknown variant `MSTI`, expected one of `STP`, `RSTP`, `MSTP`"},
      {"AdminEdge", outcome_of<stp::AdminEdge>("edge"), R"(["Edge","NonEdge"])",
       "unknown variant `edge`, expected `Edge` or `NonEdge`"},
      {"BPDUGuard", outcome_of<stp::BPDUGuard>("Inactive"), R"(["Active","NonActive"])",
       "unknown variant `Inactive`, expected `Active` or `NonActive`"},
      {"STPPtP", outcome_of<stp::STPPtP>("true"), R"(["True","False","Auto"])",
       "unknown variant `true`, expected one of `True`, `False`, `Auto`"},
      {"STPPortRole", outcome_of<stp::STPPortRole>(""), R"(["Root","Designated","Alternate","Backup","Disabled"])", ""},
      {"STPPortState", outcome_of<stp::STPPortState>(""), R"(["Discarding","Learning","Forwarding","Listening"])", ""},
      {"LACPState", outcome_of<lacp::LACPState>("Enable"), R"(["StandAlone","Disable","NonExistant"])",
       "unknown variant `Enable`, expected one of `StandAlone`, `Disable`, `NonExistant`"},
      {"lacp::PortState", outcome_of<lacp::PortState>("Trunk0"),
       R"(["No","Trunk1","Trunk2","Trunk3","Trunk4","Trunk5","Trunk6","Trunk7","Trunk8"])",
       "unknown variant `Trunk0`, expected one of `No`, `Trunk1`, `Trunk2`, `Trunk3`, `Trunk4`, `Trunk5`, `Trunk6`, "
       "`Trunk7`, `Trunk8`"},
      {"Algorithm", outcome_of<lacp::Algorithm>("SrcMac"),
       R"(["NonExistant","SrcPhyPort","SrcMAC","DstMAC","VLANId","SrcIP","DstIP","SrcL4Port","DstL4Port",)"
       R"("ProtoId","IPv6FlowLabel"])",
       "unknown variant `SrcMac`, expected one of `NonExistant`, `SrcPhyPort`, `SrcMAC`, `DstMAC`, `VLANId`, "
       "`SrcIP`, `DstIP`, `SrcL4Port`, `DstL4Port`, `ProtoId`, `IPv6FlowLabel`"},
      {"LLDPStatus", outcome_of<lldp::LLDPStatus>("TxRx"), R"(["No","Rx","Tx","RxTx"])",
       "unknown variant `TxRx`, expected one of `No`, `Rx`, `Tx`, `RxTx`"},
      {"LLDPDisplay", outcome_of<lldp::LLDPDisplay>("Hidden"), R"(["Hide","Show"])",
       "unknown variant `Hidden`, expected `Hide` or `Show`"},
      {"ACLAction", outcome_of<acl::ACLAction>("Deny"), R"(["Permit","Prevent"])",
       "unknown variant `Deny`, expected `Permit` or `Prevent`"},
      {"ACLPortState", outcome_of<acl::ACLPortState>("Exclude"), R"(["Include","No"])",
       "unknown variant `Exclude`, expected `Include` or `No`"},
      {"ProtoType", outcome_of<acl::ProtoType>("tcp"),
       R"(["Ipv6HopByHopOption","ICMP","IGMP","GGP","IPv4","ST","TCP","CBT","EGP","IGP","BBN_RCC_MON","NVP_II",)"
       R"("PUP","ARGUS","EMCON","XNET","CHAOS","UDP","MUX","DCN_MEAS","HMP","PRM","XNS_IDP","Trunk1","Trunk2",)"
       R"("Leaf1","Leaf2","RDP","IRTP","ISO_TP4","NETBLT","MFE_NSP","MERIT_INP","DCCP","_3PC","IDPR","XTP",)"
       R"("DDP","IDPR_CMTP","TPPlusPlus","IL","IPv6","SDRP","Ipv6Route","Ipv6Frag","IDRP","RSVP","GRE","DSR",)"
       R"("BNA","ESP","AH","I_NLSP","SWIPE","NARP","MinIpv4","TLSP","SKIP","Ipv6Icmp","Ipv6NoNxt","Ipv6Opts",)"
       R"("AnyHostInternalProtocol","CFTP","AnyLocalNetwork","SAT_EXPAK","KRYPTOLAN","RVD","IPPC",)"
       R"("AnyDistributedFileSystem","SAT_MON","VISA","IPCV","CPNX","CPHB","WSN","PVP","BR_SAT_MON","SUN_ND",)"
       R"("WB_MON","WB_EXPAK","ISO_IP","VMTP","SECURE_VMTP","VINES","IPTM","NSFNET_IGP","DGP","TCF","EIGRP",)"
       R"("OSPFIGP","Sprite_RPC","LARP","MTP","AX_25","IPIP","MICP","SCC_SP","ETHERIP","ENCAP",)"
       R"("AnyPrivateEncryptionScheme","GMTP","IFMP","PNNI","PIM","ARIS","SCPS","QNX","A_N","IPComp","SNP",)"
       R"("CompaqPeer","IPX_in_IP","VRRP","PGM","Any0HopProtocol","L2TP","DDX","IATP","STP","SRP","UTI","SMP",)"
       R"("SM","PTP","ISISOverIpv4","FIRE","CRTP","CRUDP","SSCOPMCE","IPLT","SPS","PIPE","SCTP","FC",)"
       R"("RSVP_E2E_IGNORE","MobilityHeader","UDPLite","MPLS_in_IP","Manet","HIP","Shim6","WESP","ROHC",)"
       R"("Ethernet","AGGFRAG","NSH","Homa","BIT_EMU"])",
       "unknown variant `tcp`, expected "
       "one of `Ipv6HopByHopOption`, `ICMP`, `IGMP`, `GGP`, `IPv4`, `ST`, `TCP`, `CBT`, `EGP`, `IGP`, "
       "`BBN_RCC_MON`, `NVP_II`, `PUP`, `ARGUS`, `EMCON`, `XNET`, `CHAOS`, `UDP`, `MUX`, `DCN_MEAS`, `HMP`, "
       "`PRM`, `XNS_IDP`, `Trunk1`, `Trunk2`, `Leaf1`, `Leaf2`, `RDP`, `IRTP`, `ISO_TP4`, `NETBLT`, "
       "`MFE_NSP`, `MERIT_INP`, `DCCP`, `_3PC`, `IDPR`, `XTP`, `DDP`, `IDPR_CMTP`, `TPPlusPlus`, `IL`, "
       "`IPv6`, `SDRP`, `Ipv6Route`, `Ipv6Frag`, `IDRP`, `RSVP`, `GRE`, `DSR`, `BNA`, `ESP`, `AH`, `I_NLSP`, "
       "`SWIPE`, `NARP`, `MinIpv4`, `TLSP`, `SKIP`, `Ipv6Icmp`, `Ipv6NoNxt`, `Ipv6Opts`, "
       "`AnyHostInternalProtocol`, `CFTP`, `AnyLocalNetwork`, `SAT_EXPAK`, `KRYPTOLAN`, `RVD`, `IPPC`, "
       "`AnyDistributedFileSystem`, `SAT_MON`, `VISA`, `IPCV`, `CPNX`, `CPHB`, `WSN`, `PVP`, `BR_SAT_MON`, "
       "`SUN_ND`, `WB_MON`, `WB_EXPAK`, `ISO_IP`, `VMTP`, `SECURE_VMTP`, `VINES`, `IPTM`, `NSFNET_IGP`, "
       "`DGP`, `TCF`, `EIGRP`, `OSPFIGP`, `Sprite_RPC`, `LARP`, `MTP`, `AX_25`, `IPIP`, `MICP`, `SCC_SP`, "
       "`ETHERIP`, `ENCAP`, `AnyPrivateEncryptionScheme`, `GMTP`, `IFMP`, `PNNI`, `PIM`, `ARIS`, `SCPS`, "
       "`QNX`, `A_N`, `IPComp`, `SNP`, `CompaqPeer`, `IPX_in_IP`, `VRRP`, `PGM`, `Any0HopProtocol`, `L2TP`, "
       "`DDX`, `IATP`, `STP`, `SRP`, `UTI`, `SMP`, `SM`, `PTP`, `ISISOverIpv4`, `FIRE`, `CRTP`, `CRUDP`, "
       "`SSCOPMCE`, `IPLT`, `SPS`, `PIPE`, `SCTP`, `FC`, `RSVP_E2E_IGNORE`, `MobilityHeader`, `UDPLite`, "
       "`MPLS_in_IP`, `Manet`, `HIP`, `Shim6`, `WESP`, `ROHC`, `Ethernet`, `AGGFRAG`, `NSH`, `Homa`, "
       "`BIT_EMU`"},
      {"EntryPortState", outcome_of<l2_table::EntryPortState>("yes"), R"(["Yes","No"])",
       "unknown variant `yes`, expected `Yes` or `No`"},
      {"l2_table::PortState", outcome_of<l2_table::PortState>("Learning"),
       R"(["AutoLearning","Suspend","NoLearning","NonExistant"])",
       "unknown variant `Learning`, expected one of `AutoLearning`, `Suspend`, `NoLearning`, `NonExistant`"},
      {"MirroringOperation", outcome_of<mirroring::MirroringOperation>("and"), R"(["AND","OR","NonExistant"])",
       "unknown variant `and`, expected one of `AND`, `OR`, `NonExistant`"},
      {"MirroringState", outcome_of<mirroring::MirroringState>("On"), R"(["Disable","Enable","NonExistant"])",
       "unknown variant `On`, expected one of `Disable`, `Enable`, `NonExistant`"},
      {"MirroringMode", outcome_of<mirroring::MirroringMode>("Tagged"), R"(["NonSelected","All","Ingress","Egress"])",
       "unknown variant `Tagged`, expected one of `NonSelected`, `All`, `Ingress`, `Egress`"},
      {"Permission", outcome_of<user::Permission>("ports"),
       R"(["Ports","VLANs","Mirroring","LACP","L2Table","STP","LLDP","NTP","ACL"])",
       "unknown variant `ports`, expected one of `Ports`, `VLANs`, `Mirroring`, `LACP`, `L2Table`, `STP`, `LLDP`, "
       "`NTP`, `ACL`"},
  };
}

TEST(Enumerations, WriteEveryVariantAsListedAndRefuseUnknownNamesWithTheList) {
  // The loop keeps the returned vector alive, so cases() runs once and the enumerations are not
  // written again for each comparison.
  for (const auto& c : cases()) {
    // Compares order and completeness together: a renamed, moved, added or missing variant changes
    // this one string. EXPECT rather than ASSERT lets the remaining enumerations report too.
    EXPECT_EQ(c.outcome.written, c.expected_written) << c.name;
    EXPECT_EQ(c.outcome.unknown, c.expected_unknown) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::models
