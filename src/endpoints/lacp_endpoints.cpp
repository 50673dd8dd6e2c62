#include "endpoints/lacp_endpoints.hpp"

#include <memory>
#include <utility>

#include "backend_lanes.hpp"
#include "endpoints/feature_access.hpp"

namespace ostrel::endpoints::lacp_endpoints {
namespace {

using models::lacp::LACPConfig;
using models::user::Permission;

}  // namespace

http::Response info(const http::Request& request, const Backend& backend) {
  return serve(request, view(Permission::LACP), [&backend] { return backend.get_lacp_config(); });
}

http::Response configure(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<LACPConfig>>(request, endpoints::configure(Permission::LACP), [&backend](LACPConfig config) {
    return backend.set_lacp_config(std::move(config));
  });
}

http::Response port_states(const http::Request& request) {
  return serve(request, view(Permission::LACP), [] { return models::lacp::port_trunk_states; });
}

http::Response algorithms(const http::Request& request) {
  return serve(request, view(Permission::LACP), [] { return models::lacp::hash_algorithms; });
}

http::Router router(Backend backend) {
  const auto shared = std::make_shared<const Backend>(std::move(backend));
  using namespace backend_lanes;
  http::Router group;
  group.get("/", [shared](http::Request& request) { return info(request, *shared); }, guarded<view(Permission::LACP)>(chip))
      .post("/", [shared](http::Request& request) { return configure(request, *shared); },
            guarded<endpoints::configure(Permission::LACP)>(lacp_change))
      .get("/ports/states", port_states, memory)
      .get("/algorithms", algorithms, memory);
  return group;
}

}  // namespace ostrel::endpoints::lacp_endpoints
