// The small texts of LLDP: interface names that stand for ports, numbers in lldpd's configuration
// commands, and the MAC addresses that lldpd reports as identifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "models/shared_types.hpp"

namespace ostrel::configuring::native::lldp {

// The first run of ASCII digits in the name, as a number: "lan5" 5, "eth0.12" 0, "x007" 7; absent
// without a digit or above the 32-bit range.
[[nodiscard]] std::optional<std::uint32_t> parse_interface_index(std::string_view name);

// The port an interface stands for: its index when it is below 28.
[[nodiscard]] std::optional<std::size_t> port_of_interface(std::string_view name);

// An unsigned number in `base`: an optional "+", then at least one digit; absent above `max`.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base, std::uint64_t max);

// Six hexadecimal bytes separated by ":", after white space and an optional "mac " are dropped.
[[nodiscard]] std::optional<models::MacAddress> parse_mac(std::string_view text);

}  // namespace ostrel::configuring::native::lldp
