#include "endpoints/acl_endpoints.hpp"

#include <cstdint>
#include <utility>

#include "backend_lanes.hpp"
#include "configuring/native/not_implemented.hpp"
#include "endpoints/feature_access.hpp"

namespace ostrel::endpoints::acl_endpoints {
namespace {

using configuring::native::not_implemented;
using models::user::Permission;

}  // namespace

http::Response info(const http::Request& request) {
  return serve(request, view(Permission::ACL), [] { return not_implemented(); });
}

http::Response configure(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<std::vector<models::acl::ACLRule>>>(
      request, endpoints::configure(Permission::ACL),
      [&backend](std::vector<models::acl::ACLRule> rules) { return backend.set_acl_config(std::move(rules)); });
}

http::Response remove(const http::Request& request) {
  return serve<JsonBody<std::vector<std::uint32_t>>>(request, endpoints::configure(Permission::ACL),
                                                     [](std::vector<std::uint32_t>) { return not_implemented(); });
}

http::Response statistics_info(const http::Request& request) {
  return serve(request, view(Permission::ACL), [] { return not_implemented(); });
}

http::Response protos(const http::Request& request) {
  return serve(request, view(Permission::ACL), [] { return models::acl::proto_type_values(); });
}

http::Response actions(const http::Request& request) {
  return serve(request, view(Permission::ACL), [] { return models::acl::actions; });
}

http::Response port_states(const http::Request& request) {
  return serve(request, view(Permission::ACL), [] { return models::acl::port_states; });
}

http::Router router(Backend backend) {
  http::Router group;
  using namespace backend_lanes;
  group.get("/", info, memory)
      .post("/", [backend = std::move(backend)](http::Request& request) { return configure(request, backend); },
            guarded<endpoints::configure(Permission::ACL)>(memory_with_body))
      .del("/", remove, guarded<endpoints::configure(Permission::ACL)>(memory_with_body))
      .get("/statistics", statistics_info, memory)
      .get("/proto", protos, memory)
      .get("/action", actions, memory)
      .get("/port/state", port_states, memory);
  return group;
}

}  // namespace ostrel::endpoints::acl_endpoints
