#include "endpoints/mirroring_endpoints.hpp"

#include "endpoints/feature_access.hpp"
#include "models/mirroring.hpp"

namespace ostrel::endpoints::mirroring_endpoints {
namespace {

using models::user::Permission;

}  // namespace

http::Response modes(const http::Request& request) {
  return serve(request, view(Permission::Mirroring), [] { return models::mirroring::modes; });
}

http::Router router() {
  http::Router group;
  group.get("/modes", modes);
  return group;
}

}  // namespace ostrel::endpoints::mirroring_endpoints
