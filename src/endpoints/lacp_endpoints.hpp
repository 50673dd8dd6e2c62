// Link-aggregation handlers (permission LACP).
#pragma once

#include <functional>

#include <tl/expected.hpp>

#include "configuring/native/lacp.hpp"
#include "configuring/switch_config_error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"
#include "models/lacp.hpp"

namespace ostrel::endpoints::lacp_endpoints {

// The backend operations the handlers call; tests replace them.
struct Backend {
  using Config = tl::expected<models::lacp::LACPConfig, configuring::SwitchConfigError>;
  std::function<Config()> get_lacp_config = configuring::native::lacp::get_lacp_config;
  std::function<Config(models::lacp::LACPConfig)> set_lacp_config = configuring::native::lacp::set_lacp_config;
};

// GET "/": the trunk configuration; needs LACP in `view` like every feature read.
[[nodiscard]] http::Response info(const http::Request& request, const Backend& backend);
// POST "/", body: LACPConfig; answers the configuration read back.
[[nodiscard]] http::Response configure(const http::Request& request, const Backend& backend);
// GET "/ports/states": the trunk memberships of a port.
[[nodiscard]] http::Response port_states(const http::Request& request);
// GET "/algorithms": the hash inputs a client may choose.
[[nodiscard]] http::Response algorithms(const http::Request& request);

// The group nested at "/lacp".
[[nodiscard]] http::Router router(Backend backend = {});

}  // namespace ostrel::endpoints::lacp_endpoints
