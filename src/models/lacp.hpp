// Link aggregation: the trunk mode, the trunk of each port, and the packet fields on which trunks
// spread their traffic, with the conversions to and from the chip's hash-parameter mask.
#pragma once

#include <array>
#include <cstdint>
#include <set>

#include "json/describe.hpp"
#include "models/shared_types.hpp"

namespace ostrel::models::lacp {

OSTREL_JSON_ENUM(LACPState, StandAlone, Disable, NonExistant)
// "No": in no trunk; TrunkN: member of the chip's trunk N-1. Not the L2 table's PortState.
OSTREL_JSON_ENUM(PortState, No, Trunk1, Trunk2, Trunk3, Trunk4, Trunk5, Trunk6, Trunk7, Trunk8)
// Variant k (1 to 10) is bit k-1 of the chip's mask; NonExistant stands for the chip's unknown bits.
OSTREL_JSON_ENUM(Algorithm, NonExistant, SrcPhyPort, SrcMAC, DstMAC, VLANId, SrcIP, DstIP, SrcL4Port, DstL4Port,
                 ProtoId, IPv6FlowLabel)

struct LACPConfig {
  LACPState state = LACPState::StandAlone;
  PortArray<PortState> port_states{};
  std::set<Algorithm> load_sharing;

  // The chip's hash-parameter mask for a set; the source-port bit is always set, a value outside the
  // declaration adds no bit.
  static std::uint32_t from_ostrel_algorithm_params(std::set<Algorithm> algorithms);
  // The set of a chip mask; any bit from 10 upwards gives NonExistant.
  static std::set<Algorithm> from_rtk_mask(std::uint32_t mask);
};

constexpr auto describe(json::Tag<LACPConfig>) {
  return json::record<LACPConfig>("LACPConfig", json::field("state", &LACPConfig::state),
                                  json::field("port_states", &LACPConfig::port_states),
                                  json::field("load_sharing", &LACPConfig::load_sharing));
}

// The fixed value lists that the link-aggregation handlers answer: the hash algorithms a client may
// choose (without NonExistant and SrcPhyPort, which is always on) and the trunk states.
inline constexpr std::array hash_algorithms{Algorithm::SrcMAC,    Algorithm::DstMAC,    Algorithm::VLANId,
                                            Algorithm::SrcIP,     Algorithm::DstIP,     Algorithm::SrcL4Port,
                                            Algorithm::DstL4Port, Algorithm::ProtoId,   Algorithm::IPv6FlowLabel};
inline constexpr std::array port_trunk_states{PortState::No,     PortState::Trunk1, PortState::Trunk2,
                                              PortState::Trunk3, PortState::Trunk4, PortState::Trunk5,
                                              PortState::Trunk6, PortState::Trunk7, PortState::Trunk8};

}  // namespace ostrel::models::lacp
