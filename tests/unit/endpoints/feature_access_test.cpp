// The handler shape: the caller's record, then the input (refused before any right is looked at), then
// the right, then the work, then its answer.
#include "endpoints/feature_access.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/router_core.hpp"

namespace ostrel::endpoints {
namespace {

// The router under test serves from one pool: every route is on its first lane.
constexpr http::Lane kOnlyLane{0};

using configuring::SwitchConfigError;
using models::user::Permission;
using models::user::Permissions;

const std::string kPlain = "text/plain; charset=utf-8";

// An absent header reads as an empty string, so a response without a content type fails the
// comparisons below instead of dereferencing null.
std::string content_type(const http::Response& response) {
  const auto* value = response.headers.find("content-type");
  return value == nullptr ? "" : *value;
}

struct AccessCase {
  std::string name;
  Permissions caller;
  Guard guard;
  bool allowed;
};
void PrintTo(const AccessCase& c, std::ostream* out) { *out << c.name; }

class CheckAccess : public ::testing::TestWithParam<AccessCase> {};

// check_access returns an expected-like result: a value when the right is held, otherwise an
// error, which must be AccessDenied and no other variant.
TEST_P(CheckAccess, LooksOnlyAtTheGuardsSet) {
  const auto& c = GetParam();
  const auto result = check_access(c.caller, c.guard);
  EXPECT_EQ(result.has_value(), c.allowed);
  if (!result) {
    EXPECT_EQ(result.error(), SwitchConfigError(SwitchConfigError::AccessDenied{}));
  }
}

// Fields left out of a designated initialiser keep their defaults, so each caller holds just what
// its row names. The rows separate the three sets in both directions: view does not give
// configure, admin gives no feature right, and all the listed feature rights together do not make
// an administrator.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckAccess,
    ::testing::Values(
        AccessCase{"ViewHeld", {.view = {Permission::STP}}, view(Permission::STP), true},
        AccessCase{"ConfigureHeld", {.configure = {Permission::STP}}, configure(Permission::STP), true},
        AccessCase{"ViewDoesNotGrantConfigure", {.view = {Permission::STP}}, configure(Permission::STP), false},
        AccessCase{"ConfigureDoesNotGrantView", {.configure = {Permission::STP}}, view(Permission::STP), false},
        AccessCase{"OtherFeature",
                   {.view = {Permission::LLDP}, .configure = {Permission::LLDP}},
                   view(Permission::STP),
                   false},
        AccessCase{"AdminGrantsNothing", {.admin = true}, view(Permission::ACL), false},
        AccessCase{"EmptySets", {}, configure(Permission::Ports), false},
        AccessCase{"AmongOthers",
                   {.view = {Permission::Ports, Permission::VLANs, Permission::NTP, Permission::ACL}},
                   view(Permission::NTP),
                   true},
        AccessCase{"AdministratorHeld", {.admin = true}, administrator(), true},
        AccessCase{"EveryFeatureRightIsNoAdministrator",
                   {.view = {Permission::Ports, Permission::VLANs, Permission::STP, Permission::LACP,
                             Permission::Mirroring, Permission::L2Table, Permission::LLDP, Permission::ACL,
                             Permission::NTP},
                    .configure = {Permission::Ports, Permission::VLANs, Permission::STP, Permission::LACP,
                                  Permission::Mirroring, Permission::L2Table, Permission::LLDP, Permission::ACL,
                                  Permission::NTP}},
                   administrator(),
                   false}),
    [](const auto& info) { return info.param.name; });

// Serves both as a JSON body and as an answer, so one small type covers reading and writing.
struct Record {
  std::uint32_t number = 0;
};

// Takes a Tag<Record> so that argument-dependent lookup finds it in Record's namespace. The text
// "number" is the JSON key that the bodies and answers below use.
constexpr auto describe(json::Tag<Record>) {
  return json::record<Record>("Record", json::field("number", &Record::number));
}

// What the work of a test handler saw: nothing until it runs.
struct Work {
  // Counted apart from inputs because the work of /none takes no input: for that route the counter
  // is the one sign that it ran.
  int calls = 0;
  std::vector<std::string> inputs;
};

// Without a caller no Permissions extension is inserted, which is how a row stands for a request
// with no record. The content-type header is added together with the body, so leaving json out
// gives a request with neither.
http::Request request_for(std::string method, std::string_view target, std::optional<Permissions> caller,
                          std::optional<std::string> json = std::nullopt) {
  http::Request request;
  request.method = std::move(method);
  request.set_target(target, target);
  if (caller) request.extensions.insert(*caller);
  if (json) {
    request.headers.add("content-type", "application/json");
    request.body = *json;
  }
  return request;
}

// Routes of each input kind, guarded by STP in `configure`; each work records what it got.
http::ServicePtr service_of(Work& work) {
  // The handlers capture work by reference, so it must outlive the service that is returned. The
  // tests declare it before they build the service.
  http::Router router;
  router
      .get("/none",
           [&work](http::Request& request) {
             return serve(request, configure(Permission::STP), [&work] {
               ++work.calls;
               return Record{7};
             });
           }, kOnlyLane)
      .get("/{id}/thing",
           [&work](http::Request& request) {
             // The id arrives as a std::uint8_t: "07" is read as 7, while 300 does not fit and is
             // refused before this lambda is reached.
             return serve<PathId>(request, configure(Permission::STP), [&work](std::uint8_t id) {
               ++work.calls;
               work.inputs.push_back(std::to_string(id));
               return Record{id};
             });
           }, kOnlyLane)
      .post("/body", [&work](http::Request& request) {
        // Returning the record that came in makes the answer show what was read from the body,
        // e.g. {"number":9} comes back unchanged.
        return serve<JsonBody<Record>>(request, configure(Permission::STP), [&work](Record record) {
          ++work.calls;
          work.inputs.push_back(std::to_string(record.number));
          return record;
        });
      }, kOnlyLane);
  return std::move(router).into_service();
}

// Relies on the service answering before its call returns: the callback fills a local by
// reference, and that local is dereferenced straight afterwards. A handler that answered later
// could not be tested through this helper.
http::Response call(const http::ServicePtr& service, http::Request request) {
  std::optional<http::Response> answer;
  service->call(std::move(request), [&answer](http::Response response) { answer = std::move(response); });
  return *answer;
}

// The two callers are near opposites. kAllowed has the single right that the routes ask for and
// nothing else; kRefused has admin and the view right for the same feature, yet lacks configure,
// so a check that looked at the wrong set would let it in.
const Permissions kAllowed{.configure = {Permission::STP}};
const Permissions kRefused{.admin = true, .view = {Permission::STP}};

struct OrderCase {
  std::string name;
  std::string method;
  std::string target;
  std::optional<Permissions> caller;
  std::optional<std::string> body;
  unsigned status;
  std::string answer;               // the body; a prefix for the JSON reader's refusals
  std::vector<std::string> inputs;  // what the work got; empty when it must not run
};
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class ServeOrder : public ::testing::TestWithParam<OrderCase> {};

// Each request goes through a fresh service and a fresh Work, so the counter speaks for this
// request alone. It must be 1 on a 200 and 0 on any other status.
TEST_P(ServeOrder, RefusesBeforeTheWorkRuns) {
  const auto& c = GetParam();
  Work work;
  const auto response = call(service_of(work), request_for(c.method, c.target, c.caller, c.body));
  EXPECT_EQ(response.status, c.status);
  EXPECT_THAT(response.body, ::testing::StartsWith(c.answer));
  EXPECT_EQ(content_type(response), c.status == 200 ? "application/json" : kPlain);
  EXPECT_EQ(work.calls, c.status == 200 ? 1 : 0);
  EXPECT_EQ(work.inputs, c.inputs);
}

const std::string kMissing =
    "Missing request extension: Extension of type `ostrel::models::user::Permissions` was not found";

// Rows that break two rules at once pin the order of the checks. A missing record with the body
// "[" gives 500, so the record comes first. The refused caller with "{" gets 400 and with a text
// in place of the number 422, not 403, so the input comes before the right. The same caller with a
// good body gets 403.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServeOrder,
    ::testing::Values(
        OrderCase{"NoRecord", "GET", "/none", std::nullopt, std::nullopt, 500, kMissing, {}},
        OrderCase{"NoRecordBeforeBadBody", "POST", "/body", std::nullopt, "[", 500, kMissing, {}},
        OrderCase{"Refused", "GET", "/none", kRefused, std::nullopt, 403, "Access error: Don't have permission", {}},
        OrderCase{"Allowed", "GET", "/none", kAllowed, std::nullopt, 200, R"({"number":7})", {}},
        OrderCase{"BadIdBeforeRight", "GET", "/300/thing", kRefused, std::nullopt, 400, "", {}},
        OrderCase{
            "IdRefused", "GET", "/7/thing", kRefused, std::nullopt, 403, "Access error: Don't have permission", {}},
        OrderCase{"IdAllowed", "GET", "/07/thing", kAllowed, std::nullopt, 200, R"({"number":7})", {"7"}},
        OrderCase{"MalformedBodyBeforeRight",
                  "POST",
                  "/body",
                  kRefused,
                  "{",
                  400,
                  "Failed to parse the request body as JSON: ",
                  {}},
        OrderCase{"UnfittingBodyBeforeRight",
                  "POST",
                  "/body",
                  kRefused,
                  R"({"number":"7"})",
                  422,
                  "Failed to deserialize the JSON body into the target type: ",
                  {}},
        OrderCase{"BodyRefused",
                  "POST",
                  "/body",
                  kRefused,
                  R"({"number":7})",
                  403,
                  "Access error: Don't have permission",
                  {}},
        OrderCase{"BodyAllowed", "POST", "/body", kAllowed, R"({"number":9})", 200, R"({"number":9})", {"9"}}),
    [](const auto& info) { return info.param.name; });

