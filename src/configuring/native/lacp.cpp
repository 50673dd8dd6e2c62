#include "configuring/native/lacp.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "rtrpc/result.hpp"
#include "rtrpc/trunk.hpp"

namespace ostrel::configuring::native::lacp {
namespace {

using models::lacp::Algorithm;
using models::lacp::LACPConfig;
using models::lacp::LACPState;
using models::lacp::PortState;
using Kind = NativeLACPError::Kind;

constexpr std::uint32_t kUnit = 0;
constexpr std::uint32_t kTrunks = 8;
// Every trunk and traffic type is bound to this algorithm.
constexpr std::uint32_t kAlgorithmIndex = 0;
// Layer-2 traffic hashes only on the source port, source and destination MAC and VLAN inputs.
constexpr std::uint32_t kLayer2Inputs = 0xF;

// How the chip tells traffic types apart: a binding per trunk, a hash-parameter mask per algorithm.
struct TrafficType {
  std::uint32_t bind_type;
  std::uint32_t parameter_type;
  const char* bind_label;
  const char* parameter_label;
};
constexpr TrafficType kLayer2{0, 0, "l2", "l2"};
constexpr TrafficType kIpv4{1, 1, "l3ipv4", "l3"};
constexpr TrafficType kIpv6{2, 1, "l3ipv6", "l3"};
constexpr std::array kReadOrder{kLayer2, kIpv4, kIpv6};
constexpr std::array kBindOrder{kIpv6, kLayer2, kIpv4};
constexpr std::uint32_t kLayer3Parameters = 1;
constexpr std::uint32_t kLayer2Parameters = 0;

LACPState state_of(std::uint32_t mode) {
  if (mode == 1) return LACPState::StandAlone;
  if (mode == 0) return LACPState::Disable;
  return LACPState::NonExistant;
}

std::uint32_t mode_of(LACPState state) {
  switch (state) {
    case LACPState::StandAlone: return 1;
    case LACPState::Disable: return 0;
    case LACPState::NonExistant: return 2;
  }
  return 2;
}

bool has_port(const rtrpc::PortMask& mask, std::size_t port) { return ((mask.words[0] >> port) & 1U) != 0; }

// The chip trunk of a port state; none for No (and for a value beyond the declaration).
std::optional<std::uint32_t> trunk_of(PortState state) {
  const auto number = static_cast<std::uint32_t>(state);
  if (number == 0 || number > kTrunks) return std::nullopt;
  return number - 1;
}

tl::unexpected<SwitchConfigError> fail(Kind kind, std::uint32_t trunk = 0, std::string label = {}) {
  return tl::unexpected(NativeLACPError(kind, trunk, std::move(label)).to_switch_config_error());
}

// A change writes the mode, the hash inputs and every trunk, then reads them back: changes run one at a
// time, so that the trunks never end as a mix of two changes and each answer shows its own.
std::mutex trunk_changes;

}  // namespace

std::string NativeLACPError::text() const {
  switch (kind_) {
    case Kind::ModeRead: return "Error while get LACP state information";
    case Kind::MembersRead: return fmt::format("Error while get LACP ports states information on trunk: {}", trunk_);
    case Kind::AlgorithmRead: return fmt::format("Error while get LACP {} algorithm information on trunk: {}", label_, trunk_);
    case Kind::ModeWrite: return "Error while set LACP state information";
    case Kind::TooManyMembers:
      return fmt::format("Error while set LACP trunk {} members: members in trunk must be  lesser than 8", trunk_);
    case Kind::MembersWrite: return fmt::format("Error while set LACP trunk {} members", trunk_);
    case Kind::ParametersWrite: return "Error while set LACP algorithm parameters";
    case Kind::BindingWrite: return fmt::format("Error while set LACP algorithm setting on trunk {}", trunk_);
  }
  return {};
}

SwitchConfigError NativeLACPError::to_switch_config_error() const {
  if (kind_ >= Kind::ModeWrite) return SwitchConfigError::ConfigureFailed{text()};
  return SwitchConfigError::GetConfigFailed{text()};
}

tl::expected<LACPConfig, SwitchConfigError> get_lacp_config() {
  std::uint32_t mode = 0;
  if (rtrpc_trunk_mode_get(kUnit, &mode) != rtrpc::kOk) return fail(Kind::ModeRead);

  std::array<rtrpc::PortMask, kTrunks> members{};
  std::set<Algorithm> inputs;
  for (std::uint32_t trunk = 0; trunk < kTrunks; ++trunk) {
    if (rtrpc_trunk_localPort_get(kUnit, trunk, &members[trunk]) != rtrpc::kOk) return fail(Kind::MembersRead, trunk);
    for (const TrafficType& type : kReadOrder) {
      std::uint32_t algorithm = 0;
      if (rtrpc_trunk_distributionAlgorithmTypeBind_get(kUnit, trunk, type.bind_type, &algorithm) != rtrpc::kOk) {
        return fail(Kind::AlgorithmRead, trunk, type.bind_label);
      }
      std::uint32_t mask = 0;
      if (rtrpc_trunk_distributionAlgorithmTypeParam_get(kUnit, type.parameter_type, algorithm, &mask) != rtrpc::kOk) {
        return fail(Kind::AlgorithmRead, trunk, type.parameter_label);
      }
      inputs.merge(LACPConfig::from_rtk_mask(mask));
    }
  }

  LACPConfig config{.state = state_of(mode)};
  for (std::size_t port = 0; port < config.port_states.size(); ++port) {
    config.port_states[port] = PortState::No;
    for (std::uint32_t trunk = 0; trunk < kTrunks; ++trunk) {
      if (has_port(members[trunk], port)) {
        config.port_states[port] = static_cast<PortState>(trunk + 1);
        break;
      }
    }
  }
  // Writing always sets the source-port input: it is never shown.
  inputs.erase(Algorithm::SrcPhyPort);
  config.load_sharing = std::move(inputs);
  return config;
}

tl::expected<LACPConfig, SwitchConfigError> set_lacp_config(LACPConfig config) {
  const std::lock_guard one_change(trunk_changes);
  if (rtrpc_trunk_mode_set(kUnit, mode_of(config.state)) != rtrpc::kOk) return fail(Kind::ModeWrite);
  const std::uint32_t inputs = LACPConfig::from_ostrel_algorithm_params(std::move(config.load_sharing));
  if (rtrpc_trunk_distributionAlgorithmTypeParam_set(kUnit, kLayer3Parameters, kAlgorithmIndex, inputs) != rtrpc::kOk ||
      rtrpc_trunk_distributionAlgorithmTypeParam_set(kUnit, kLayer2Parameters, kAlgorithmIndex,
                                                     inputs & kLayer2Inputs) != rtrpc::kOk) {
    return fail(Kind::ParametersWrite);
  }

  // Every trunk's members are known to fit before the first of them is written.
  std::array<rtrpc::PortMask, kTrunks> members{};
  std::array<std::size_t, kTrunks> counts{};
  for (std::size_t port = 0; port < config.port_states.size(); ++port) {
    const auto trunk = trunk_of(config.port_states[port]);
    if (!trunk) continue;
    members[*trunk].words[0] |= std::uint32_t{1} << port;
    if (++counts[*trunk] > kMaxTrunkMembers) return fail(Kind::TooManyMembers, *trunk);
  }

  for (std::uint32_t trunk = 0; trunk < kTrunks; ++trunk) {
    if (rtrpc_trunk_localPort_set(kUnit, trunk, &members[trunk]) != rtrpc::kOk) return fail(Kind::MembersWrite, trunk);
    for (const TrafficType& type : kBindOrder) {
      if (rtrpc_trunk_distributionAlgorithmTypeBind_set(kUnit, trunk, type.bind_type, kAlgorithmIndex) != rtrpc::kOk) {
        return fail(Kind::BindingWrite, trunk);
      }
    }
  }
  return get_lacp_config();
}

}  // namespace ostrel::configuring::native::lacp
