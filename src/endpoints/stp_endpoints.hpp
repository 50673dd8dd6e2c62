// Spanning-tree handlers (permission STP).
#pragma once

#include <functional>

#include "configuring/native/stp.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"
#include "models/stp.hpp"

namespace ostrel::endpoints::stp_endpoints {

// The backend operations the handlers call; tests replace them.
struct Backend {
  template <class T>
  using Result = configuring::native::stp::Result<T>;
  std::function<Result<models::stp::STPConfig>()> get_stp_config = [] {
    return configuring::native::stp::get_stp_config();
  };
  std::function<Result<models::stp::STPConfig>(const models::stp::STPConfig&)> set_stp_config =
      [](const models::stp::STPConfig& config) { return configuring::native::stp::set_stp_config(config); };
  std::function<Result<models::stp::STPConfig>(bool)> activate_or_deactivate_stp_config = [](bool activate) {
    return configuring::native::stp::activate_or_deactivate_stp_config(activate);
  };
  std::function<Result<models::stp::STPStatus>()> get_status = [] { return configuring::native::stp::get_status(); };
  std::function<Result<models::stp::STPPortsStatus>()> get_ports_status = [] {
    return configuring::native::stp::get_ports_status();
  };
  std::function<Result<models::stp::STPStatistics>()> get_statistics = [] {
    return configuring::native::stp::get_statistics();
  };
};

// GET "/": the configuration.
[[nodiscard]] http::Response info(const http::Request& request, const Backend& backend);
// POST "/", body: the configuration to write; answers it as read back.
[[nodiscard]] http::Response configure(const http::Request& request, const Backend& backend);
// GET "/version": the protocol versions.
[[nodiscard]] http::Response proto_version(const http::Request& request);
// GET "/admin_edge": the administrative edge settings.
[[nodiscard]] http::Response admin_edge(const http::Request& request);
// GET "/stpptp": the point-to-point settings.
[[nodiscard]] http::Response stpptp(const http::Request& request);
// GET "/bpdu_guard": the BPDU guard settings.
[[nodiscard]] http::Response bpdu_guard(const http::Request& request);
// GET "/activate" and "/deactivate": switch spanning tree on or off.
[[nodiscard]] http::Response activate(const http::Request& request, const Backend& backend);
[[nodiscard]] http::Response deactivate(const http::Request& request, const Backend& backend);
// GET "/status", "/status/ports", "/statistics": the protocol's state, for callers who may configure it.
[[nodiscard]] http::Response status(const http::Request& request, const Backend& backend);
[[nodiscard]] http::Response ports_status(const http::Request& request, const Backend& backend);
[[nodiscard]] http::Response statistics(const http::Request& request, const Backend& backend);

// The group nested at "/stp".
[[nodiscard]] http::Router router(Backend backend = {});

}  // namespace ostrel::endpoints::stp_endpoints
