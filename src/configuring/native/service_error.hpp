// The error of the device operations (reboot, firmware upgrade), with its display text.
#pragma once

#include <string>
#include <variant>

namespace ostrel::configuring::native::service {

class NativeServiceError {
 public:
  // The reboot command could not be given: the operating system's error text, or why the exchange
  // with the telnet service ended without it.
  struct RebootCommandFailed {
    std::string reason;
    bool operator==(const RebootCommandFailed&) const = default;
  };
  // A negotiation answer could not be sent: the telnet client's error text.
  struct NegotiationFailed {
    std::string client_error;
    bool operator==(const NegotiationFailed&) const = default;
  };
  // The upgrade did not run or did not succeed: the operating system's error text, or the reason.
  struct FirmwareUpdateFailed {
    std::string reason;
    bool operator==(const FirmwareUpdateFailed&) const = default;
  };
  // A reboot asked for while a firmware upgrade writes the flash: nothing was typed.
  struct UpgradeRunning {
    bool operator==(const UpgradeRunning&) const = default;
  };
  using Variant = std::variant<RebootCommandFailed, NegotiationFailed, FirmwareUpdateFailed, UpgradeRunning>;

  // Implicit: every variant is a NativeServiceError.
  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  NativeServiceError(Alternative&& alternative) : variant_(std::forward<Alternative>(alternative)) {}

  [[nodiscard]] const Variant& variant() const { return variant_; }
  // "Rebooting command error: {}", "Negotiation error: {}", "Firmware update error: {}" or "a firmware
  // upgrade is running".
  [[nodiscard]] std::string text() const;

  bool operator==(const NativeServiceError&) const = default;

 private:
  Variant variant_;
};

}  // namespace ostrel::configuring::native::service
