#include "endpoints/vlans_endpoint.hpp"

#include <array>

#include "endpoints/feature_access.hpp"
#include "models/vlan.hpp"

namespace ostrel::endpoints::vlans_endpoint {
namespace {

using models::user::Permission;
using models::vlan::VLANState;

constexpr std::array membership_states{VLANState::No, VLANState::Tagged, VLANState::Untagged};

}  // namespace

http::Response vlan_states(const http::Request& request) {
  return serve(request, view(Permission::VLANs), [] { return membership_states; });
}

http::Router router() {
  http::Router group;
  group.get("/ports/states", vlan_states);
  return group;
}

}  // namespace ostrel::endpoints::vlans_endpoint
