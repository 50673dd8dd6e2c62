// lldpd as a program: whether it runs, and starting or stopping it through its init script.
#pragma once

#include <chrono>
#include <string_view>

#include <tl/expected.hpp>

#include "configuring/native/lldp_error.hpp"
#include "configuring/switch_config_error.hpp"
#include "models/protocol_state.hpp"

namespace ostrel::configuring::native::lldp {

inline constexpr std::string_view lldpd_init_script = "/etc/init.d/lldpd";

// How long pidof and the init script may run; a program still running then is killed with its process
// group. Tests pass a shorter bound.
inline constexpr std::chrono::milliseconds program_bound{60000};

// Enable when "pidof lldpd" finds it; otherwise Disable when its program is installed, else NonExistant.
// A pidof that does not end within the bound is a ConnectionFailed.
[[nodiscard]] tl::expected<models::ProtocolState, SwitchConfigError> status_check(
    std::chrono::milliseconds bound = program_bound);

// Runs the init script with `action` ("start", "stop"); ConnectionFailed when it cannot be started,
// ends with a status other than 0 (then with its error output, up to 64 KiB) or does not end within
// the bound.
[[nodiscard]] tl::expected<void, NativeLLDPError> run_init_script(std::string_view action,
                                                                  std::chrono::milliseconds bound = program_bound);

}  // namespace ostrel::configuring::native::lldp
