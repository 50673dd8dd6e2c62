#include "endpoints/ports_endpoints.hpp"

#include <array>
#include <memory>
#include <utility>

#include "backend_lanes.hpp"
#include "endpoints/feature_access.hpp"

namespace ostrel::endpoints::ports_endpoints {
namespace {

using models::port::PhysicalPort;
using models::port::Speed;
using models::user::Permission;

// The speeds a client may set, in the order clients show them; the other speeds are accepted in a body
// but not offered.
constexpr std::array offered_speeds{
    Speed::Down,         Speed::Auto,           Speed::HalfDuplex100m, Speed::HalfDuplex10m,  Speed::FullDuplex10g,
    Speed::FullDuplex5g, Speed::FullDuplex2_5g, Speed::FullDuplex1g,   Speed::FullDuplex100m, Speed::FullDuplex10m};

}  // namespace

http::Response ports_info(const http::Request& request, const Backend& backend) {
  return serve(request, view(Permission::Ports), [&backend] { return backend.get_ports_config(); });
}

http::Response configure_ports(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<models::PortArray<PhysicalPort>>>(
      request, configure(Permission::Ports),
      [&backend](models::PortArray<PhysicalPort> ports) { return backend.set_ports_config(std::move(ports)); });
}

http::Response speed_values(const http::Request& request) {
  return serve(request, view(Permission::Ports), [] { return offered_speeds; });
}

http::Response auto_speed(const http::Request& request, const Backend& backend) {
  return serve<PathId>(request, view(Permission::Ports),
                       [&backend](std::uint8_t port) { return backend.get_current_auto_negotiated_speed(port); });
}

http::Router router(Backend backend) {
  const auto shared = std::make_shared<const Backend>(std::move(backend));
  using namespace backend_lanes;
  http::Router group;
  group.get("/", [shared](http::Request& request) { return ports_info(request, *shared); },
           guarded<view(Permission::Ports)>(chip))
      .post("/", [shared](http::Request& request) { return configure_ports(request, *shared); },
            guarded<configure(Permission::Ports)>(ports_change))
      .get("/speed", speed_values, memory)
      .get("/{id}/auto/speed", [shared](http::Request& request) { return auto_speed(request, *shared); },
           guarded<view(Permission::Ports)>(chip));
  return group;
}

}  // namespace ostrel::endpoints::ports_endpoints
