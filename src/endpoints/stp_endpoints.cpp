#include "endpoints/stp_endpoints.hpp"

#include <utility>

#include "backend_lanes.hpp"
#include "endpoints/feature_access.hpp"

namespace ostrel::endpoints::stp_endpoints {
namespace {

using models::user::Permission;

// The state reports are guarded by `configure`, not `view`.
constexpr Guard state_report = endpoints::configure(Permission::STP);

}  // namespace

http::Response info(const http::Request& request, const Backend& backend) {
  return serve(request, view(Permission::STP), [&backend] { return backend.get_stp_config(); });
}

http::Response configure(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<models::stp::STPConfig>>(
      request, endpoints::configure(Permission::STP),
      [&backend](const models::stp::STPConfig& config) { return backend.set_stp_config(config); });
}

http::Response proto_version(const http::Request& request) {
  return serve(request, view(Permission::STP), [] { return models::stp::protocol_versions; });
}

http::Response admin_edge(const http::Request& request) {
  return serve(request, view(Permission::STP), [] { return models::stp::admin_edge_values; });
}

http::Response stpptp(const http::Request& request) {
  return serve(request, view(Permission::STP), [] { return models::stp::link_types; });
}

http::Response bpdu_guard(const http::Request& request) {
  return serve(request, view(Permission::STP), [] { return models::stp::bpdu_guard_values; });
}

http::Response activate(const http::Request& request, const Backend& backend) {
  return serve(request, endpoints::configure(Permission::STP),
               [&backend] { return backend.activate_or_deactivate_stp_config(true); });
}

http::Response deactivate(const http::Request& request, const Backend& backend) {
  return serve(request, endpoints::configure(Permission::STP),
               [&backend] { return backend.activate_or_deactivate_stp_config(false); });
}

http::Response status(const http::Request& request, const Backend& backend) {
  return serve(request, state_report, [&backend] { return backend.get_status(); });
}

http::Response ports_status(const http::Request& request, const Backend& backend) {
  return serve(request, state_report, [&backend] { return backend.get_ports_status(); });
}

http::Response statistics(const http::Request& request, const Backend& backend) {
  return serve(request, state_report, [&backend] { return backend.get_statistics(); });
}

http::Router router(Backend backend) {
  const auto bound = bind_to(std::move(backend));
  using namespace backend_lanes;
  http::Router group;
  group.get("/", bound(info), guarded<view(Permission::STP)>(datastore))
      .post("/", bound(configure), guarded<endpoints::configure(Permission::STP)>(datastore))
      .get("/version", proto_version, memory)
      .get("/admin_edge", admin_edge, memory)
      .get("/stpptp", stpptp, memory)
      .get("/bpdu_guard", bpdu_guard, memory)
      .get("/activate", bound(activate), guarded<endpoints::configure(Permission::STP)>(datastore))
      .get("/deactivate", bound(deactivate), guarded<endpoints::configure(Permission::STP)>(datastore))
      .get("/status", bound(status), guarded<state_report>(datastore))
      .get("/status/ports", bound(ports_status), guarded<state_report>(datastore))
      .get("/statistics", bound(statistics), guarded<state_report>(datastore));
  return group;
}

}  // namespace ostrel::endpoints::stp_endpoints
