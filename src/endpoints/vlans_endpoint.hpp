// VLAN handlers (permission VLANs).
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"

namespace ostrel::endpoints::vlans_endpoint {

// GET "/ports/states": a port's memberships in a VLAN.
[[nodiscard]] http::Response vlan_states(const http::Request& request);

// The group nested at "/vlans".
[[nodiscard]] http::Router router();

}  // namespace ostrel::endpoints::vlans_endpoint
