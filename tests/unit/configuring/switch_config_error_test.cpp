#include "configuring/switch_config_error.hpp"

#include <gtest/gtest.h>

namespace ostrel::configuring {
namespace {

struct ErrorCase {
  std::string name;
  SwitchConfigError error;
  unsigned status;
  std::string body;
};

void PrintTo(const ErrorCase& error_case, std::ostream* out) { *out << error_case.name; }

class SwitchConfigErrorAnswer : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SwitchConfigErrorAnswer, IsPlainTextWithTheVariantsStatus) {
  const SwitchConfigError& error = GetParam().error;
  EXPECT_EQ(error.text(), GetParam().body);
  EXPECT_EQ(error.status(), GetParam().status);
  const http::Response response = error.response();
  EXPECT_EQ(response.status, GetParam().status);
  EXPECT_EQ(response.body, GetParam().body);
  const std::string* content_type = response.headers.find("content-type");
  ASSERT_NE(content_type, nullptr);
  EXPECT_EQ(*content_type, "text/plain; charset=utf-8");
}

using E = SwitchConfigError;

INSTANTIATE_TEST_SUITE_P(
    SwitchConfigError, SwitchConfigErrorAnswer,
    ::testing::Values(
        ErrorCase{"GetConfigFailed", E::GetConfigFailed{"trunk mode read failed"}, 400,
                  "Error while get config: trunk mode read failed"},
        ErrorCase{"ConfigureFailed", E::ConfigureFailed{"Hello time must be in: 1..10"}, 400,
                  "Error while configuring: Hello time must be in: 1..10"},
        ErrorCase{"Other", E::Other{"функционал не реализован"}, 400, "функционал не реализован"},
        ErrorCase{"OtherEmpty", E::Other{""}, 400, ""},
        ErrorCase{"AccessDenied", E::AccessDenied{models::user::AccessError{}}, 403, "Access error: Don't have permission"},
        ErrorCase{"ComponentFailed", E::ComponentFailed{"STP config", "this is already deactivated"}, 400,
                  "STP config error: this is already deactivated"},
        ErrorCase{"ComponentFailedMirror", E::ComponentFailed{"Mirroring config with id 3", "this config is already activated"},
                  400, "Mirroring config with id 3 error: this config is already activated"},
        ErrorCase{"DatastoreFailed", E::DatastoreFailed{7}, 400, "Sysrepo error: 7"},
        ErrorCase{"DatastoreFailedNegative", E::DatastoreFailed{-2147483647 - 1}, 400, "Sysrepo error: -2147483648"}),
    [](const auto& info) { return info.param.name; });

TEST(SwitchConfigError, ReasonsByTheStateAskedFor) {
  EXPECT_EQ(already_in_state_reason(models::ProtocolState::Disable), "this is already deactivated");
  EXPECT_EQ(already_in_state_reason(models::ProtocolState::Enable), "this is already activated");
  EXPECT_EQ(already_in_state_reason(models::ProtocolState::NonExistant), "this is non-existant value of protocol state");
}

}  // namespace
}  // namespace ostrel::configuring
