// "/etc/lldpd.conf", the LLDP configuration in lldpd's own command syntax: read back while the daemon
// is stopped, rewritten whole after every change.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "configuring/native/lldp_error.hpp"
#include "models/lldp.hpp"

namespace ostrel::configuring::native::lldp {

inline constexpr const char* lldpd_conf_path = "/etc/lldpd.conf";

// The transmit interval and hold multiplier where a configuration names none.
inline constexpr std::uint16_t default_tx_interval = 30;
inline constexpr std::uint16_t default_tx_hold = 4;

// Entry i: the lldpd interface name that stands for port i in the file; a port without one gets no line.
using PortNames = models::PortArray<std::optional<std::string>>;

// The configuration a file text holds, over the defaults (30, 4, Show, Show, every port No) with
// `state` Disable. Reading ends at the first line that is not UTF-8.
[[nodiscard]] models::lldp::LLDPGlobalConfig parse_lldpd_conf_text(std::string_view content);

// The file's configuration; the defaults when it cannot be opened, what was read before a line that
// could not be read.
[[nodiscard]] models::lldp::LLDPGlobalConfig parse_lldpd_conf();

// Exactly the four global lines, then a status line for each named port in port order.
[[nodiscard]] std::string lldpd_conf_text(const models::lldp::LLDPGlobalConfig& config, const PortNames& names);

// Replaces the file with lldpd_conf_text in one step, keeping its mode and owner: a reader or a
// concurrent writer sees one whole text or the other. WriteConfigFailed when it cannot.
[[nodiscard]] tl::expected<void, NativeLLDPError> save_to_lldpd_conf(const models::lldp::LLDPGlobalConfig& config,
                                                                     const PortNames& names);

// At start-up: removes the temporary files that replacements of the file left behind when the process
// died before renaming one into place. The error names the first that could not go.
[[nodiscard]] tl::expected<void, std::string> remove_leftover_temporaries();

// The interface names of the "configure ports" lines of a file text (the last line of a port wins);
// none when the text is not UTF-8.
[[nodiscard]] PortNames port_names_of_text(std::string_view content);

// port_names_of_text of the file; none when it cannot be read.
[[nodiscard]] PortNames port_names_of_lldpd_conf();

}  // namespace ostrel::configuring::native::lldp
