// The LLDP feature carried to lldpd: its configuration read and changed in the running daemon (and
// kept in "/etc/lldpd.conf", which is the configuration while the daemon is stopped), the neighbours
// it has learned, and starting or stopping it. Every call looks the daemon's state up anew, opens
// its own connection and releases it before returning. What a call asks of lldpd is bounded as a whole
// (operation_bound, lldpctl.hpp): reaching the bound answers the step's error.
#pragma once

#include <vector>

#include <tl/expected.hpp>

#include "configuring/switch_config_error.hpp"
#include "models/lldp.hpp"
#include "models/protocol_state.hpp"

namespace ostrel::configuring::native::lldp {

// The running daemon's configuration, or the file's while it is stopped.
[[nodiscard]] tl::expected<models::lldp::LLDPGlobalConfig, SwitchConfigError> get_lldp_global_config();

// Applies the configuration (its `state` is not used) to the running daemon, then rewrites the file;
// while the daemon is stopped, rewrites the file alone. Answers the configuration read back. A transmit
// interval or hold multiplier of 0, which lldpd does not take, is refused before anything is written.
[[nodiscard]] tl::expected<models::lldp::LLDPGlobalConfig, SwitchConfigError> set_lldp_global_config(
    const models::lldp::LLDPGlobalConfig& config);

// The neighbours of every interface, interface by interface in the daemon's order; none while the
// daemon is stopped.
[[nodiscard]] tl::expected<std::vector<models::lldp::Statistics>, SwitchConfigError> get_lldp_statistic();

// Starts (Enable) or stops (Disable) the daemon through its init script; answers the configuration
// read after the start, or the file's after the stop.
[[nodiscard]] tl::expected<models::lldp::LLDPGlobalConfig, SwitchConfigError> activate_or_deactivate_lldp_config(
    models::ProtocolState requested);

}  // namespace ostrel::configuring::native::lldp
