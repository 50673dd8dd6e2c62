// Port-mirroring handlers (permission Mirroring).
#pragma once

#include <cstdint>
#include <functional>

#include <tl/expected.hpp>

#include "configuring/native/mirroring.hpp"
#include "configuring/switch_config_error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"
#include "models/mirroring.hpp"

namespace ostrel::endpoints::mirroring_endpoints {

// The backend operations the handlers call; tests replace them.
struct Backend {
  using Written = tl::expected<models::mirroring::Mirror, configuring::SwitchConfigError>;
  std::function<tl::expected<models::mirroring::MirroringConfig, configuring::SwitchConfigError>()>
      get_mirroring_config = configuring::native::mirroring::get_mirroring_config;
  std::function<Written(models::mirroring::Mirror)> set_mirroring_config =
      configuring::native::mirroring::set_mirroring_config;
  std::function<Written(std::uint8_t, bool)> activate_or_deactivate_mirroring_config =
      configuring::native::mirroring::activate_or_deactivate_mirroring_config;
};

// GET "/ports": the mirroring configuration.
[[nodiscard]] http::Response info(const http::Request& request, const Backend& backend);
// POST "/ports", body: one Mirror; answers the mirror as written.
[[nodiscard]] http::Response configure(const http::Request& request, const Backend& backend);
// GET "/modes": the per-port mirroring modes.
[[nodiscard]] http::Response modes(const http::Request& request);
// POST "/{id}/activate" and "/{id}/deactivate": switch the mirror on or off.
[[nodiscard]] http::Response activate(const http::Request& request, const Backend& backend);
[[nodiscard]] http::Response deactivate(const http::Request& request, const Backend& backend);

// The group nested at "/mirroring".
[[nodiscard]] http::Router router(Backend backend = {});

}  // namespace ostrel::endpoints::mirroring_endpoints
