// Spanning-tree handlers (permission STP).
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"

namespace ostrel::endpoints::stp_endpoints {

// GET "/version": the protocol versions.
[[nodiscard]] http::Response proto_version(const http::Request& request);
// GET "/admin_edge": the administrative edge settings.
[[nodiscard]] http::Response admin_edge(const http::Request& request);
// GET "/stpptp": the point-to-point settings.
[[nodiscard]] http::Response stpptp(const http::Request& request);
// GET "/bpdu_guard": the BPDU guard settings.
[[nodiscard]] http::Response bpdu_guard(const http::Request& request);

// The group nested at "/stp".
[[nodiscard]] http::Router router();

}  // namespace ostrel::endpoints::stp_endpoints
