// lldpd as a program: whether it runs, and starting or stopping it through its init script.
#pragma once

#include <string_view>

#include <tl/expected.hpp>

#include "configuring/native/lldp_error.hpp"
#include "configuring/switch_config_error.hpp"
#include "models/protocol_state.hpp"

namespace ostrel::configuring::native::lldp {

inline constexpr std::string_view lldpd_init_script = "/etc/init.d/lldpd";

// Enable when "pidof lldpd" finds it; otherwise Disable when its program is installed, else NonExistant.
[[nodiscard]] tl::expected<models::ProtocolState, SwitchConfigError> status_check();

// Runs the init script with `action` ("start", "stop"); ConnectionFailed when it cannot be started or
// ends with a status other than 0 (then with its whole error output).
[[nodiscard]] tl::expected<void, NativeLLDPError> run_init_script(std::string_view action);

}  // namespace ostrel::configuring::native::lldp
