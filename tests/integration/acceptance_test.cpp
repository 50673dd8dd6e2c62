// Every route of the REST interface on the real daemon, over HTTP/1.1 and HTTP/2, as each of the
// standard callers sees it: a permitted caller gets the route's exact answer; a caller without the right
// 403 "Access error: Don't have permission", a request without a token or with a forged one the
// authorization's 401; a bad body or path parameter is refused by the extractors before any right is
// looked at, whoever the caller is. After every refusal the chip, the datastore, /etc/lldpd.conf, the
// device-service fakes and the users file are as they were.
// It runs inside the LLDP sandbox (scripts/sandbox/lldp-sandbox): the LLDP rows start and stop lldpd;
// and that inside the device-service sandbox (scripts/sandbox/device-service): the device rows reboot
// and upgrade.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "acceptance_routes.hpp"
#include "api_harness.hpp"
#include "device_sandbox.hpp"
#include "lldp_sandbox.hpp"
#include "system_state.hpp"

namespace ostrel::test {
namespace {

using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::Matcher;

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
const std::string kAccessError = "Access error: Don't have permission";
const std::string kNoToken =
    "token error while authorize request: error while authorize request: Please add the authorization data";
const std::string kForgedToken =
    "token error while authorize request: decode token error while authorize request: InvalidSignature";

std::string version_of(Protocol protocol) { return protocol == Protocol::Http1 ? "1.1" : "2"; }

// The request's method, path and the start of its body.
std::string describe(const ApiRequest& request) {
  return fmt::format("{} {} {:.200}", request.method, request.path, request.body.value_or(""));
}

class Acceptance : public ::testing::TestWithParam<Protocol> {
 protected:
  static void SetUpTestSuite() {
    outside_ = outside_lldp_sandbox();
    sandbox_ = DeviceSandbox::find();
    if (!outside_.empty() || !sandbox_) return;
    sandbox_->reset();
    // The device the reboot reaches: a prompt that takes "reboot".
    telnet_ = sandbox_->start_telnet_service(sandbox_->shell()).release();
  }
  static void TearDownTestSuite() {
    delete telnet_;
    telnet_ = nullptr;
  }
  // A daemon for each test: one that gave a reboot refuses upgrades, as the device is going down.
  void SetUp() override {
    ASSERT_EQ(outside_, "") << "refusing to start lldpd outside the sandbox";
    ASSERT_TRUE(sandbox_.has_value()) << "run through scripts/sandbox/device-service";
    ASSERT_NE(telnet_, nullptr);
    api_ = ApiDaemon::start(standard_users());
    ASSERT_NE(api_, nullptr);
  }
  void TearDown() override { api_.reset(); }

  static SystemState state() { return SystemState::take(*api_, *sandbox_); }

  // The answers of requests that must all be refused, and the check that they changed nothing since
  // `untouched`, which then holds the state after them.
  template <class Send>
  static std::vector<ApiAnswer> refused(SystemState& untouched, const std::vector<ApiRequest>& requests, Send send) {
    auto answers = send(requests);
    SystemState after = state();
    EXPECT_THAT(changed_parts(untouched, after), IsEmpty())
        << "after refusing requests such as " << describe(requests.front());
    untouched = std::move(after);
    EXPECT_EQ(answers.size(), requests.size());
    answers.resize(requests.size());
    return answers;
  }

  void expect_answer(const ApiAnswer& answer, unsigned status, std::string_view content_type,
                     const Matcher<const std::string&>& body) const {
    EXPECT_EQ(answer.http_version, version_of(GetParam()));
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.content_type, content_type);
    EXPECT_THAT(answer.body, body);
  }

  static inline std::string outside_;
  static inline std::optional<DeviceSandbox> sandbox_;
  static inline Process* telnet_ = nullptr;
  static inline std::unique_ptr<ApiDaemon> api_;
};

// A reboot given or an upgrade run takes the device down: the daemon refuses upgrades after it.
bool takes_the_device_down(const RouteRow& row) {
  return row.request.path == "/device/reboot" || row.request.path == "/firmware/upload";
}

// Every caller's rows that take the device down come after every caller's other rows, each caller's
// on a daemon of their own (in route order: the upgrade before the reboot).
TEST_P(Acceptance, PermittedCallersGetTheRoutesAnswer) {
  for (const bool going_down : {false, true}) {
    for (const auto& user : standard_users()) {
      std::vector<const RouteRow*> rows;
      std::vector<ApiRequest> requests;
      for (const auto& row : route_rows()) {
        if (!permitted(row, user) || takes_the_device_down(row) != going_down) continue;
        rows.push_back(&row);
        requests.push_back(row.request);
      }
      if (requests.empty()) continue;
      if (going_down) {
        api_.reset();
        api_ = ApiDaemon::start(standard_users());
        ASSERT_NE(api_, nullptr);
      }
      const auto answers = api_->call(GetParam(), user.name, requests);
      ASSERT_EQ(answers.size(), rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(fmt::format("{} by {}", describe(rows[i]->request), user.name));
        expect_answer(answers[i], rows[i]->status, answer_content_type(*rows[i]), rows[i]->answer);
      }
    }
  }
}

TEST_P(Acceptance, RefusedCallersChangeNothing) {
  const Protocol protocol = GetParam();
  SystemState untouched = state();
  for (const auto& user : standard_users()) {
    std::vector<ApiRequest> requests;
    for (const auto& row : route_rows()) {
      if (!permitted(row, user)) requests.push_back(row.request);
    }
    if (requests.empty()) continue;
    const auto answers =
        refused(untouched, requests, [&](const auto& batch) { return api_->call(protocol, user.name, batch); });
    for (std::size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(fmt::format("{} by {}", describe(requests[i]), user.name));
      expect_answer(answers[i], 403, kPlainText, Eq(kAccessError));
    }
  }

  // Without a token every protected route answers the authorization's refusal, and the public one
  // (the login) refuses a wrong password.
  std::vector<ApiRequest> requests;
  std::vector<std::string> refusals;
  for (const auto& row : route_rows()) {
    const bool is_public = row.access == Access::Public;
    requests.push_back(is_public ? *row.refused : row.request);
    refusals.push_back(is_public ? "user not found" : kNoToken);
  }
  auto answers =
      refused(untouched, requests, [&](const auto& batch) { return api_->call_without_token(protocol, batch); });
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(describe(requests[i]) + " without a token");
    expect_answer(answers[i], 401, kPlainText, Eq(refusals[i]));
  }

