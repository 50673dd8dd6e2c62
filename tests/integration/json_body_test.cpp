// The typed JSON body over HTTPS on both protocols: content type (415) before size (413) before the
// reader's 400 and 422, and the record written back as the JSON answer; on the stack's test server,
// and on the daemon's own body routes for logged-in callers with and without the feature's right.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "api_harness.hpp"
#include "support/daemon.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_server.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// 2 MiB, the longest body still taken: the cases send exactly this many bytes, and one more.
constexpr std::size_t kBodyLimit = 2'097'152;

struct BodyCase {
  std::string name;
  // When false, no header is passed and curl labels the data application/x-www-form-urlencoded, so
  // the 415 answers a wrong type rather than an absent one.
  bool json_content_type;
  std::string file;  // in the scratch directory
  std::string answer;  // body, then a line feed, the status and the content type
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failures; without it,
// a struct like this is dumped as bytes.
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

std::string curl_option(Protocol protocol) { return protocol == Protocol::Http1 ? "--http1.1" : "--http2"; }

class JsonBody : public ::testing::TestWithParam<std::tuple<BodyCase, Protocol>> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    const std::string at_limit = R"([{"id":"a","name":"b"}])";
    // The 23 bytes of JSON are followed by 2,097,129 spaces, which JSON allows after a value, so
    // the length meets the limit exactly and the text still parses.
    dir_->write("at_limit.json", at_limit + std::string(kBodyLimit - at_limit.size(), ' '));
    // Too long and malformed at once: a 413 for it shows that size is judged before syntax, and a
    // 415 that the type is judged before both.
    dir_->write("over_limit.json", std::string(kBodyLimit + 1, '['));
    dir_->write("malformed.json", "[{");
    dir_->write("unfitting.json", R"([{"name":"b"}])");
    // Keys out of the answer's order, a repeated view, no `admin` and a right in its object form:
    // the answer shows each normalised, with view as ["Ports","STP"] and admin as false.
    dir_->write("fitting.json", R"([{"configure":[{"ACL":null}],"id":"a","name":"b","view":["STP","Ports","STP"]}])");
    server_ = TestServer::start(*dir_).release();
  }
  static void TearDownTestSuite() {
    // The server was started on the directory, so it goes first. After a failed start server_ is
    // null, which delete accepts.
    delete server_;
    delete dir_;
  }
  // A fatal failure in SetUp skips the test body, which would otherwise dereference the null left
  // by a failed start.
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  static inline ScratchDir* dir_ = nullptr;
  static inline TestServer* server_ = nullptr;
};

TEST_P(JsonBody, AnswersInTheExtractorsOrder) {
  const auto& [body, protocol] = GetParam();
  // --data-binary sends the file unaltered, and -w appends the line feed, status and content type
  // to the body, so one comparison covers all three.
  std::vector<std::string> args{curl_option(protocol), "-w", "\n%{http_code} %{content_type}", "--data-binary",
                                "@" + (dir_->path() / body.file).string()};
  if (body.json_content_type) args.insert(args.end(), {"-H", "content-type: application/json"});
  args.push_back(server_->url("/record"));
  const RunResult answer = curl(args, 60s);
  EXPECT_EQ(answer.out, body.answer) << answer.err;
}

const std::string kPlain = "text/plain; charset=utf-8";

// Columns count from 1. In `[{"name":"b"}]` the thirteenth is the brace closing the object, where
// the missing `id` is noticed; `[{` ends after column 2.
INSTANTIATE_TEST_SUITE_P(
    Bodies, JsonBody,
    ::testing::Combine(
        ::testing::Values(
            BodyCase{"WithoutContentType", false, "over_limit.json",
                     "Expected request with `Content-Type: application/json`\n415 " + kPlain},
            BodyCase{"OverLimit", true, "over_limit.json",
                     "Failed to buffer the request body: length limit exceeded\n413 " + kPlain},
            BodyCase{"Malformed", true, "malformed.json",
                     "Failed to parse the request body as JSON: [0]: EOF while parsing an object at line 1 column 2\n400 " +
                         kPlain},
            BodyCase{"Unfitting", true, "unfitting.json",
                     "Failed to deserialize the JSON body into the target type: [0]: missing field `id` at line 1 "
                     "column 13\n422 " +
                         kPlain},
            BodyCase{"Fitting", true, "fitting.json",
                     R"([{"id":"a","name":"b","admin":false,"view":["Ports","STP"],"configure":["ACL"]}])"
                     "\n200 application/json"},
            BodyCase{"AtLimit", true, "at_limit.json",
                     R"([{"id":"a","name":"b","admin":false,"view":[],"configure":[]}])"
                     "\n200 application/json"}),
        ::testing::ValuesIn(kProtocols)),
    [](const auto& info) { return std::get<0>(info.param).name + protocol_name(std::get<1>(info.param)); });

// A body route of the daemon and what its bodies are answered, by a caller with the feature's right in
// `configure` and by one without any right: every refusal of the body comes before the right.
struct RouteCase {
  std::string name;
  std::string path;
  std::string fitting;    // a body of the route's type
  std::string malformed;  // and its refusals
  // The text only: the test appends the status and content type, unlike `answer` in BodyCase,
  // which holds them.
  std::string malformed_answer;
  std::string unfitting;
  std::string unfitting_answer;
};

void PrintTo(const RouteCase& route, std::ostream* out) { *out << route.path; }

std::string port_states(std::string_view state) {
  std::vector<std::string> states(28, fmt::format("\"{}\"", state));
  return fmt::format("[{}]", fmt::join(states, ","));
}

