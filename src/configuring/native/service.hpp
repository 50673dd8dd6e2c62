// The device operations of the REST interface: a reboot through the device's local telnet service, and
// a firmware upgrade from a TFTP server followed by a reboot. Both block the calling thread until done.
#pragma once

#include <chrono>
#include <string>

#include <tl/expected.hpp>

#include "configuring/native/service_error.hpp"
#include "configuring/native/telnet_client.hpp"
#include "models/shared_types.hpp"

namespace ostrel::configuring::native::service {

// Types "reboot" into the local telnet service at 127.0.0.1:23 at its prompt and waits until the
// service ends the connection, for at most 30 seconds: once the command was written, reaching that
// bound ends the exchange as the service's close would. Refused, with nothing typed, while a firmware
// upgrade runs.
[[nodiscard]] tl::expected<void, NativeServiceError> reboot();

// The reboot exchange with the given service and overall bound; `reboot` is it with the device's own.
[[nodiscard]] tl::expected<void, NativeServiceError> reboot_through(const telnet::Endpoint& service,
                                                                    std::chrono::milliseconds bound);

// Runs "sysupgrade <address> /dev/mtd5 <path>" and, when it succeeds, "reboot". A path that a program
// could take for an option or that holds control characters is refused, as is an upgrade while another
// one runs or a reboot is being given; nothing is run then.
[[nodiscard]] tl::expected<void, NativeServiceError> upload_firmware_with_tftp(const models::Ipv4Address& address,
                                                                               const std::string& path);

}  // namespace ostrel::configuring::native::service
