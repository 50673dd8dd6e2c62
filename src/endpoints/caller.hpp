// What every handler behind the authorization middleware shares: the caller's Permissions record that
// the middleware attached, and the answer of the handler's work.
#pragma once

#include <tl/expected.hpp>

#include "http/json_body.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "models/user/records.hpp"

namespace ostrel::endpoints {

// 500 when a route was wired without the middleware.
[[nodiscard]] inline tl::expected<models::user::Permissions, http::Response> caller_permissions(
    const http::Request& request) {
  const auto* permissions = request.extensions.get<models::user::Permissions>();
  if (permissions == nullptr) {
    return tl::unexpected(http::Response::text(
        500, "Missing request extension: Extension of type `ostrel::models::user::Permissions` was not found"));
  }
  return *permissions;
}

// An error as its own answer (it logs and picks its status), a result as 200 JSON.
template <class T, class Error>
[[nodiscard]] http::Response answer(const tl::expected<T, Error>& result) {
  if (!result) return result.error().response();
  return http::json_answer(*result);
}

}  // namespace ostrel::endpoints
