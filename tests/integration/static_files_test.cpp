// The daemon's static files over real HTTPS, with both protocols curl speaks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/daemon.hpp"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

class StaticFiles : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new DaemonDir();
    dir_->write("templates/index.html", "<p>index</p>");
    dir_->write("templates/css/site.css", "body{}");
    dir_->write("templates/data.bin.xyz", "0123456789");
    dir_->write("secret", "outside");
    daemon_ = RunningDaemon::start(*dir_).release();
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete dir_;
  }

  // Status line and headers (lower-cased names by HTTP/2, as sent by HTTP/1.1) and the body of one request.
  static RunResult get(std::vector<std::string> args) {
    args.insert(args.begin(), {GetParam(), "-D", "-"});
    return curl(std::move(args));
  }
  static std::string url(std::string_view path) { return daemon_->url(path); }

  static inline DaemonDir* dir_ = nullptr;
  static inline RunningDaemon* daemon_ = nullptr;
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_P(StaticFiles, ServesIndexAndFilesWithTheirTypes) {
  ASSERT_NE(daemon_, nullptr);
  const RunResult index = get({url("/")});
  EXPECT_THAT(index.out, HasSubstr(" 200"));
  EXPECT_THAT(lower(index.out), HasSubstr("content-type: text/html"));
  EXPECT_THAT(lower(index.out), HasSubstr("accept-ranges: bytes"));
  EXPECT_THAT(index.out, HasSubstr("<p>index</p>"));

  EXPECT_THAT(lower(get({url("/css/site.css")}).out), HasSubstr("content-type: text/css"));
  EXPECT_THAT(lower(get({url("/data.bin.xyz")}).out), HasSubstr("content-type: application/octet-stream"));
}

TEST_P(StaticFiles, RedirectsADirectoryWithoutItsSlash) {
  const RunResult answer = get({url("/css?x=1")});
  EXPECT_THAT(answer.out, HasSubstr(" 307"));
  EXPECT_THAT(lower(answer.out), HasSubstr("location: /css/?x=1"));
}

TEST_P(StaticFiles, NeverLeavesTheTemplatesDirectory) {
  for (const char* path : {"/../secret", "/%2e%2e/secret", "/css/../../secret"}) {
    const RunResult answer = get({"--path-as-is", url(path)});
    EXPECT_THAT(answer.out, HasSubstr(" 404")) << path;
    EXPECT_THAT(answer.out, ::testing::Not(HasSubstr("outside"))) << path;
  }
}

TEST_P(StaticFiles, AnswersUnmatchedApiPathsAndOtherMethods) {
  EXPECT_THAT(get({url("/api/v1/nothing")}).out, HasSubstr(" 404"));
  EXPECT_THAT(get({url("/api/v1/ports/")}).out, HasSubstr(" 404"));
  const RunResult post = get({"-X", "POST", url("/api/v1/nothing")});
  EXPECT_THAT(post.out, HasSubstr(" 405"));
  EXPECT_THAT(lower(post.out), HasSubstr("allow: get,head"));
}

TEST_P(StaticFiles, ServesSingleRanges) {
  const RunResult part = get({"-r", "2-4", url("/data.bin.xyz")});
  EXPECT_THAT(part.out, HasSubstr(" 206"));
  EXPECT_THAT(lower(part.out), HasSubstr("content-range: bytes 2-4/10"));
  EXPECT_THAT(part.out, ::testing::EndsWith("234"));

  const RunResult beyond = get({"-r", "20-30", url("/data.bin.xyz")});
  EXPECT_THAT(beyond.out, HasSubstr(" 416"));
  EXPECT_THAT(lower(beyond.out), HasSubstr("content-range: bytes */10"));

  const RunResult several = get({"-r", "0-1,4-5", url("/data.bin.xyz")});
  EXPECT_THAT(several.out, HasSubstr(" 416"));
  EXPECT_THAT(several.out, HasSubstr("Cannot serve multipart range requests"));
}

TEST_P(StaticFiles, HeadKeepsTheLengthWithoutTheBody) {
  const RunResult head = get({"-I", url("/data.bin.xyz")});
  EXPECT_THAT(head.out, HasSubstr(" 200"));
  EXPECT_THAT(lower(head.out), HasSubstr("content-length: 10"));
  EXPECT_THAT(head.out, ::testing::Not(HasSubstr("0123456789")));
}

INSTANTIATE_TEST_SUITE_P(Protocols, StaticFiles, ::testing::Values("--http1.1", "--http2"),
                         [](const auto& info) { return info.param == "--http2" ? "Http2" : "Http1"; });

}  // namespace
}  // namespace ostrel::test
