// L2 address table handlers (permission L2Table).
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"

namespace ostrel::endpoints::l2_table_endpoints {

// GET "/ports/states": the learning modes a client may set.
[[nodiscard]] http::Response port_states(const http::Request& request);

// The group nested at "/l2/table".
[[nodiscard]] http::Router router();

}  // namespace ostrel::endpoints::l2_table_endpoints
