// The device-service answers: each backend error as its plain-text ServiceError, and the handler's
// answer when the backend fails.
#include "endpoints/service_endpoints.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "endpoints/service_error.hpp"
#include "models/user/records.hpp"

namespace ostrel::endpoints::service_endpoints {
namespace {

using configuring::native::service::NativeServiceError;

struct Conversion {
  std::string name;
  NativeServiceError error;
  unsigned status;
  std::string text;
};
void PrintTo(const Conversion& c, std::ostream* out) { *out << c.name; }

class FromBackendError : public ::testing::TestWithParam<Conversion> {};

TEST_P(FromBackendError, AnswersTheTextWithTheStatus) {
  const auto& c = GetParam();
  const auto response = ServiceError::from(c.error).response();
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.body, c.text);
  const auto* type = response.headers.find("content-type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(*type, "text/plain; charset=utf-8");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FromBackendError,
    ::testing::Values(
        Conversion{"RebootCommand", NativeServiceError::RebootCommandFailed{"Connection refused (os error 111)"}, 500,
                   "failed to reboot: Rebooting command error: Connection refused (os error 111)"},
        Conversion{"Negotiation", NativeServiceError::NegotiationFailed{"Negotiation failed"}, 500,
                   "failed to reboot: Negotiation error: Negotiation failed"},
        Conversion{"UpgradeRunning", NativeServiceError::UpgradeRunning{}, 500,
                   "failed to reboot: a firmware upgrade is running"},
        // The upgrade's reason alone, without the backend's own wording.
        Conversion{"FirmwareUpdate", NativeServiceError::FirmwareUpdateFailed{"No such file or directory (os error 2)"},
                   400, "failed to upload file: No such file or directory (os error 2)"},
        Conversion{"FirmwareExit", NativeServiceError::FirmwareUpdateFailed{"sysupgrade exited with status 3"}, 400,
                   "failed to upload file: sysupgrade exited with status 3"}),
    [](const auto& info) { return info.param.name; });

http::Response call(const Backend& backend, const std::string& method, const std::string& path,
                    std::optional<std::string> body) {
  http::Request request;
  request.method = method;
  request.set_target(path, path);
  request.extensions.insert(models::user::Permissions{.admin = true});
  if (body) {
    request.headers.add("content-type", "application/json");
    request.body = *body;
  }
  std::optional<http::Response> answer;
  router(backend).into_service()->call(std::move(request),
                                       [&answer](http::Response response) { answer = std::move(response); });
  return *answer;
}

TEST(ServiceEndpoints, BackendFailuresAreAnsweredAsServiceErrors) {
  const Backend failing{
      .reboot =
          [](const Backend::RebootTurn&) {
            return Outcome(tl::unexpected(NativeServiceError::NegotiationFailed{"Negotiation failed"}));
          },
      .upload_firmware_with_tftp =
          [](const Backend::UpgradeTurn&, const models::Ipv4Address&, const std::string&) {
            return Outcome(tl::unexpected(NativeServiceError::FirmwareUpdateFailed{"sysupgrade exited with status 1"}));
          },
  };
  const auto rebooted = call(failing, "GET", "/device/reboot", std::nullopt);
  EXPECT_EQ(rebooted.status, 500u);
  EXPECT_EQ(rebooted.body, "failed to reboot: Negotiation error: Negotiation failed");
  const auto uploaded = call(failing, "POST", "/firmware/upload", R"({"ip":[10,0,0,1],"path":""})");
  EXPECT_EQ(uploaded.status, 400u);
  EXPECT_EQ(uploaded.body, "failed to upload file: sysupgrade exited with status 1");
}

}  // namespace
}  // namespace ostrel::endpoints::service_endpoints
