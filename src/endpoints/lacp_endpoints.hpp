// Link-aggregation handlers (permission LACP).
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"

namespace ostrel::endpoints::lacp_endpoints {

// GET "/ports/states": the trunk memberships of a port.
[[nodiscard]] http::Response port_states(const http::Request& request);
// GET "/algorithms": the hash inputs a client may choose.
[[nodiscard]] http::Response algorithms(const http::Request& request);

// The group nested at "/lacp".
[[nodiscard]] http::Router router();

}  // namespace ostrel::endpoints::lacp_endpoints
