/*
 * Gives each kind of LLDP failure its message and sorts it into a reading or a configuring error
 * for the client.
 */
#include "configuring/native/lldp_error.hpp"

#include <fmt/format.h>

#include "overloaded.hpp"

namespace ostrel::configuring::native::lldp {

std::string NativeLLDPError::text() const {
  // The visit needs a handler for each alternative, so a new one without its text does not
  // compile.
  return std::visit(Overloaded{
                        [](const GetStateFailed&) { return std::string("Error while get LLDP state information"); },
                        [](const SetStateFailed&) { return std::string("Error while set LLDP state information"); },
                        [](const ParseOutputFailed& e) { return fmt::format("Failed to parse output: {}", e.text); },
                        [](const WriteConfigFailed&) { return std::string("Failed to write configuration"); },
                        [](const ConnectionFailed& e) { return fmt::format("LLDP connection error: {}", e.text); },
                    },
                    variant_);
}

SwitchConfigError NativeLLDPError::to_switch_config_error() const {
  // ConnectionFailed is not among the reading kinds, so a read that cannot reach the daemon is
  // answered as ConfigureFailed.
  const bool reading = std::holds_alternative<GetStateFailed>(variant_) || std::holds_alternative<ParseOutputFailed>(variant_);
  if (reading) return SwitchConfigError::GetConfigFailed{text()};
  return SwitchConfigError::ConfigureFailed{text()};
}

}  // namespace ostrel::configuring::native::lldp
