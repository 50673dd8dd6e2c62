#include "configuring/native/service_error.hpp"

#include <fmt/format.h>

#include "overloaded.hpp"

namespace ostrel::configuring::native::service {

std::string NativeServiceError::text() const {
  return std::visit(
      Overloaded{
          [](const RebootCommandFailed& error) { return fmt::format("Rebooting command error: {}", error.reason); },
          [](const NegotiationFailed& error) { return fmt::format("Negotiation error: {}", error.client_error); },
          [](const FirmwareUpdateFailed& error) { return fmt::format("Firmware update error: {}", error.reason); },
          [](const UpgradeRunning&) { return std::string("a firmware upgrade is running"); },
      },
      variant_);
}

}  // namespace ostrel::configuring::native::service
