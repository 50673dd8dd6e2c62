#include "endpoints/lldp_endpoints.hpp"

#include "endpoints/feature_access.hpp"
#include "models/lldp.hpp"

namespace ostrel::endpoints::lldp_endpoints {
namespace {

using models::user::Permission;

}  // namespace

http::Response get_statuses(const http::Request& request) {
  return serve(request, view(Permission::LLDP), [] { return models::lldp::port_modes; });
}

http::Router router() {
  http::Router group;
  group.get("/port/states", get_statuses);
  return group;
}

}  // namespace ostrel::endpoints::lldp_endpoints
