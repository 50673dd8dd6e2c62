// Permission administration: the permission names, every user's rights, and changing them;
// administrators only.
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"

namespace ostrel::endpoints::permission_endpoints {

// GET /permissions: the nine names in order.
[[nodiscard]] http::Response permissions(http::Request& request);
// GET /permissions/users: every user's rights.
[[nodiscard]] http::Response users(http::Request& request);
// POST /permissions/users: body a list of Permissions records; every user's rights after the change.
[[nodiscard]] http::Response configure(http::Request& request);

// The /permissions group: the caller's own record, every user's, and their change.
[[nodiscard]] http::Router router();

}  // namespace ostrel::endpoints::permission_endpoints
