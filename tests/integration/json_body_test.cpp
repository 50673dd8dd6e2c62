// The typed JSON body over HTTPS on both protocols: content type (415) before size (413) before the
// reader's 400 and 422, and the record written back as the JSON answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/certificates.hpp"
#include "support/daemon.hpp"
#include "support/free_port.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBodyLimit = 2'097'152;

class TestServer {
 public:
  static std::unique_ptr<TestServer> start(const ScratchDir& dir) {
    const KeyPair pair = make_self_signed();
    const auto cert = dir.write("cert.pem", pair.certificate_pem);
    const auto key = dir.write("key.pem", pair.private_key_pem);
    const std::uint16_t port = free_port();
    Process process = Process::start(
        HTTP_TEST_SERVER,
        {.args = {"--port", std::to_string(port), "--cert", cert.string(), "--key", key.string()}});
    if (!process.wait_for_stdout(fmt::format("listening on https://127.0.0.1:{}", port), 30s)) {
      ADD_FAILURE() << "the test server did not start\n" << process.stderr_text();
      return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!port_accepts(port)) {
      if (!process.running() || std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the test server does not accept connections\n" << process.stderr_text();
        return nullptr;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::unique_ptr<TestServer>(new TestServer(std::move(process), port));
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", port_, path);
  }

 private:
  TestServer(Process process, std::uint16_t port) : process_(std::move(process)), port_(port) {}
  Process process_;
  std::uint16_t port_;
};

struct BodyCase {
  std::string name;
  bool json_content_type;
  std::string file;  // in the scratch directory
  std::string answer;  // body, then a line feed, the status and the content type
};

struct Protocol {
  std::string name;
  std::string option;
};

class JsonBody : public ::testing::TestWithParam<std::tuple<BodyCase, Protocol>> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    const std::string at_limit = R"([{"id":"a","name":"b"}])";
    dir_->write("at_limit.json", at_limit + std::string(kBodyLimit - at_limit.size(), ' '));
    dir_->write("over_limit.json", std::string(kBodyLimit + 1, '['));
    dir_->write("malformed.json", "[{");
    dir_->write("unfitting.json", R"([{"name":"b"}])");
    dir_->write("fitting.json", R"([{"configure":[{"ACL":null}],"id":"a","name":"b","view":["STP","Ports","STP"]}])");
    server_ = TestServer::start(*dir_).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  static inline ScratchDir* dir_ = nullptr;
  static inline TestServer* server_ = nullptr;
};

TEST_P(JsonBody, AnswersInTheExtractorsOrder) {
  const auto& [body, protocol] = GetParam();
  std::vector<std::string> args{protocol.option, "-w", "\n%{http_code} %{content_type}", "--data-binary",
                                "@" + (dir_->path() / body.file).string()};
  if (body.json_content_type) args.insert(args.end(), {"-H", "content-type: application/json"});
  args.push_back(server_->url("/record"));
  const RunResult answer = curl(args, 60s);
  EXPECT_EQ(answer.out, body.answer) << answer.err;
}

const std::string kPlain = "text/plain; charset=utf-8";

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
        ::testing::Values(Protocol{"Http1", "--http1.1"}, Protocol{"Http2", "--http2"})),
    [](const auto& info) { return std::get<0>(info.param).name + std::get<1>(info.param).name; });

}  // namespace
}  // namespace ostrel::test
