#include "endpoints/lacp_endpoints.hpp"

#include "endpoints/feature_access.hpp"
#include "models/lacp.hpp"

namespace ostrel::endpoints::lacp_endpoints {
namespace {

using models::user::Permission;

}  // namespace

http::Response port_states(const http::Request& request) {
  return serve(request, view(Permission::LACP), [] { return models::lacp::port_trunk_states; });
}

http::Response algorithms(const http::Request& request) {
  return serve(request, view(Permission::LACP), [] { return models::lacp::hash_algorithms; });
}

http::Router router() {
  http::Router group;
  group.get("/ports/states", port_states).get("/algorithms", algorithms);
  return group;
}

}  // namespace ostrel::endpoints::lacp_endpoints
