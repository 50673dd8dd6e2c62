// The daemon binary from start to serving: exit statuses, the start-up failure report, its first log
// lines and the directories it creates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <functional>

#include "support/certificates.hpp"
#include "support/daemon.hpp"
#include "support/free_port.hpp"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

RunResult run_daemon(const DaemonDir& dir, ProcessOptions options) {
  if (options.cwd.empty()) options.cwd = dir.root().string();
  return run(dir.binary().string(), std::move(options), 30s);
}

struct ParseCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string stderr_part;
};
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class CommandLineRefusal : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineRefusal, ExitsWithStatusTwoBeforeAnythingElse) {
  const DaemonDir dir;
  const RunResult result = run_daemon(dir, {.args = GetParam().args, .env = GetParam().env});
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_THAT(result.err, HasSubstr(GetParam().stderr_part));
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir.root() / "firmware"));
}

INSTANTIATE_TEST_SUITE_P(
    Startup, CommandLineRefusal,
    ::testing::Values(ParseCase{"PortOutOfRange", {"--port", "70000"}, {}, "70000"},
                      ParseCase{"PortFromEnvironmentNotANumber", {}, {{"PORT", "abc"}}, "abc"},
                      ParseCase{"IpWithLeadingZero", {"--ip", "192.168.001.1"}, {}, "192.168.001.1"},
                      ParseCase{"UnknownOption", {"--verbose"}, {}, "--verbose"},
                      ParseCase{"StrayArgument", {"serve"}, {}, "serve"}),
    [](const auto& info) { return info.param.name; });

TEST(Startup, HelpAndVersionGoToStandardOutputWithStatusZero) {
  const DaemonDir dir;
  const RunResult version = run_daemon(dir, {.args = {"--version"}});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ostrel 0.0.0\n");

  const RunResult help = run_daemon(dir, {.args = {"-h"}});
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"--port", "-p", "PORT", "3000", "--ip", "-i", "IP", "0.0.0.0", "--help", "--version"}) {
    EXPECT_THAT(help.out, HasSubstr(part));
  }
  EXPECT_EQ(help.err, "");
}

struct FailureCase {
  std::string name;
  std::function<void(const DaemonDir&)> prepare;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::function<std::string(const DaemonDir&)> expected_stderr;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, ReportsContextAndCausesWithStatusOne) {
  const DaemonDir dir;
  GetParam().prepare(dir);
  const RunResult result =
      run_daemon(dir, {.args = {"--ip", "127.0.0.1", "--port", std::to_string(free_port())}, .env = GetParam().env});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().expected_stderr(dir));
}

const auto nothing = [](const DaemonDir&) {};

INSTANTIATE_TEST_SUITE_P(
    Startup, StartupFailure,
    ::testing::Values(
        FailureCase{"CertificateMissing",
                    [](const DaemonDir& dir) { std::filesystem::remove(dir.root() / "tls/cert.pem"); },
                    {},
                    [](const DaemonDir& dir) {
                      return fmt::format(
                          "Error: failed to load tls cert and key\n\nCaused by:\n"
                          "    0: failed to read from file `{}`\n    1: No such file or directory (os error 2)\n",
                          (dir.root() / "tls/cert.pem").string());
                    }},
        FailureCase{"TwoPrivateKeys",
                    [](const DaemonDir& dir) {
                      const std::string key = read_file(dir.root() / "tls/key.pem");
                      dir.write("tls/key.pem", key + make_self_signed().private_key_pem);
                    },
                    {},
                    [](const DaemonDir&) {
                      return std::string(
                          "Error: failed to load tls cert and key\n\nCaused by:\n    private key format not supported\n");
                    }},
        FailureCase{"OnlyACertificateInTheKeyFile",
                    [](const DaemonDir& dir) { dir.write("tls/key.pem", read_file(dir.root() / "tls/cert.pem")); },
                    {},
                    [](const DaemonDir&) {
                      return std::string(
                          "Error: failed to load tls cert and key\n\nCaused by:\n    private key format not supported\n");
                    }},
        FailureCase{"DatastoreUnreachable", nothing, {{"SYSREPO_STANDIN_FAIL_CONNECT", "3"}},
                    [](const DaemonDir&) {
                      return std::string("Error: failed to init sysrepo\n\nCaused by:\n    sr_connect failed: 3\n");
                    }},
        FailureCase{"DatastoreSessionRefused", nothing, {{"SYSREPO_STANDIN_FAIL_SESSION_START", "11"}},
                    [](const DaemonDir&) {
                      return std::string("Error: failed to init sysrepo\n\nCaused by:\n    sr_session_start failed: 11\n");
                    }},
        FailureCase{"RequiredDirectoryBlockedByAFile",
                    [](const DaemonDir& dir) { dir.write("firmware", "not a directory"); },
                    {},
                    [](const DaemonDir&) {
                      return std::string("Error: failed to create required dirs\n\nCaused by:\n    File exists (os error 17)\n");
                    }}),
    [](const auto& info) { return info.param.name; });

