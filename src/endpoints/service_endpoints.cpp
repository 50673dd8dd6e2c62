#include "endpoints/service_endpoints.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "backend_lanes.hpp"
#include "endpoints/feature_access.hpp"
#include "endpoints/service_error.hpp"
#include "models/firmware.hpp"

namespace ostrel::endpoints::service_endpoints {
namespace {

http::Response answer_of(const Outcome& outcome, unsigned status, std::string_view done) {
  if (!outcome) return ServiceError::from(outcome.error()).response();
  return http::Response::text(status, std::string(done));
}

}  // namespace

http::Response reboot(const http::Request& request, const Backend& backend) {
  return serve(request, administrator(), [&backend] {
    return answer_of(backend.reboot(), 200, "reboot signal is supplied. Go to reboot!");
  });
}

http::Response upload_firmware_with_tftp(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<models::firmware::TFTPParams>>(
      request, administrator(), [&backend](const models::firmware::TFTPParams& params) {
        return answer_of(backend.upload_firmware_with_tftp(params.ip, params.path), 201,
                         "firmware uploaded successfully");
      });
}

http::Router router(Backend backend) {
  const auto shared = std::make_shared<const Backend>(std::move(backend));
  constexpr auto device_service = guarded<administrator()>(backend_lanes::device_service);
  http::Router routes;
  routes
      .post("/firmware/upload",
            [shared](http::Request& request) { return upload_firmware_with_tftp(request, *shared); }, device_service)
      .get("/device/reboot", [shared](http::Request& request) { return reboot(request, *shared); }, device_service);
  return routes;
}

}  // namespace ostrel::endpoints::service_endpoints
