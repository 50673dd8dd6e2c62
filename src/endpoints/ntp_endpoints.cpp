#include "endpoints/ntp_endpoints.hpp"

#include "backend_lanes.hpp"
#include "configuring/native/not_implemented.hpp"
#include "endpoints/feature_access.hpp"
#include "models/ntp.hpp"

namespace ostrel::endpoints::ntp_endpoints {
namespace {

using configuring::native::not_implemented;
using models::user::Permission;

}  // namespace

http::Response ntp(const http::Request& request) {
  return serve(request, view(Permission::NTP), [] { return not_implemented(); });
}

http::Response configure(const http::Request& request) {
  return serve<JsonBody<models::ntp::NTP>>(request, endpoints::configure(Permission::NTP),
                                           [](models::ntp::NTP) { return not_implemented(); });
}

http::Response activate(const http::Request& request) {
  return serve(request, endpoints::configure(Permission::NTP), [] { return not_implemented(); });
}

http::Response deactivate(const http::Request& request) {
  return serve(request, endpoints::configure(Permission::NTP), [] { return not_implemented(); });
}

http::Router router() {
  http::Router group;
  using namespace backend_lanes;
  group.get("/", ntp, memory)
      .post("/", configure, guarded<endpoints::configure(Permission::NTP)>(memory_with_body))
      .get("/activate", activate, memory)
      .get("/deactivate", deactivate, memory);
  return group;
}

}  // namespace ostrel::endpoints::ntp_endpoints