TEST(Startup, PortInUseIsReportedAfterTheListeningLine) {
  const DaemonDir dir;
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  const RunResult result =
      run_daemon(dir, {.args = {"--ip", "127.0.0.1", "--port", port}, .env = {{"NO_COLOR", "1"}}});
  ::close(blocker);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.out, HasSubstr(fmt::format("  INFO ostrel: listening on https://127.0.0.1:{}\n", port)));
  EXPECT_EQ(result.err, "Error: https server error\n\nCaused by:\n    Address already in use (os error 98)\n");
}

TEST(Startup, CreatesItsDirectoriesBesideTheExecutableAndServes) {
  const DaemonDir dir;
  const ScratchDir elsewhere;
  const auto daemon = RunningDaemon::start(dir, {.env = {{"NO_COLOR", "1"}}, .cwd = elsewhere.path().string()});
  ASSERT_TRUE(daemon);
  EXPECT_TRUE(std::filesystem::is_directory(dir.root() / "firmware"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.root() / "switch_configs"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "firmware"));
  EXPECT_TRUE(daemon->process().wait_for_stdout(
      fmt::format(" INFO ostrel: listening on https://127.0.0.1:{}", daemon->port()), 5s));
}

TEST(Startup, PortComesFromDotEnvWhenNotSetElsewhere) {
  const DaemonDir dir;
  const std::uint16_t port = free_port();
  dir.write(".env", fmt::format("PORT={}\nIP=127.0.0.1\n", port));
  Process daemon = Process::start(dir.binary().string(), {.env = {{"PORT", std::nullopt}, {"IP", std::nullopt}},
                                                          .cwd = dir.root().string()});
  EXPECT_TRUE(daemon.wait_for_stdout(fmt::format("listening on https://127.0.0.1:{}", port), 10s))
      << daemon.stdout_text() << daemon.stderr_text();
}

struct LogCase {
  std::string name;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string path;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};
void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

class RequestLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(RequestLog, FollowsTheFilterAndColourSettings) {
  const DaemonDir dir;
  dir.write("templates/index.html", "<p>hi</p>");
  auto daemon = RunningDaemon::start(dir, {.env = GetParam().env});
  ASSERT_TRUE(daemon);
  const RunResult answer = curl({"--http1.1", "-o", "/dev/null", "-A", "probe/1.0", daemon->url(GetParam().path)});
  ASSERT_EQ(answer.status, 0) << answer.err;
  // The response line is written before the answer leaves, so the log is complete now.
  for (const auto& part : GetParam().present) EXPECT_TRUE(daemon->process().wait_for_stdout(part, 5s)) << part;
  const std::string log = daemon->process().stdout_text();
  for (const auto& part : GetParam().absent) EXPECT_THAT(log, Not(HasSubstr(part)));
}

INSTANTIATE_TEST_SUITE_P(
    Startup, RequestLog,
    ::testing::Values(
        LogCase{"NotFoundIsAnError",
                {{"NO_COLOR", "1"}, {"OSTREL_LOG", std::nullopt}},
                "/missing",
                {"ERROR req{method=GET uri=/missing user_agent=probe/1.0}: ostrel::logging: --> status=404 Not Found "
                 "latency="},
                {"\x1b["}},
        LogCase{"SuccessIsQuietByDefault",
                {{"NO_COLOR", "1"}, {"OSTREL_LOG", std::nullopt}},
                "/",
                {"listening on"},
                {"-->", "started processing request"}},
        LogCase{"DebugShowsEveryRequest",
                {{"NO_COLOR", "1"}, {"OSTREL_LOG", "debug"}},
                "/",
                {"started processing request", "DEBUG req{method=GET uri=/ user_agent=probe/1.0}: ostrel::logging: "
                                                "--> status=200 OK latency="},
                {}},
        LogCase{"EmptyFilterLogsNothing", {{"OSTREL_LOG", ""}}, "/missing", {}, {"listening", "-->"}},
        LogCase{"ColoursUnlessNoColor", {{"NO_COLOR", ""}, {"OSTREL_LOG", std::nullopt}}, "/missing", {"\x1b["}, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::test
