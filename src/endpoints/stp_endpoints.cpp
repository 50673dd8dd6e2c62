#include "endpoints/stp_endpoints.hpp"

#include "endpoints/feature_access.hpp"
#include "models/stp.hpp"

namespace ostrel::endpoints::stp_endpoints {
namespace {

using models::user::Permission;

}  // namespace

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

http::Router router() {
  http::Router group;
  group.get("/version", proto_version)
      .get("/admin_edge", admin_edge)
      .get("/stpptp", stpptp)
      .get("/bpdu_guard", bpdu_guard);
  return group;
}

}  // namespace ostrel::endpoints::stp_endpoints