// The body itself is valid and the caller lacks the right, so 415 shows that the header is looked
// at before either the body or the right. The table's suite runs as Cases/ServeOrder, which keeps
// this plain TEST from clashing with its fixture.
TEST(ServeOrder, RefusesABodyWithoutJsonContentTypeBeforeTheRight) {
  Work work;
  auto request = request_for("POST", "/body", kRefused);
  request.body = R"({"number":7})";
  const auto response = call(service_of(work), std::move(request));
  EXPECT_EQ(response.status, 415);
  EXPECT_EQ(response.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(work.calls, 0);
}

struct AnswerCase {
  std::string name;
  SwitchConfigError error;
  unsigned status;
  std::string body;
};
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class ErrorAnswer : public ::testing::TestWithParam<AnswerCase> {};

// Runs both overloads of answer, the bare error and an expected holding that error, so that a
// handler may return either and the client sees the same response.
TEST_P(ErrorAnswer, IsTheErrorsTextAndStatus) {
  const auto& c = GetParam();
  for (const auto& response :
       {answer(c.error), answer(tl::expected<Record, SwitchConfigError>(tl::unexpected(c.error)))}) {
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(content_type(response), kPlain);
  }
}

// AccessDenied is the one row with 403; the others are 400. ComponentFailed joins its two parts,
// so "STP config" and "this is already activated" become "STP config error: this is already
// activated".
INSTANTIATE_TEST_SUITE_P(
    Variants, ErrorAnswer,
    ::testing::Values(
        AnswerCase{"GetConfigFailed", SwitchConfigError::GetConfigFailed{"x"}, 400, "Error while get config: x"},
        AnswerCase{"ConfigureFailed", SwitchConfigError::ConfigureFailed{"y"}, 400, "Error while configuring: y"},
        AnswerCase{"Other", SwitchConfigError::Other{"функционал не реализован"}, 400, "функционал не реализован"},
        AnswerCase{"AccessDenied", SwitchConfigError::AccessDenied{}, 403, "Access error: Don't have permission"},
        AnswerCase{"ComponentFailed", SwitchConfigError::ComponentFailed{"STP config", "this is already activated"},
                   400, "STP config error: this is already activated"},
        AnswerCase{"DatastoreFailed", SwitchConfigError::DatastoreFailed{-3}, 400, "Sysrepo error: -3"}),
    [](const auto& info) { return info.param.name; });

// The success side of the same pair: a bare record and an expected holding one must give the same
// JSON response with status 200.
TEST(RecordAnswer, IsJson) {
  for (const auto& response : {answer(Record{3}), answer(tl::expected<Record, SwitchConfigError>(Record{3}))}) {
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, R"({"number":3})");
    EXPECT_EQ(content_type(response), "application/json");
  }
}

}  // namespace
}  // namespace ostrel::endpoints
