// The device operations of the REST interface: a reboot through the device's local telnet service, and
// a firmware upgrade from a TFTP server followed by a reboot. Both block the calling thread until done.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "configuring/native/service_error.hpp"
#include "configuring/native/telnet_client.hpp"
#include "models/shared_types.hpp"

namespace ostrel::configuring::native::service {

enum class DeviceTurnKind : unsigned char { Reboot, Upgrade };

// A turn at the device: reboots being given share it, an upgrade has it alone (a second upgrade would
// write the same flash, and a reboot typed while sysupgrade writes it leaves the device without a
// firmware). Taken as a request is admitted, so that the exclusion is decided before the request
// waits for a thread; held until its operation has ended. Movable to any thread. The operations take
// the turn they run under, so that none runs without one.
template <DeviceTurnKind kind>
class DeviceTurn {
 public:
  DeviceTurn(DeviceTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  DeviceTurn& operator=(DeviceTurn&&) = delete;
  DeviceTurn(const DeviceTurn&) = delete;
  DeviceTurn& operator=(const DeviceTurn&) = delete;
  ~DeviceTurn();

 private:
  DeviceTurn() = default;
  friend tl::expected<DeviceTurn<DeviceTurnKind::Reboot>, NativeServiceError> reboot_turn();
  friend tl::expected<DeviceTurn<DeviceTurnKind::Upgrade>, NativeServiceError> upgrade_turn();

  bool held_ = true;
};

using RebootTurn = DeviceTurn<DeviceTurnKind::Reboot>;
using UpgradeTurn = DeviceTurn<DeviceTurnKind::Upgrade>;

// A reboot's turn; refused (UpgradeRunning) while an upgrade has the device.
[[nodiscard]] tl::expected<RebootTurn, NativeServiceError> reboot_turn();
// An upgrade's turn; refused (FirmwareUpdateFailed) while a reboot is being given or another upgrade
// runs, and for good once the device is going down: `reboot` typed its command, or an upgrade
// succeeded.
[[nodiscard]] tl::expected<UpgradeTurn, NativeServiceError> upgrade_turn();

// Types "reboot" into the local telnet service at 127.0.0.1:23 at its prompt and waits until the
// service ends the connection, for at most 30 seconds: once the command was written, reaching that
// bound ends the exchange as the service's close would. Once it typed the command, upgrades are
// refused (the device is going down), also when the exchange then failed.
[[nodiscard]] tl::expected<void, NativeServiceError> reboot(const RebootTurn& turn);

// The reboot exchange with the given service and overall bound; `reboot` is it with the device's own.
[[nodiscard]] tl::expected<void, NativeServiceError> reboot_through(const telnet::Endpoint& service,
                                                                    std::chrono::milliseconds bound);

// Why a firmware path is refused (FirmwareUpdateFailed), before anything else: one that a program
// could take for an option or that holds control characters.
[[nodiscard]] std::optional<NativeServiceError> firmware_path_refusal(std::string_view path);

// Runs "sysupgrade <address> /dev/mtd5 <path>" and, when it succeeds, "reboot": the device is then
// going down, and later upgrades are refused. A refused path runs nothing.
[[nodiscard]] tl::expected<void, NativeServiceError> upload_firmware_with_tftp(const UpgradeTurn& turn,
                                                                               const models::Ipv4Address& address,
                                                                               const std::string& path);

}  // namespace ostrel::configuring::native::service
