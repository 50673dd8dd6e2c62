// The daemon's whole HTTP surface: the REST routes under "/api/v1" and the static files of the web
// interface for every other path.
#pragma once

#include "http/router_core.hpp"
#include "http/service.hpp"

namespace ostrel::router {

// The REST routes under "/api/v1", the authorization in front of all but the login; no fallback.
[[nodiscard]] http::Router rest_routes();

// The REST routes with the static files of "templates" as their fallback, handlers on their backends'
// lanes.
[[nodiscard]] http::ServicePtr create_router();

}  // namespace ostrel::router
