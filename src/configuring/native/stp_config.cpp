// Reading, writing and switching the spanning-tree configuration.
#include <fmt/format.h>

#include <string>

#include "configuring/native/stp.hpp"
#include "configuring/native/stp_paths.hpp"

namespace ostrel::configuring::native::stp {
namespace {

using models::ProtocolState;
using models::stp::AdminEdge;
using models::stp::BPDUGuard;
using models::stp::STPConfig;
using models::stp::STPPortConfig;
using models::stp::STPPtP;
using models::stp::STPVersion;
using rtk::sysrepo_session::parse_sysrepo;
using rtk::sysrepo_session::SessionGuard;
using rtk::sysrepo_session::SessionHolder;

const std::string enabled_protocol =
    paths::below_root(fmt::format("/global/config/{}:enabled-protocol", paths::augments));
const std::string bridge_priority = paths::below_root("/rstp/config/bridge-priority");
const std::string cist_bridge_priority =
    paths::below_root("/mstp/mst-instances/mst-instance[mst-id='0']/config/bridge-priority");
const std::string hello_time = paths::below_root("/rstp/config/hello-time");
const std::string forwarding_delay = paths::below_root("/rstp/config/forwarding-delay");
const std::string max_age = paths::below_root("/rstp/config/max-age");
const std::string max_hop = paths::below_root("/mstp/config/max-hop");
const std::string hold_count = paths::below_root("/rstp/config/hold-count");

// The leaves of one port.
struct PortPaths {
  explicit PortPaths(std::size_t port)
      : entry(paths::interface(port)),
        name(entry + "/config/name"),
        cost(paths::rstp_interface(port) + "/config/cost"),
        priority(paths::rstp_interface(port) + "/config/port-priority"),
        edge_port(fmt::format("{}/config/{}:edge-port", entry, paths::augments)),
        auto_edge(fmt::format("{}/config/{}:auto-edge", entry, paths::augments)),
        bpdu_guard(entry + "/config/bpdu-guard"),
        link_type(fmt::format("{}/config/{}:link-type", entry, paths::augments)) {}

