// Access-control rules (only their JSON form: no rule is stored or applied) and the table of IP
// protocols.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/describe.hpp"
#include "models/shared_types.hpp"

namespace ostrel::models::acl {

OSTREL_JSON_ENUM(ACLAction, Permit, Prevent)
OSTREL_JSON_ENUM(ACLPortState, Include, No)

// The IP protocols 0 to 147 of the IANA registry; a variant's number is its protocol number. The names
// are written and read exactly as declared, however irregular.
OSTREL_JSON_ENUM(ProtoType, Ipv6HopByHopOption, ICMP, IGMP, GGP, IPv4, ST, TCP, CBT, EGP, IGP, BBN_RCC_MON, NVP_II,
                 PUP, ARGUS, EMCON, XNET, CHAOS, UDP, MUX, DCN_MEAS, HMP, PRM, XNS_IDP, Trunk1, Trunk2, Leaf1, Leaf2,
                 RDP, IRTP, ISO_TP4, NETBLT, MFE_NSP, MERIT_INP, DCCP, _3PC, IDPR, XTP, DDP, IDPR_CMTP, TPPlusPlus, IL,
                 IPv6, SDRP, Ipv6Route, Ipv6Frag, IDRP, RSVP, GRE, DSR, BNA, ESP, AH, I_NLSP, SWIPE, NARP, MinIpv4,
                 TLSP, SKIP, Ipv6Icmp, Ipv6NoNxt, Ipv6Opts, AnyHostInternalProtocol, CFTP, AnyLocalNetwork, SAT_EXPAK,
                 KRYPTOLAN, RVD, IPPC, AnyDistributedFileSystem, SAT_MON, VISA, IPCV, CPNX, CPHB, WSN, PVP,
                 BR_SAT_MON, SUN_ND, WB_MON, WB_EXPAK, ISO_IP, VMTP, SECURE_VMTP, VINES, IPTM, NSFNET_IGP, DGP, TCF,
                 EIGRP, OSPFIGP, Sprite_RPC, LARP, MTP, AX_25, IPIP, MICP, SCC_SP, ETHERIP, ENCAP,
                 AnyPrivateEncryptionScheme, GMTP, IFMP, PNNI, PIM, ARIS, SCPS, QNX, A_N, IPComp, SNP, CompaqPeer,
                 IPX_in_IP, VRRP, PGM, Any0HopProtocol, L2TP, DDX, IATP, STP, SRP, UTI, SMP, SM, PTP, ISISOverIpv4,
                 FIRE, CRTP, CRUDP, SSCOPMCE, IPLT, SPS, PIPE, SCTP, FC, RSVP_E2E_IGNORE, MobilityHeader, UDPLite,
                 MPLS_in_IP, Manet, HIP, Shim6, WESP, ROHC, Ethernet, AGGFRAG, NSH, Homa, BIT_EMU)

// Every protocol under its own number, built anew at each call.
std::map<std::uint8_t, ProtoType> proto_type_values();

// The match part of a rule. Nothing relates the fields to each other.
struct ACLRuleParams {
  std::uint32_t priority = 0;
  std::optional<std::uint16_t> ether_type;
  std::optional<MacAddress> dst_mac;
  std::optional<MacAddress> src_mac;
  std::optional<ProtoType> proto_type;
  std::optional<std::uint8_t> proto_number;
  std::optional<Ipv4Address> dst_ip;
  std::optional<Ipv4Address> dst_mask_ip;
  std::optional<Ipv4Address> src_ip;
  std::optional<Ipv4Address> src_mask_ip;
  std::optional<std::uint16_t> src_tcp_port;
  std::optional<std::uint16_t> dst_tcp_port;
  std::optional<std::uint16_t> vlan;
  PortArray<ACLPortState> physical_ports{};
};

constexpr auto describe(json::Tag<ACLRuleParams>) {
  using P = ACLRuleParams;
  return json::record<P>(
      "ACLRuleParams", json::field("priority", &P::priority), json::field("ether_type", &P::ether_type),
      json::field("dst_mac", &P::dst_mac), json::field("src_mac", &P::src_mac),
      json::field("proto_type", &P::proto_type), json::field("proto_number", &P::proto_number),
      json::field("dst_ip", &P::dst_ip), json::field("dst_mask_ip", &P::dst_mask_ip),
      json::field("src_ip", &P::src_ip), json::field("src_mask_ip", &P::src_mask_ip),
      json::field("src_tcp_port", &P::src_tcp_port), json::field("dst_tcp_port", &P::dst_tcp_port),
      json::field("vlan", &P::vlan), json::field("physical_ports", &P::physical_ports));
}

struct ACLRule {
  std::uint32_t id = 0;
  ACLRuleParams params;
  ACLAction action = ACLAction::Permit;
  std::optional<std::string> description;
};

constexpr auto describe(json::Tag<ACLRule>) {
  return json::record<ACLRule>("ACLRule", json::field("id", &ACLRule::id), json::field("params", &ACLRule::params),
                               json::field("action", &ACLRule::action),
                               json::field("description", &ACLRule::description));
}

// Only written.
struct ACLConfig {
  std::vector<ACLRule> rules;
};

constexpr auto describe(json::Tag<ACLConfig>) {
  return json::record<ACLConfig>("ACLConfig", json::field("rules", &ACLConfig::rules));
}

// The value lists of actions and port states.
inline constexpr std::array actions{ACLAction::Permit, ACLAction::Prevent};
inline constexpr std::array port_states{ACLPortState::Include, ACLPortState::No};

}  // namespace ostrel::models::acl
