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

namespace service = configuring::native::service;

template <typename Turn>
using Taken = tl::expected<Turn, service::NativeServiceError>;

// The turn a request's admission took, until its handler takes it over.
template <typename Turn>
struct AdmittedTurn {
  Taken<Turn> turn;
};
template <typename Turn>
using TurnSlot = std::shared_ptr<AdmittedTurn<Turn>>;

http::Response answer_of(const Outcome& outcome, unsigned status, std::string_view done) {
  if (!outcome) return ServiceError::from(outcome.error()).response();
  return http::Response::text(status, std::string(done));
}

// An administrator's request takes its turn at the device as it is admitted: refused, it is answered
// at once (after its body and right, as ever) instead of waiting for a thread of the device's lane.
template <typename Turn, Taken<Turn> (*take)()>
bool admit_with_turn(http::Request& request) {
  if (!holds<administrator()>(request)) return false;
  auto slot = std::make_shared<AdmittedTurn<Turn>>(AdmittedTurn<Turn>{take()});
  const bool taken = slot->turn.has_value();
  request.extensions.insert(TurnSlot<Turn>(std::move(slot)));
  return taken;
}

// The turn the request's admission took, or one taken now (a route run without admission). The
// handler holds it: it ends with the operation, before the answer goes, so that the client's next
// request finds it free.
template <typename Turn>
Taken<Turn> turn_of(const http::Request& request, Taken<Turn> (*take)()) {
  if (const auto* admitted = request.extensions.get<TurnSlot<Turn>>()) return std::move((*admitted)->turn);
  return take();
}

}  // namespace

http::Response reboot(const http::Request& request, const Backend& backend) {
  return serve(request, administrator(), [&request, &backend] {
    const auto turn = turn_of(request, service::reboot_turn);
    if (!turn) return ServiceError::from(turn.error()).response();
    return answer_of(backend.reboot(*turn), 200, "reboot signal is supplied. Go to reboot!");
  });
}

http::Response upload_firmware_with_tftp(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<models::firmware::TFTPParams>>(
      request, administrator(), [&request, &backend](const models::firmware::TFTPParams& params) {
        const auto turn = turn_of(request, service::upgrade_turn);
        if (!turn) {
          return ServiceError::from(service::firmware_path_refusal(params.path).value_or(turn.error())).response();
        }
        return answer_of(backend.upload_firmware_with_tftp(*turn, params.ip, params.path), 201,
                         "firmware uploaded successfully");
      });
}

http::Router router(Backend backend) {
  const auto shared = std::make_shared<const Backend>(std::move(backend));
  http::Router routes;
  routes
      .post("/firmware/upload",
            [shared](http::Request& request) { return upload_firmware_with_tftp(request, *shared); },
            backend_lanes::device_service.admitting(admit_with_turn<service::UpgradeTurn, service::upgrade_turn>))
      .get("/device/reboot", [shared](http::Request& request) { return reboot(request, *shared); },
           backend_lanes::device_service.admitting(admit_with_turn<service::RebootTurn, service::reboot_turn>));
  return routes;
}

}  // namespace ostrel::endpoints::service_endpoints
