#include "endpoints/lldp_endpoints.hpp"

#include <utility>

#include "backend_lanes.hpp"
#include "endpoints/feature_access.hpp"

namespace ostrel::endpoints::lldp_endpoints {
namespace {

using models::ProtocolState;
using models::lldp::LLDPGlobalConfig;
using models::user::Permission;

}  // namespace

http::Response info(const http::Request& request, const Backend& backend) {
  return serve(request, view(Permission::LLDP), [&backend] { return backend.get_lldp_global_config(); });
}

http::Response configure(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<LLDPGlobalConfig>>(
      request, endpoints::configure(Permission::LLDP),
      [&backend](const LLDPGlobalConfig& config) { return backend.set_lldp_global_config(config); });
}

http::Response activate(const http::Request& request, const Backend& backend) {
  return serve(request, endpoints::configure(Permission::LLDP),
               [&backend] { return backend.activate_or_deactivate_lldp_config(ProtocolState::Enable); });
}

http::Response deactivate(const http::Request& request, const Backend& backend) {
  return serve(request, endpoints::configure(Permission::LLDP),
               [&backend] { return backend.activate_or_deactivate_lldp_config(ProtocolState::Disable); });
}

http::Response get_statuses(const http::Request& request) {
  return serve(request, view(Permission::LLDP), [] { return models::lldp::port_modes; });
}

http::Response get_statistics(const http::Request& request, const Backend& backend) {
  return serve(request, view(Permission::LLDP), [&backend] {
    return backend.get_lldp_statistic().map(
        [](std::vector<models::lldp::Statistics> ports) { return models::lldp::LLDPStatistics{std::move(ports)}; });
  });
}

http::Router router(Backend backend) {
  const auto bound = bind_to(std::move(backend));
  using namespace backend_lanes;
  http::Router group;
  group.get("/config", bound(info), guarded<view(Permission::LLDP)>(lldpd))
      .post("/config", bound(configure), guarded<endpoints::configure(Permission::LLDP)>(lldpd_change))
      .post("/activate", bound(activate), guarded<endpoints::configure(Permission::LLDP)>(lldpd_change))
      .post("/deactivate", bound(deactivate), guarded<endpoints::configure(Permission::LLDP)>(lldpd_change))
      .get("/port/states", get_statuses, memory)
      .get("/statistics", bound(get_statistics), guarded<view(Permission::LLDP)>(lldpd));
  return group;
}

}  // namespace ostrel::endpoints::lldp_endpoints
