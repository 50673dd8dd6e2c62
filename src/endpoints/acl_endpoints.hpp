// Access-control handlers (permission ACL): the three value lists a client needs to build rules, and
// the rule requests, which the switch does not carry out and refuse.
#pragma once

#include <functional>
#include <vector>

#include "configuring/native/acl.hpp"
#include "configuring/switch_config_error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"
#include "models/acl.hpp"

namespace ostrel::endpoints::acl_endpoints {

// The backend operations the handlers call; tests replace them.
struct Backend {
  std::function<configuring::SwitchConfigError(std::vector<models::acl::ACLRule>)> set_acl_config =
      configuring::native::acl::set_acl_config;
};

// GET "/": view-guarded, not implemented.
[[nodiscard]] http::Response info(const http::Request& request);
// POST "/", body: rules; configure-guarded, answered by the backend's refusal.
[[nodiscard]] http::Response configure(const http::Request& request, const Backend& backend);
// DELETE "/", body: rule ids; configure-guarded, not implemented.
[[nodiscard]] http::Response remove(const http::Request& request);
// GET "/statistics": view-guarded, not implemented.
[[nodiscard]] http::Response statistics_info(const http::Request& request);
// GET "/proto": the 148 IP protocols, keyed by number.
[[nodiscard]] http::Response protos(const http::Request& request);
// GET "/action": ["Permit","Prevent"].
[[nodiscard]] http::Response actions(const http::Request& request);
// GET "/port/state": ["Include","No"].
[[nodiscard]] http::Response port_states(const http::Request& request);

// The group nested at "/acl".
[[nodiscard]] http::Router router(Backend backend = {});

}  // namespace ostrel::endpoints::acl_endpoints
