// The daemon's whole HTTP surface: the REST routes under "/api/v1" and the static files of the web
// interface for every other path.
#pragma once

#include "http/service.hpp"

namespace ostrel::router {

[[nodiscard]] http::ServicePtr create_router();

}  // namespace ostrel::router
