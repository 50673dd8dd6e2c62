// The users file removed or made unreadable while the daemon runs: login and every authorized route
// answer the users-file error with its exact text (nothing is created in the file's place), the static
// files still answer, and everything works again, the tokens issued before included, once the file is
// back. The daemon runs as the unprivileged user "nobody": root would read a file of any mode.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/daemon.hpp"
#include "support/process.hpp"

namespace ostrel::test {
namespace {

// Provisioned hash (cost 5) of "U*U".
constexpr std::string_view kAdminHash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
const std::string kUsers = fmt::format(
    R"([{{"id":"admin-id","name":"admin","hash":"{}","admin":true,"view":["VLANs"],"configure":["VLANs"]}}])", kAdminHash);
const std::string kLogin = R"({"name":"admin","password":"U*U"})";

struct Answer {
  unsigned status = 0;
  std::string body;
};

struct Fault {
  std::string name;
  std::function<void(const std::filesystem::path&)> apply;
  std::function<void(const std::filesystem::path&)> mend;
  std::string cause;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class UsersFileAtRunTime : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    dir_.write("users.json", kUsers);
    dir_.write("templates/index.html", "<p>switch</p>");
    // The installed name starts the daemon as "nobody", beside its own files, which that user owns.
    std::filesystem::rename(dir_.binary(), dir_.root() / "ostrel-daemon");
    dir_.write("ostrel", "#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups \"$0-daemon\" \"$@\"\n");
    std::filesystem::permissions(dir_.binary(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_exec);
    // All but the program: that is a hard link to the build's, which would change hands with it.
    const RunResult handed =
        run("/usr/bin/find", {.args = {dir_.root().string(), "-path", (dir_.root() / "ostrel-daemon").string(), "-prune",
                                       "-o", "-exec", "chown", "-h", "nobody:nogroup", "{}", "+"}});
    ASSERT_EQ(handed.status, 0) << handed.err;
    daemon_ = RunningDaemon::start(dir_, {.env = {{"QUARSHELD", "users-file-faults"}, {"USERS", std::nullopt}}});
    ASSERT_NE(daemon_, nullptr);
  }

  Answer call(const std::string& method, const std::string& path, const std::optional<std::string>& token,
              const std::optional<std::string>& body = std::nullopt, bool http2 = false) const {
    std::vector<std::string> args{http2 ? "--http2" : "--http1.1", "-X", method, "-w", "\n%{http_code}"};
    if (token) args.insert(args.end(), {"-H", "authorization: " + *token});
    if (body) args.insert(args.end(), {"-H", "content-type: application/json", "--data-binary", *body});
    args.push_back(daemon_->url(path));
    const RunResult result = curl(args);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto newline = result.out.rfind('\n');
    if (newline == std::string::npos) return {};
    return {static_cast<unsigned>(std::stoul(result.out.substr(newline + 1))), result.out.substr(0, newline)};
  }

  std::string login() const {
    const Answer answer = call("POST", "/api/v1/auth/login", std::nullopt, kLogin);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.body.size() < 2 ? std::string() : answer.body.substr(1, answer.body.size() - 2);
  }

  [[nodiscard]] std::filesystem::path file() const { return dir_.root() / "users.json"; }

  DaemonDir dir_;
  std::unique_ptr<RunningDaemon> daemon_;
};

TEST_P(UsersFileAtRunTime, EveryRouteAnswersTheFileErrorUntilItIsBack) {
  const Fault& fault = GetParam();
  const std::string token = login();
  ASSERT_EQ(call("GET", "/api/v1/users", token).status, 200u);
  fault.apply(file());

  const std::string file_error = "error while reading user permissions: failed to read user info; io error: " + fault.cause;
  const std::string refused = "user common error while authorize request: " + file_error;
  struct Route {
    std::string method;
    std::string path;
    std::optional<std::string> body;
  };
  const std::vector<Route> authorized{
      {"GET", "/api/v1/users", {}},
      {"POST", "/api/v1/users", R"([{"id":"","name":"operator","hash":"kx7Pw"}])"},
      {"DELETE", "/api/v1/users", R"(["admin-id"])"},
      {"GET", "/api/v1/permissions", {}},
      {"POST", "/api/v1/permissions/users", R"([{"id":"admin-id","name":"admin","view":[]}])"},
      {"GET", "/api/v1/vlans", {}},
      {"GET", "/api/v1/ports/speed", {}},
  };
  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    const Answer login_answer = call("POST", "/api/v1/auth/login", std::nullopt, kLogin, http2);
    EXPECT_EQ(login_answer.status, 400u);
    EXPECT_EQ(login_answer.body, file_error);
    for (const Route& route : authorized) {
      const Answer answer = call(route.method, route.path, token, route.body, http2);
      EXPECT_EQ(answer.status, 400u) << route.method << " " << route.path;
      EXPECT_EQ(answer.body, refused) << route.method << " " << route.path;
    }
    // Without a token nothing is read: the token's refusal, as always.
    EXPECT_EQ(call("GET", "/api/v1/users", std::nullopt, std::nullopt, http2).status, 401u);
    const Answer page = call("GET", "/index.html", std::nullopt, std::nullopt, http2);
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.body, "<p>switch</p>");
  }
  // No change wrote a file in place of the missing one or over the unreadable one.
  fault.mend(file());
  EXPECT_EQ(read_file(file()), kUsers);
  const Answer users = call("GET", "/api/v1/users", token, std::nullopt, true);
  EXPECT_EQ(users.status, 200u);
  EXPECT_EQ(users.body, R"([{"id":"admin-id","name":"admin","hash":"********"}])");
  EXPECT_EQ(call("GET", "/api/v1/vlans", token).body, R"({"vlans":[]})");
  EXPECT_FALSE(login().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Users, UsersFileAtRunTime,
    ::testing::Values(
        Fault{"Removed", [](const auto& file) { std::filesystem::remove(file); },
              [](const auto& file) {
                EXPECT_FALSE(std::filesystem::exists(file));
                std::ofstream(file) << kUsers;
              },
              "No such file or directory (os error 2)"},
        Fault{"Unreadable", [](const auto& file) { std::filesystem::permissions(file, std::filesystem::perms::none); },
              [](const auto& file) {
                std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
              },
              "Permission denied (os error 13)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::test
