// Login, the authorization middleware in front of every protected route, and user administration.
#pragma once

#include <optional>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"

namespace ostrel::endpoints::user_endpoints {

// Checks the token of the "authorization" header, that its user still exists, and attaches that user's
// Permissions record to the request; otherwise answers with the AuthorizationError.
[[nodiscard]] std::optional<http::Response> authorize(http::Request& request);

// POST /auth/login: body Auth; 200 with the token as a JSON string.
[[nodiscard]] http::Response login(http::Request& request);
// GET /users: every user, whoever asks.
[[nodiscard]] http::Response users(http::Request& request);
// DELETE /users: body a set of ids; administrators only.
[[nodiscard]] http::Response remove(http::Request& request);
// POST /users: body a list of User; administrators only.
[[nodiscard]] http::Response configure(http::Request& request);

// The /users group: list, create or change, remove.
[[nodiscard]] http::Router router();

}  // namespace ostrel::endpoints::user_endpoints
