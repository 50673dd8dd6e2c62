// LLDP handlers (permission LLDP).
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"

namespace ostrel::endpoints::lldp_endpoints {

// GET "/port/states": the per-port LLDP modes.
[[nodiscard]] http::Response get_statuses(const http::Request& request);

// The group nested at "/lldp".
[[nodiscard]] http::Router router();

}  // namespace ostrel::endpoints::lldp_endpoints