  std::string entry;
  std::string name;
  std::string cost;
  std::string priority;
  std::string edge_port;
  std::string auto_edge;
  std::string bpdu_guard;
  std::string link_type;
};

// Defaults of the leaves when read.
constexpr std::uint16_t default_bridge_priority = 32768;
constexpr std::uint8_t default_hello_time = 2;
constexpr std::uint8_t default_forward_delay = 15;
constexpr std::uint8_t default_max_age = 20;
constexpr std::uint8_t default_max_hop = 20;
constexpr std::uint8_t default_transmit_count = 4;
constexpr std::uint32_t default_path_cost = 20000;
constexpr std::uint8_t default_port_priority = 128;

// A port that does not take part: the values of an unread port.
constexpr STPPortConfig port_off{.state = ProtocolState::Disable,
                                 .path_cost = default_path_cost,
                                 .path_cost_auto = false,
                                 .priority = default_port_priority,
                                 .admin_edge = AdminEdge::NonEdge,
                                 .edge_port = false,
                                 .bpdu_guard = BPDUGuard::NonActive,
                                 .point_to_point = STPPtP::Auto};

// The state and version of an enabled-protocol text; the version is not kept while spanning tree is off.
std::pair<ProtocolState, STPVersion> protocol_of(std::string_view text) {
  const std::string_view name = paths::last_segment(text);
  if (name == "STP") return {ProtocolState::Enable, STPVersion::STP};
  if (name == "RSTP") return {ProtocolState::Enable, STPVersion::RSTP};
  if (name == "MSTP") return {ProtocolState::Enable, STPVersion::MSTP};
  return {ProtocolState::Disable, STPVersion::STP};
}

std::string_view protocol_identity(ProtocolState state, STPVersion version) {
  if (state != ProtocolState::Enable) return "velthorn-openconfig-spanning-tree-augments:NONE";
  switch (version) {
    case STPVersion::RSTP: return "openconfig-spanning-tree-types:RSTP";
    case STPVersion::MSTP: return "openconfig-spanning-tree-types:MSTP";
    case STPVersion::STP: break;
  }
  return "velthorn-openconfig-spanning-tree-augments:STP";
}

std::string_view link_type_text(STPPtP link) {
  switch (link) {
    case STPPtP::True: return "FORCE_P2P";
    case STPPtP::False: return "FORCE_SHARED";
    case STPPtP::Auto: break;
  }
  return "AUTO";
}

STPPtP link_type_of(std::string_view text) {
  const std::string_view name = paths::last_segment(text);
  if (name == "FORCE_P2P") return STPPtP::True;
  if (name == "FORCE_SHARED") return STPPtP::False;
  return STPPtP::Auto;
}

std::string_view boolean_text(bool value) { return value ? "true" : "false"; }

bool read_boolean(const SessionGuard& session, const std::string& path, std::string_view fallback) {
  return parse_sysrepo<std::string>(session, path, std::string(fallback)) == "true";
}

STPPortConfig read_port(const SessionGuard& session, std::size_t port) {
  const PortPaths leaves(port);
  const auto name = rtk::sysrepo_session::get_string(session, leaves.name);
  if (!name || !*name) return port_off;
  return {.state = ProtocolState::Enable,
          .path_cost = parse_sysrepo(session, leaves.cost, default_path_cost),
          .path_cost_auto = false,
          .priority = parse_sysrepo(session, leaves.priority, default_port_priority),
          .admin_edge = read_boolean(session, leaves.edge_port, "false") ? AdminEdge::Edge : AdminEdge::NonEdge,
          .edge_port = read_boolean(session, leaves.auto_edge, "true"),
          .bpdu_guard = read_boolean(session, leaves.bpdu_guard, "false") ? BPDUGuard::Active : BPDUGuard::NonActive,
          .point_to_point = link_type_of(parse_sysrepo<std::string>(session, leaves.link_type, "AUTO"))};
}

SwitchConfigError refused(std::string text) { return SwitchConfigError::ConfigureFailed{std::move(text)}; }

std::string multiples(unsigned step, unsigned last) {
  std::string list;
  for (unsigned value = 0; value <= last; value += step) list += fmt::format("{}{}", value == 0 ? "" : ", ", value);
  return list;
}

// Stages (path, text) pairs in their order; the first failure ends it.
tl::expected<void, SwitchConfigError> stage_in_order(
    SessionGuard& session, std::initializer_list<std::pair<std::string_view, std::string_view>> leaves) {
  for (const auto& [path, text] : leaves) {
    if (auto staged = rtk::sysrepo_session::set_sysrepo(session, path, text); !staged) return staged;
  }
  return {};
}

tl::expected<void, SwitchConfigError> stage_port(SessionGuard& session, std::size_t port, const STPPortConfig& config) {
  const PortPaths leaves(port);
  if (config.state == ProtocolState::Disable) {
    // The RSTP entry (cost, priority) stays; a deletion the datastore refuses to stage is no error.
    static_cast<void>(rtk::sysrepo_session::delete_item(session, leaves.entry));
    return {};
  }
  if (config.path_cost < 1 || config.path_cost > 200000000) {
    return tl::unexpected(refused(fmt::format("On port {} Path cost must be in: 1..200000000", port)));
  }
  if (config.priority % 16 != 0) {
    return tl::unexpected(refused(fmt::format("On port {} Priority must be in: {}", port, multiples(16, 240))));
  }
  return stage_in_order(session, {{leaves.name, fmt::format("lan{}", port)},
                                  {leaves.cost, std::to_string(config.path_cost)},
                                  {leaves.priority, std::to_string(config.priority)},
                                  {leaves.edge_port, boolean_text(config.admin_edge == AdminEdge::Edge)},
                                  {leaves.auto_edge, boolean_text(config.edge_port)},
                                  {leaves.bpdu_guard, boolean_text(config.bpdu_guard == BPDUGuard::Active)},
                                  {leaves.link_type, link_type_text(config.point_to_point)}});
}

Result<STPConfig> apply_and_read_back(SessionGuard& session) {
  if (auto applied = rtk::sysrepo_session::apply_changes(session); !applied) {
    return tl::unexpected(SwitchConfigError(SwitchConfigError::DatastoreFailed{applied.error()}));
  }
  return get_stp_config(session);
}

// Checks and stages the bridge's leaves in their order; the first refusal or failure ends it.
tl::expected<void, SwitchConfigError> stage_bridge(SessionGuard& session, const STPConfig& config) {
  using rtk::sysrepo_session::set_sysrepo;
  if (config.bridge_priority % 4096 != 0) {
    return tl::unexpected(refused("Bridge proirity must be in: " + multiples(4096, 61440)));
  }
  if (auto staged = set_sysrepo(session, bridge_priority, config.bridge_priority); !staged) return staged;
  if (auto staged = set_sysrepo(session, cist_bridge_priority, config.bridge_priority); !staged) return staged;
  if (config.hello_time < 1 || config.hello_time > 10) return tl::unexpected(refused("Hello time must be in: 1..10"));
  if (auto staged = set_sysrepo(session, hello_time, config.hello_time); !staged) return staged;
  if (config.forward_delay < 4 || config.forward_delay > 30) {
    return tl::unexpected(refused("Forward delay must be in: 4..30"));
  }
  if (auto staged = set_sysrepo(session, forwarding_delay, config.forward_delay); !staged) return staged;
  const unsigned age = config.max_age;
  if (age < 6 || age > 40 || 2 * (config.hello_time + 1u) > age || age > 2 * (config.forward_delay - 1u)) {
    return tl::unexpected(refused("Max age must be in: 6..40 or 2(hello time+1) <= max age <= 2(forward delay-1)"));
  }
  if (auto staged = set_sysrepo(session, max_age, config.max_age); !staged) return staged;
  if (config.max_hop > 40 || (config.version == STPVersion::MSTP && config.max_hop < 6)) {
    return tl::unexpected(refused("Max hop must be in: 6..40 and stp version must be MSTP"));
  }
  if (auto staged = set_sysrepo(session, max_hop, config.max_hop); !staged) return staged;
  if (auto staged = set_sysrepo(session, hold_count, config.transmit_count); !staged) return staged;
  return set_sysrepo(session, enabled_protocol, protocol_identity(config.state, config.version));
}

}  // namespace

Result<STPConfig> get_stp_config(SessionHolder& holder) {
  const SessionGuard session = rtk::sysrepo_session::get_session(holder);
  return get_stp_config(session);
}

Result<STPConfig> get_stp_config(const SessionGuard& session) {
  STPConfig config;
  std::tie(config.state, config.version) = protocol_of(parse_sysrepo<std::string>(session, enabled_protocol, "NONE"));
  config.bridge_priority = parse_sysrepo(session, bridge_priority, default_bridge_priority);
  config.hello_time = parse_sysrepo(session, hello_time, default_hello_time);
  config.forward_delay = parse_sysrepo(session, forwarding_delay, default_forward_delay);
  config.max_age = parse_sysrepo(session, max_age, default_max_age);
  config.max_hop = parse_sysrepo(session, max_hop, default_max_hop);
  config.transmit_count = parse_sysrepo(session, hold_count, default_transmit_count);
  for (std::size_t port = 0; port < models::port_count; ++port) config.ports[port] = read_port(session, port);
  return config;
}

Result<STPConfig> set_stp_config(const STPConfig& config, SessionHolder& holder) {
  SessionGuard session = rtk::sysrepo_session::get_session(holder);
  if (auto staged = stage_bridge(session, config); !staged) return tl::unexpected(staged.error());
  for (std::size_t port = 0; port < models::port_count; ++port) {
    const STPPortConfig& port_config = config.ports[port];
    if (auto staged = stage_port(session, port, port_config); !staged) return tl::unexpected(staged.error());
  }
  return apply_and_read_back(session);
}

Result<STPConfig> activate_or_deactivate_stp_config(bool activate, SessionHolder& holder) {
  SessionGuard session = rtk::sysrepo_session::get_session(holder);
  const STPConfig current = get_stp_config(session).value();
  const ProtocolState asked = activate ? ProtocolState::Enable : ProtocolState::Disable;
  if (current.state == asked) {
    return tl::unexpected(SwitchConfigError(
        SwitchConfigError::ComponentFailed{"STP config", std::string(already_in_state_reason(asked))}));
  }
  if (auto staged =
          rtk::sysrepo_session::set_sysrepo(session, enabled_protocol, protocol_identity(asked, current.version));
      !staged) {
    return tl::unexpected(staged.error());
  }
  return apply_and_read_back(session);
}

}  // namespace ostrel::configuring::native::stp
