// Physical-port handlers (permission Ports).
#pragma once

#include <cstdint>
#include <functional>

#include <tl/expected.hpp>

#include "configuring/native/physical_port.hpp"
#include "configuring/switch_config_error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"
#include "models/port.hpp"

namespace ostrel::endpoints::ports_endpoints {

// The backend operations the handlers call; tests replace them.
struct Backend {
  using Ports = tl::expected<models::port::PhysicalPortsConfig, configuring::SwitchConfigError>;
  std::function<Ports()> get_ports_config = configuring::native::physical_port::get_ports_config;
  std::function<Ports(models::PortArray<models::port::PhysicalPort>)> set_ports_config =
      configuring::native::physical_port::set_ports_config;
  std::function<tl::expected<models::port::Speed, configuring::SwitchConfigError>(std::uint8_t)>
      get_current_auto_negotiated_speed = configuring::native::physical_port::get_current_auto_negotiated_speed;
};

// GET "/": the 28 ports.
[[nodiscard]] http::Response ports_info(const http::Request& request, const Backend& backend);
// POST "/", body: a bare array of the 28 ports; answers the ports read back.
[[nodiscard]] http::Response configure_ports(const http::Request& request, const Backend& backend);
// GET "/speed": the ten speeds a client may set.
[[nodiscard]] http::Response speed_values(const http::Request& request);
// GET "/{id}/auto/speed": the speed port id negotiated.
[[nodiscard]] http::Response auto_speed(const http::Request& request, const Backend& backend);

// The group nested at "/ports".
[[nodiscard]] http::Router router(Backend backend = {});

}  // namespace ostrel::endpoints::ports_endpoints
