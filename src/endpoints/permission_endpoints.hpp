// Permission administration: the permission names, every user's rights, and changing them;
// administrators only.
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"

namespace ostrel::endpoints::permission_endpoints {

// GET /permissions: the nine names in order.
[[nodiscard]] http::Response permissions(http::Request& request);
// GET /permissions/users: every user's rights.
[[nodiscard]] http::Response users(http::Request& request);
// POST /permissions/users: body a list of Permissions records; every user's rights after the change.
[[nodiscard]] http::Response configure(http::Request& request);

}  // namespace ostrel::endpoints::permission_endpoints
