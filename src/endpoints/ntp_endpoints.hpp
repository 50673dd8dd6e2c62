// NTP handlers (permission NTP). The switch does not carry NTP out: every request is refused after the
// permission check.
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"

namespace ostrel::endpoints::ntp_endpoints {

// GET "/": view-guarded.
[[nodiscard]] http::Response ntp(const http::Request& request);
// POST "/", body: NTP; configure-guarded.
[[nodiscard]] http::Response configure(const http::Request& request);
// GET "/activate": configure-guarded.
[[nodiscard]] http::Response activate(const http::Request& request);
// GET "/deactivate": configure-guarded.
[[nodiscard]] http::Response deactivate(const http::Request& request);

// The group nested at "/ntp".
[[nodiscard]] http::Router router();

}  // namespace ostrel::endpoints::ntp_endpoints
