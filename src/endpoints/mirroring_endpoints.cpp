#include "endpoints/mirroring_endpoints.hpp"

#include <memory>
#include <utility>

#include "backend_lanes.hpp"
#include "endpoints/feature_access.hpp"

namespace ostrel::endpoints::mirroring_endpoints {
namespace {

using models::mirroring::Mirror;
using models::user::Permission;

http::Response switch_mirror(const http::Request& request, const Backend& backend, bool on) {
  return serve<PathId>(request, endpoints::configure(Permission::Mirroring), [&backend, on](std::uint8_t id) {
    return backend.activate_or_deactivate_mirroring_config(id, on);
  });
}

}  // namespace

http::Response info(const http::Request& request, const Backend& backend) {
  return serve(request, view(Permission::Mirroring), [&backend] { return backend.get_mirroring_config(); });
}

http::Response configure(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<Mirror>>(request, endpoints::configure(Permission::Mirroring),
                                 [&backend](Mirror mirror) { return backend.set_mirroring_config(std::move(mirror)); });
}

http::Response modes(const http::Request& request) {
  return serve(request, view(Permission::Mirroring), [] { return models::mirroring::modes; });
}

http::Response activate(const http::Request& request, const Backend& backend) {
  return switch_mirror(request, backend, true);
}

http::Response deactivate(const http::Request& request, const Backend& backend) {
  return switch_mirror(request, backend, false);
}

http::Router router(Backend backend) {
  const auto shared = std::make_shared<const Backend>(std::move(backend));
  using namespace backend_lanes;
  http::Router group;
  constexpr auto change = guarded<endpoints::configure(Permission::Mirroring)>(mirroring_change);
  group.get("/ports", [shared](http::Request& request) { return info(request, *shared); },
            guarded<view(Permission::Mirroring)>(chip))
      .post("/ports", [shared](http::Request& request) { return configure(request, *shared); }, change)
      .get("/modes", modes, memory)
      .post("/{id}/activate", [shared](http::Request& request) { return activate(request, *shared); }, change)
      .post("/{id}/deactivate", [shared](http::Request& request) { return deactivate(request, *shared); }, change);
  return group;
}

}  // namespace ostrel::endpoints::mirroring_endpoints
