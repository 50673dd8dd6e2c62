// Device-service handlers: reboot and firmware upgrade, for administrators, answered in plain text.
#pragma once

#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "configuring/native/service.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"
#include "models/shared_types.hpp"

namespace ostrel::endpoints::service_endpoints {

using Outcome = tl::expected<void, configuring::native::service::NativeServiceError>;

// The backend operations the handlers call, each under the turn at the device the handler holds; tests
// replace them.
struct Backend {
  using RebootTurn = configuring::native::service::RebootTurn;
  using UpgradeTurn = configuring::native::service::UpgradeTurn;
  std::function<Outcome(const RebootTurn&)> reboot = configuring::native::service::reboot;
  std::function<Outcome(const UpgradeTurn&, const models::Ipv4Address&, const std::string&)>
      upload_firmware_with_tftp = configuring::native::service::upload_firmware_with_tftp;
};

// Both take the caller's turn at the device (configuring::native::service::DeviceTurn) before they run
// the operation, and answer its refusal otherwise.
// GET "/device/reboot": 200 once the local telnet service took the command.
[[nodiscard]] http::Response reboot(const http::Request& request, const Backend& backend);
// POST "/firmware/upload", body: TFTPParams; 201 once the upgrade program succeeded and reboot ran.
[[nodiscard]] http::Response upload_firmware_with_tftp(const http::Request& request, const Backend& backend);

// The two routes, which stand directly under the protected prefix.
[[nodiscard]] http::Router router(Backend backend = {});

}  // namespace ostrel::endpoints::service_endpoints
