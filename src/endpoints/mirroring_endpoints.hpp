// Port-mirroring handlers (permission Mirroring).
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"

namespace ostrel::endpoints::mirroring_endpoints {

// GET "/modes": the per-port mirroring modes.
[[nodiscard]] http::Response modes(const http::Request& request);

// The group nested at "/mirroring".
[[nodiscard]] http::Router router();

}  // namespace ostrel::endpoints::mirroring_endpoints
