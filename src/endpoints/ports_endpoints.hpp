// Physical-port handlers (permission Ports).
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"

namespace ostrel::endpoints::ports_endpoints {

// GET "/speed": the ten speeds a client may set.
[[nodiscard]] http::Response speed_values(const http::Request& request);

// The group nested at "/ports".
[[nodiscard]] http::Router router();

}  // namespace ostrel::endpoints::ports_endpoints