  // A token whose signature is another's: the viewer's header and claims, the nobody's signature.
  const std::string& viewer = api_->token("viewer");
  const std::string& nobody = api_->token("nobody");
  const std::string forged = viewer.substr(0, viewer.rfind('.')) + nobody.substr(nobody.rfind('.'));
  requests.clear();
  for (const auto& row : route_rows()) {
    if (row.access != Access::Public) requests.push_back(row.request);
  }
  answers =
      refused(untouched, requests, [&](const auto& batch) { return api_->call_with_token(protocol, forged, batch); });
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(describe(requests[i]) + " with a forged token");
    expect_answer(answers[i], 401, kPlainText, Eq(kForgedToken));
  }
}

TEST_P(Acceptance, BadInputsAreRefusedBeforeTheRight) {
  std::vector<BadInput> inputs = bad_inputs();
  for (const auto& row : route_rows()) {
    if (!row.request.body) continue;
    for (auto& refusal : shared_body_refusals(row)) inputs.push_back(std::move(refusal));
  }
  std::vector<ApiRequest> requests;
  for (const auto& input : inputs) requests.push_back(input.request);
  SystemState untouched = state();
  for (const auto& user : standard_users()) {
    const auto answers =
        refused(untouched, requests, [&](const auto& batch) { return api_->call(GetParam(), user.name, batch); });
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(
          fmt::format("{} as {} by {}", describe(inputs[i].request), inputs[i].request.content_type, user.name));
      expect_answer(answers[i], inputs[i].status, kPlainText, Eq(inputs[i].answer));
    }
  }

  // A body above the limit is refused before it is read, whatever it holds: here for a caller without
  // any right (once: the bodies are large).
  std::vector<ApiRequest> oversized;
  for (const auto& row : route_rows()) {
    if (!row.request.body) continue;
    oversized.push_back(row.request);
    oversized.back().body = std::string(2'097'153, ' ');
  }
  const auto answers =
      refused(untouched, oversized, [&](const auto& batch) { return api_->call(GetParam(), "nobody", batch); });
  for (std::size_t i = 0; i < oversized.size(); ++i) {
    SCOPED_TRACE(describe(oversized[i]) + " by nobody");
    expect_answer(answers[i], 413, kPlainText, Eq("Failed to buffer the request body: length limit exceeded"));
  }
}

// The check after refusals is only as good as its eye: a permitted change of each part it compares shows
// as a change of that part alone.
class StateCheck : public Acceptance {
 protected:
  static const ApiRequest& request_of(std::string_view method, std::string_view path) {
    for (const auto& row : route_rows()) {
      if (row.request.method == method && row.request.path == path) return row.request;
    }
    throw std::out_of_range(fmt::format("no row {} {}", method, path));
  }

  static std::vector<std::string> changes_by(const ApiRequest& request) {
    const SystemState before = state();
    const ApiAnswer answer = api_->call(Protocol::Http1, "everything", request);
    EXPECT_THAT(answer.status, ::testing::AllOf(::testing::Ge(200u), ::testing::Lt(300u))) << answer.body;
    return changed_parts(before, state());
  }
};

TEST_F(StateCheck, SeesAChangeOfEachPart) {
  using ::testing::ElementsAre;
  EXPECT_THAT(changes_by({"GET", "/ports"}), ElementsAre("chip calls"));

  EXPECT_THAT(changes_by(request_of("POST", "/vlans")), ElementsAre("datastore"));
  EXPECT_THAT(changes_by(request_of("DELETE", "/vlans")), ElementsAre("datastore"));

  ApiRequest lldp = request_of("POST", "/lldp/config");
  const std::string interval = R"("tx_interval":30)";
  lldp.body->replace(lldp.body->find(interval), interval.size(), R"("tx_interval":31)");
  EXPECT_THAT(changes_by(lldp), ElementsAre("/etc/lldpd.conf"));
  EXPECT_THAT(changes_by(request_of("POST", "/lldp/config")), ElementsAre("/etc/lldpd.conf"));

  EXPECT_THAT(changes_by(request_of("POST", "/firmware/upload")), ElementsAre("device-service calls"));
  EXPECT_THAT(changes_by(request_of("GET", "/device/reboot")), ElementsAre("device-service calls"));
  // The same password hashed again, with a salt of its own.
  EXPECT_THAT(changes_by(request_of("POST", "/users")), ElementsAre("users file"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, Acceptance, ::testing::ValuesIn(kProtocols),
                         [](const auto& info) { return protocol_name(info.param); });

}  // namespace
}  // namespace ostrel::test
