#include "endpoints/vlans_endpoint.hpp"

#include <array>
#include <memory>
#include <utility>

#include "backend_lanes.hpp"
#include "endpoints/feature_access.hpp"

namespace ostrel::endpoints::vlans_endpoint {
namespace {

using models::user::Permission;
using models::vlan::VLAN;
using models::vlan::VLANState;

constexpr std::array membership_states{VLANState::No, VLANState::Tagged, VLANState::Untagged};

}  // namespace

http::Response vlans_info(const http::Request& request, const Backend& backend) {
  return serve(request, view(Permission::VLANs), [&backend] { return backend.get_vlans_config(); });
}

http::Response vlan_states(const http::Request& request) {
  return serve(request, view(Permission::VLANs), [] { return membership_states; });
}

http::Response configure_vlans(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<std::vector<VLAN>>>(request, configure(Permission::VLANs), [&backend](std::vector<VLAN> vlans) {
    return backend.set_vlans_config(std::move(vlans));
  });
}

http::Response remove_vlans(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<std::set<std::uint16_t>>>(
      request, configure(Permission::VLANs),
      [&backend](std::set<std::uint16_t> ids) { return backend.destroy_vlans(std::move(ids)); });
}

http::Router router(Backend backend) {
  const auto shared = std::make_shared<const Backend>(std::move(backend));
  using namespace backend_lanes;
  http::Router group;
  group.get("/", [shared](http::Request& request) { return vlans_info(request, *shared); },
           guarded<view(Permission::VLANs)>(datastore))
      .post("/", [shared](http::Request& request) { return configure_vlans(request, *shared); },
            guarded<configure(Permission::VLANs)>(datastore))
      .del("/", [shared](http::Request& request) { return remove_vlans(request, *shared); },
           guarded<configure(Permission::VLANs)>(datastore))
      .get("/ports/states", vlan_states, memory);
  return group;
}

}  // namespace ostrel::endpoints::vlans_endpoint
