// LLDP handlers (permission LLDP): the configuration read and changed, the daemon started and stopped,
// the per-port modes, and the neighbours.
#pragma once

#include <functional>
#include <vector>

#include <tl/expected.hpp>

#include "configuring/native/lldp.hpp"
#include "configuring/switch_config_error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"
#include "models/lldp.hpp"
#include "models/protocol_state.hpp"

namespace ostrel::endpoints::lldp_endpoints {

template <class T>
using Result = tl::expected<T, configuring::SwitchConfigError>;

// The backend operations the handlers call; tests replace them.
struct Backend {
  std::function<Result<models::lldp::LLDPGlobalConfig>()> get_lldp_global_config =
      configuring::native::lldp::get_lldp_global_config;
  std::function<Result<models::lldp::LLDPGlobalConfig>(const models::lldp::LLDPGlobalConfig&)>
      set_lldp_global_config = configuring::native::lldp::set_lldp_global_config;
  std::function<Result<models::lldp::LLDPGlobalConfig>(models::ProtocolState)> activate_or_deactivate_lldp_config =
      configuring::native::lldp::activate_or_deactivate_lldp_config;
  std::function<Result<std::vector<models::lldp::Statistics>>()> get_lldp_statistic =
      configuring::native::lldp::get_lldp_statistic;
};

// GET "/config": view-guarded; the configuration.
[[nodiscard]] http::Response info(const http::Request& request, const Backend& backend);
// POST "/config", body: the configuration; configure-guarded; the configuration read back.
[[nodiscard]] http::Response configure(const http::Request& request, const Backend& backend);
// POST "/activate": configure-guarded; starts the daemon, answers its configuration.
[[nodiscard]] http::Response activate(const http::Request& request, const Backend& backend);
// POST "/deactivate": configure-guarded; stops the daemon, answers the file's configuration.
[[nodiscard]] http::Response deactivate(const http::Request& request, const Backend& backend);
// GET "/port/states": the per-port LLDP modes.
[[nodiscard]] http::Response get_statuses(const http::Request& request);
// GET "/statistics": view-guarded; the neighbours.
[[nodiscard]] http::Response get_statistics(const http::Request& request, const Backend& backend);

// The group nested at "/lldp".
[[nodiscard]] http::Router router(Backend backend = {});

}  // namespace ostrel::endpoints::lldp_endpoints
