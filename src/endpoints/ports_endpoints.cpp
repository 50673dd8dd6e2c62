#include "endpoints/ports_endpoints.hpp"

#include <array>

#include "endpoints/feature_access.hpp"
#include "models/port.hpp"

namespace ostrel::endpoints::ports_endpoints {
namespace {

using models::port::Speed;
using models::user::Permission;

// The speeds a client may set, in the order clients show them; the other speeds are accepted in a body
// but not offered.
constexpr std::array offered_speeds{
    Speed::Down,         Speed::Auto,           Speed::HalfDuplex100m, Speed::HalfDuplex10m,  Speed::FullDuplex10g,
    Speed::FullDuplex5g, Speed::FullDuplex2_5g, Speed::FullDuplex1g,   Speed::FullDuplex100m, Speed::FullDuplex10m};

}  // namespace

http::Response speed_values(const http::Request& request) {
  return serve(request, view(Permission::Ports), [] { return offered_speeds; });
}

http::Router router() {
  http::Router group;
  group.get("/speed", speed_values);
  return group;
}

}  // namespace ostrel::endpoints::ports_endpoints