// The unfitting body is sound JSON with 5 servers where the type wants 6, so it earns 422 rather
// than 400; column 66 is the bracket closing the list. The fitting one fills the 6 places with an
// address and five nulls.
const RouteCase kNtpRoute{
    .name = "Ntp",
    .path = "/api/v1/ntp",
    .fitting = R"({"state":"Enable","period":60,"servers":[[192,168,0,1],null,null,null,null,null]})",
    .malformed = "{",
    .malformed_answer = "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1",
    .unfitting = R"({"state":"Enable","period":60,"servers":[null,null,null,null,null]})",
    .unfitting_answer = "Failed to deserialize the JSON body into the target type: servers: invalid length 5, "
                        "expected an array of length 6 at line 1 column 66",
};

const RouteCase kAclRoute{
    .name = "Acl",
    .path = "/api/v1/acl",
    .fitting = R"([{"id":1,"params":{"priority":0,"physical_ports":)" + port_states("No") +
               R"(},"action":"Permit","description":"rule"}])",
    .malformed = "[",
    .malformed_answer = "Failed to parse the request body as JSON: EOF while parsing a list at line 1 column 1",
    .unfitting = R"([{"id":1}])",
    .unfitting_answer =
        "Failed to deserialize the JSON body into the target type: [0]: missing field `params` at line 1 column 9",
};

struct Caller {
  std::string label;
  std::string name;            // the harness's user
  std::string fitting_answer;  // with its status, as the body cases below
};

void PrintTo(const Caller& caller, std::ostream* out) { *out << caller.name; }

// Defined after kPlain and before kPermitted because namespace-scope strings of one source file
// are initialised in order. Its 400 is also the status of malformed JSON; the text tells that the
// body and the right were both accepted.
const std::string kNotImplemented = "функционал не реализован\n400 " + kPlain;
const Caller kPermitted{"Permitted", "everything", kNotImplemented};
const Caller kRefused{"Refused", "nobody", "Access error: Don't have permission\n403 " + kPlain};

class DaemonJsonBody : public ::testing::TestWithParam<std::tuple<RouteCase, Caller, Protocol>> {
 protected:
  static void SetUpTestSuite() {
    api_ = ApiDaemon::start(standard_users()).release();
    bodies_ = new ScratchDir();
  }
  static void TearDownTestSuite() {
    delete bodies_;
    delete api_;
  }
  void SetUp() override { ASSERT_NE(api_, nullptr); }

  // A POST of the file's bytes with the caller's token; its output is the answer's body, a line feed,
  // the status and the content type.
  static RunResult post(const std::string& path, const Caller& caller, Protocol protocol, bool json_content_type,
                        const std::filesystem::path& file) {
    std::vector<std::string> args{curl_option(protocol), "-w", "\n%{http_code} %{content_type}", "--data-binary",
                                  "@" + file.string(), "-H", "authorization: " + api_->token(caller.name)};
    if (json_content_type) args.insert(args.end(), {"-H", "content-type: application/json"});
    args.push_back(api_->daemon().url(path));
    return curl(args, 60s);
  }

  static inline ApiDaemon* api_ = nullptr;
  static inline ScratchDir* bodies_ = nullptr;
};

TEST_P(DaemonJsonBody, AnswersInTheExtractorsOrderBeforeTheRight) {
  const auto& [route, caller, protocol] = GetParam();
  // For NTP this is `{` and 2,097,152 spaces, one byte over the limit, so the body is wrong in
  // both ways. The subtractions are unsigned: a base text longer than the limit would wrap round.
  const std::string over_limit = route.malformed + std::string(kBodyLimit + 1 - route.malformed.size(), ' ');
  const std::string at_limit = route.fitting + std::string(kBodyLimit - route.fitting.size(), ' ');
  struct Case {
    std::string name;
    bool json_content_type;
    std::string body;
    std::string answer;
  };
  // The five refusals do not depend on the caller, so one without the right still hears of a bad
  // body first. Only the two fitting bodies reach the right, and there the answers part.
  const Case cases[] = {
      {"without content type, too long and malformed", false, over_limit,
       "Expected request with `Content-Type: application/json`\n415 " + kPlain},
      {"without content type, fitting", false, route.fitting,
       "Expected request with `Content-Type: application/json`\n415 " + kPlain},
      {"too long and malformed", true, over_limit, "Failed to buffer the request body: length limit exceeded\n413 " + kPlain},
      {"malformed", true, route.malformed, route.malformed_answer + "\n400 " + kPlain},
      {"unfitting", true, route.unfitting, route.unfitting_answer + "\n422 " + kPlain},
      {"fitting", true, route.fitting, caller.fitting_answer},
      {"fitting, at the limit", true, at_limit, caller.fitting_answer},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // All parameter sets write to one directory, so route, caller, protocol and index together
    // keep the file names apart.
    const auto file = bodies_->write(fmt::format("{}-{}-{}-{}.json", route.name, caller.name, protocol_name(protocol), i),
                                     c.body);
    const RunResult answer = post(route.path, caller, protocol, c.json_content_type, file);
    EXPECT_EQ(answer.out, c.answer) << c.name << "\n" << answer.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, DaemonJsonBody,
    ::testing::Combine(::testing::Values(kNtpRoute, kAclRoute), ::testing::Values(kPermitted, kRefused),
                       ::testing::ValuesIn(kProtocols)),
    [](const auto& info) {
      // Test names may hold just letters, digits and underscores, so the route's name stands in
      // for its path: NtpPermitted, followed by the protocol.
      return std::get<0>(info.param).name + std::get<1>(info.param).label + protocol_name(std::get<2>(info.param));
    });

}  // namespace
}  // namespace ostrel::test
