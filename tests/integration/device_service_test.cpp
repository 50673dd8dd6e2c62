// Reboot and firmware upgrade through the real daemon, inside the device-service sandbox: busybox
// telnetd with a fake shell on 127.0.0.1:23, fake "sysupgrade" and "reboot" first on PATH. Outside the
// sandbox every test fails without sending a request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api_harness.hpp"
#include "device_sandbox.hpp"
#include "scripted_telnet_service.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/held_tls_connection.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using std::chrono::steady_clock;

const ApiRequest kReboot{"GET", "/device/reboot"};

ApiRequest upload(std::string_view path_json) {
  return {"POST", "/firmware/upload", fmt::format(R"({{"ip":[192,168,1,10],"path":{}}})", path_json)};
}

const std::string kPlain = "text/plain; charset=utf-8";
const std::string kRebooted = "reboot signal is supplied. Go to reboot!";
const std::string kUploaded = "firmware uploaded successfully";
const std::string kUpgradeCall = "call [192.168.1.10] [/dev/mtd5] [fw.bin]";
const std::string kTypedReboot = "reboot\r\n";

class DeviceService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sandbox_ = DeviceSandbox::find(); }
  // A daemon for each test: one that gave a reboot refuses upgrades, as the device is going down.
  void SetUp() override {
    ASSERT_TRUE(sandbox_.has_value()) << "run through scripts/sandbox/device-service";
    api_ = ApiDaemon::start(standard_users());
    ASSERT_NE(api_, nullptr);
    sandbox_->reset();
  }
  void TearDown() override {
    api_.reset();
    if (sandbox_) {
      EXPECT_THAT(sandbox_->calls("real-reboot"), IsEmpty());
    }
  }

  static ApiAnswer admin(const ApiRequest& request) { return api_->call(Protocol::Http1, "admin", request); }

  static inline std::optional<DeviceSandbox> sandbox_;
  static inline std::unique_ptr<ApiDaemon> api_;
};

TEST_F(DeviceService, RebootTypesTheCommandIntoTheLocalShell) {
  const auto telnetd = sandbox_->start_telnet_service(sandbox_->shell());
  ASSERT_NE(telnetd, nullptr);
  for (const auto protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    sandbox_->reset();
    const auto answer = api_->call(protocol, "admin", kReboot);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, kRebooted);
    EXPECT_EQ(answer.content_type, kPlain);
    EXPECT_THAT(sandbox_->calls("telnet-reboot"), ElementsAre("call"));
  }
  EXPECT_THAT(sandbox_->calls("reboot"), IsEmpty());
}

TEST_F(DeviceService, RebootWithoutATelnetServiceNamesTheRefusedConnection) {
  const auto answer = admin(kReboot);
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.body, "failed to reboot: Rebooting command error: Connection refused (os error 111)");
  EXPECT_EQ(answer.content_type, kPlain);
}

TEST_F(DeviceService, RebootAtAServiceThatNeverShowsAPromptEndsAtTheBound) {
  const ScratchDir scratch;
  const auto login = scratch.write("login", "#!/bin/sh\nprintf 'login: '\nexec sleep 120\n");
  std::filesystem::permissions(login, std::filesystem::perms::owner_all);
  const auto telnetd = sandbox_->start_telnet_service(login);
  ASSERT_NE(telnetd, nullptr);
  const auto start = steady_clock::now();
  const auto answer = admin(kReboot);
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.body,
            "failed to reboot: Rebooting command error: the telnet service did not end the exchange within 30s");
  EXPECT_GE(took, std::chrono::seconds(30));
  EXPECT_LT(took, std::chrono::seconds(35));
}

TEST_F(DeviceService, UpgradeRunsTheProgramThenReboots) {
  const auto answer = admin(upload(R"("fw.bin")"));
  EXPECT_EQ(answer.status, 201u);
  EXPECT_EQ(answer.body, kUploaded);
  EXPECT_EQ(answer.content_type, kPlain);
  EXPECT_THAT(sandbox_->calls("sysupgrade"), ElementsAre(kUpgradeCall));
  EXPECT_THAT(sandbox_->calls("reboot"), ElementsAre("call"));
}

TEST_F(DeviceService, UpgradePassesAnyOtherPathUnchanged) {
  const auto answer = admin(upload(R"("images/fw v2 ;$(x) \"é\".bin")"));
  EXPECT_EQ(answer.status, 201u);
  EXPECT_THAT(sandbox_->calls("sysupgrade"),
              ElementsAre("call [192.168.1.10] [/dev/mtd5] [images/fw v2 ;$(x) \"é\".bin]"));
}

TEST_F(DeviceService, AFailingUpgradeProgramIsAnsweredAndDoesNotReboot) {
  sandbox_->order("sysupgrade.status", "3");
  const auto answer = admin(upload(R"("fw.bin")"));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, "failed to upload file: sysupgrade exited with status 3");
  EXPECT_THAT(sandbox_->calls("sysupgrade"), ElementsAre(kUpgradeCall));
  EXPECT_THAT(sandbox_->calls("reboot"), IsEmpty());
  // The device stays up: the next upgrade runs.
  sandbox_->order("sysupgrade.status", "0");
  EXPECT_EQ(admin(upload(R"("fw.bin")")).status, 201u);
  EXPECT_THAT(sandbox_->calls("reboot"), ElementsAre("call"));
}

TEST_F(DeviceService, AnUpgradeProgramEndedByASignalIsAnsweredAndDoesNotReboot) {
  sandbox_->order("sysupgrade.signal", "KILL");
  const auto answer = admin(upload(R"("fw.bin")"));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, "failed to upload file: sysupgrade was ended by a signal");
  EXPECT_THAT(sandbox_->calls("reboot"), IsEmpty());
}

TEST_F(DeviceService, AMissingUpgradeProgramIsAnsweredAndNothingRuns) {
  const ScratchDir empty;
  const auto without_programs = ApiDaemon::start({{.name = "admin", .admin = true}}, {{"PATH", empty.path().string()}});
  ASSERT_NE(without_programs, nullptr);
  const auto answer = without_programs->call(Protocol::Http1, "admin", upload(R"("fw.bin")"));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, "failed to upload file: No such file or directory (os error 2)");
  EXPECT_THAT(sandbox_->calls("sysupgrade"), IsEmpty());
  EXPECT_THAT(sandbox_->calls("reboot"), IsEmpty());
}

TEST_F(DeviceService, PathsAProgramCouldMisreadAreRefusedAndNothingRuns) {
  const std::string may_not_begin = R"(failed to upload file: the firmware path may not begin with "-")";
  const std::string no_controls = "failed to upload file: the firmware path may not hold control characters";
  const std::vector<std::pair<std::string, std::string>> refused{
      {R"("-n")", may_not_begin},           {R"("--help")", may_not_begin},
      {R"("fw\u0000.bin")", no_controls},  {R"("fw\n.bin")", no_controls},
      {R"("fw\u001b[2J")", no_controls},   {R"("fw\u007f")", no_controls},
      {R"("fw\u0085.bin")", no_controls},
  };
  for (const auto& [path, text] : refused) {
    SCOPED_TRACE(path);
    const auto answer = admin(upload(path));
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.body, text);
  }
  EXPECT_THAT(sandbox_->calls("sysupgrade"), IsEmpty());
  EXPECT_THAT(sandbox_->calls("reboot"), IsEmpty());
}

TEST_F(DeviceService, OneUpgradeAtATime) {
  sandbox_->order("sysupgrade.seconds", "2");
  auto first = std::async(std::launch::async, [] { return admin(upload(R"("fw.bin")")); });
  auto second = std::async(std::launch::async, [] { return admin(upload(R"("fw.bin")")); });
  const std::vector<ApiAnswer> answers{first.get(), second.get()};
  std::vector<std::string> outcomes;
  for (const auto& answer : answers) outcomes.push_back(fmt::format("{} {}", answer.status, answer.body));
  EXPECT_THAT(outcomes, UnorderedElementsAre("201 " + kUploaded,
                                             "400 failed to upload file: another firmware upgrade is running"));
  EXPECT_THAT(sandbox_->calls("sysupgrade"), ElementsAre(kUpgradeCall));
  EXPECT_THAT(sandbox_->calls("reboot"), ElementsAre("call"));
  // It succeeded and its reboot runs: the device is going down, and a later upgrade would write flash
  // under it.
  sandbox_->order("sysupgrade.seconds", "0");
  for (const auto protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    const auto later = api_->call(protocol, "admin", upload(R"("fw.bin")"));
    EXPECT_EQ(later.status, 400u);
    EXPECT_EQ(later.body, "failed to upload file: the device is rebooting");
  }
  EXPECT_THAT(sandbox_->calls("sysupgrade"), ElementsAre(kUpgradeCall));
  EXPECT_THAT(sandbox_->calls("reboot"), ElementsAre("call"));
}

TEST_F(DeviceService, ARebootWhileAnUpgradeRunsIsRefusedAndNothingIsTyped) {
  const auto telnetd = sandbox_->start_telnet_service(sandbox_->shell());
  ASSERT_NE(telnetd, nullptr);
  sandbox_->order("sysupgrade.seconds", "3");
  auto upgrade = std::async(std::launch::async, [] { return admin(upload(R"("fw.bin")")); });
  ASSERT_TRUE(eventually([] { return !sandbox_->calls("sysupgrade").empty(); }));
  const auto answer = admin(kReboot);
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.body, "failed to reboot: a firmware upgrade is running");
  EXPECT_EQ(answer.content_type, kPlain);
  EXPECT_EQ(upgrade.get().status, 201u);
  EXPECT_THAT(sandbox_->calls("telnet-reboot"), IsEmpty());
  EXPECT_THAT(sandbox_->calls("reboot"), ElementsAre("call"));
  // Once the upgrade ended, a reboot is given again.
  EXPECT_EQ(admin(kReboot).status, 200u);
  EXPECT_THAT(sandbox_->calls("telnet-reboot"), ElementsAre("call"));
}

// Once a reboot was given the device is going down: an upgrade would write flash under it.
TEST_F(DeviceService, AnUpgradeAfterAGivenRebootIsRefusedAndNothingRuns) {
  const auto telnetd = sandbox_->start_telnet_service(sandbox_->shell());
  ASSERT_NE(telnetd, nullptr);
  ASSERT_EQ(admin(kReboot).status, 200u);
  for (const auto protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    const auto answer = api_->call(protocol, "admin", upload(R"("fw.bin")"));
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.body, "failed to upload file: the device is rebooting");
    EXPECT_EQ(answer.content_type, kPlain);
  }
  EXPECT_THAT(sandbox_->calls("sysupgrade"), IsEmpty());
  EXPECT_THAT(sandbox_->calls("reboot"), IsEmpty());
}

// A reboot that failed leaves the device up: an upgrade runs.
TEST_F(DeviceService, AnUpgradeAfterAFailedRebootRuns) {
  ASSERT_EQ(admin(kReboot).status, 500u);
  const auto answer = admin(upload(R"("fw.bin")"));
  EXPECT_EQ(answer.status, 201u);
  EXPECT_EQ(answer.body, kUploaded);
  EXPECT_THAT(sandbox_->calls("sysupgrade"), ElementsAre(kUpgradeCall));
  EXPECT_THAT(sandbox_->calls("reboot"), ElementsAre("call"));
}

// The connection reset as the device goes down, once the command was typed: the exchange's read failed
// (answered as any read failure), but the reboot was given, and the device is going down all the same.
TEST_F(DeviceService, AnUpgradeAfterARebootWhoseConnectionWasResetIsRefusedAndNothingRuns) {
  using Service = ScriptedTelnetService;
  Service telnet({Service::Send{"# "}, Service::AwaitReceived{kTypedReboot.size()}, Service::Reset{}}, 23);
  const auto reboot = admin(kReboot);
  EXPECT_EQ(reboot.status, 500u);
  EXPECT_EQ(reboot.body, "failed to reboot: Rebooting command error: Connection reset by peer (os error 104)");
  EXPECT_EQ(telnet.received(), kTypedReboot);
  const auto answer = admin(upload(R"("fw.bin")"));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, "failed to upload file: the device is rebooting");
  EXPECT_THAT(sandbox_->calls("sysupgrade"), IsEmpty());
  EXPECT_THAT(sandbox_->calls("reboot"), IsEmpty());
}

// A login that shows its prompt only when told to: the reboot exchanges that reach it run until then.
class HeldLogin {
 public:
  explicit HeldLogin(const std::filesystem::path& shell)
      : script_(scratch_.write(
            "login", fmt::format("#!/bin/sh\necho >>'{}'\nwhile [ ! -e '{}' ]; do sleep 0.05; done\nexec '{}'\n",
                                 started_.string(), go_on_.string(), shell.string()))) {
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }

  [[nodiscard]] const std::filesystem::path& script() const { return script_; }
  // How many logins have begun.
  [[nodiscard]] long started() const {
    std::ifstream lines(started_);
    return std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n');
  }
  void release() const { scratch_.write("go-on", ""); }

 private:
  ScratchDir scratch_;
  std::filesystem::path started_ = scratch_.path() / "started";
  std::filesystem::path go_on_ = scratch_.path() / "go-on";
  std::filesystem::path script_;
};

TEST_F(DeviceService, AnUpgradeWhileARebootIsGivenIsRefusedAndNothingRuns) {
  const HeldLogin login(sandbox_->shell());
  const auto telnetd = sandbox_->start_telnet_service(login.script());
  ASSERT_NE(telnetd, nullptr);
  auto reboot = std::async(std::launch::async, [] { return admin(kReboot); });
  ASSERT_TRUE(eventually([&] { return login.started() == 1; }));
  const auto answer = admin(upload(R"("fw.bin")"));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, "failed to upload file: a reboot is running");
  login.release();
  EXPECT_EQ(reboot.get().status, 200u);
  EXPECT_THAT(sandbox_->calls("telnet-reboot"), ElementsAre("call"));
  EXPECT_THAT(sandbox_->calls("sysupgrade"), IsEmpty());
}

// With the device lane's threads both taken by reboots whose exchanges wait for their prompts, an
// upgrade is refused at once, not once a thread is free.
TEST_F(DeviceService, AnUpgradeWhileRebootsHoldEveryDeviceThreadIsRefusedAtOnce) {
  const HeldLogin login(sandbox_->shell());
  const auto telnetd = sandbox_->start_telnet_service(login.script());
  ASSERT_NE(telnetd, nullptr);
  std::vector<std::future<ApiAnswer>> reboots;
  for (int n = 0; n < 2; ++n) reboots.push_back(std::async(std::launch::async, [] { return admin(kReboot); }));
  ASSERT_TRUE(eventually([&] { return login.started() == 2; }));

  const auto answer = admin(upload(R"("fw.bin")"));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, "failed to upload file: a reboot is running");
  for (auto& reboot : reboots) EXPECT_EQ(reboot.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  login.release();
  for (auto& reboot : reboots) EXPECT_EQ(reboot.get().status, 200u);
  EXPECT_THAT(sandbox_->calls("sysupgrade"), IsEmpty());
}

// As on the device, the upgrade's messages reach the daemon's own output; the token key stays with
// the daemon.
TEST_F(DeviceService, TheUpgradeProgramWritesToTheDaemonsOwnOutputWithoutTheTokenKey) {
  sandbox_->order("sysupgrade.lines", "3");
  const auto answer = admin(upload(R"("fw.bin")"));
  EXPECT_EQ(answer.status, 201u) << answer.body;
  EXPECT_THAT(sandbox_->calls("sysupgrade.finished"), ElementsAre("finished"));
  EXPECT_THAT(api_->daemon().process().stdout_text(), HasSubstr("sysupgrade line 1\nsysupgrade line 2\nsysupgrade line 3\n"));
  const auto environment = sandbox_->calls("sysupgrade.environment");
  EXPECT_THAT(environment, Contains(StartsWith("PATH=")));
  EXPECT_THAT(environment, Not(Contains(StartsWith("QUARSHELD="))));
}

// Flash is being written: the upgrade goes on to its end when the daemon dies under it.
TEST_F(DeviceService, TheUpgradeProgramOutlivesTheDaemonKilledMidRun) {
  auto doomed = ApiDaemon::start({{.name = "admin", .admin = true}});
  ASSERT_NE(doomed, nullptr);
  sandbox_->order("sysupgrade.lines", "20");
  // Its answer never comes: plain curl, since the daemon dies under the request.
  auto answer = std::async(std::launch::async, [&doomed] {
    const ApiRequest request = upload(R"("fw.bin")");
    return curl({"-H", "authorization: " + doomed->token("admin"), "-H", "content-type: application/json",
                 "--data-binary", *request.body, doomed->daemon().url("/api/v1" + request.path)});
  });
  // Killed once the program has started, with most of its lines still to write.
  const bool started = eventually([] { return !sandbox_->calls("sysupgrade").empty(); });
  doomed->daemon().process().signal(SIGKILL);
  (void)answer.get();
  ASSERT_TRUE(started);
  EXPECT_TRUE(eventually([] { return !sandbox_->calls("sysupgrade.finished").empty(); }));
  EXPECT_THAT(sandbox_->calls("sysupgrade.finished"), ElementsAre("finished"));
}

TEST_F(DeviceService, CallersWithoutTheAdminFlagAreRefusedAndNothingRuns) {
  const auto telnetd = sandbox_->start_telnet_service(sandbox_->shell());
  ASSERT_NE(telnetd, nullptr);
  for (const auto& user : standard_users()) {
    if (user.admin) continue;
    for (const auto& request : {kReboot, upload(R"("fw.bin")")}) {
      SCOPED_TRACE(fmt::format("{} {}", user.name, request.path));
      const auto answer = api_->call(Protocol::Http1, user.name, request);
      EXPECT_EQ(answer.status, 403u);
      EXPECT_EQ(answer.body, "Access error: Don't have permission");
    }
  }
  EXPECT_THAT(sandbox_->calls("telnet-reboot"), IsEmpty());
  EXPECT_THAT(sandbox_->calls("sysupgrade"), IsEmpty());
  EXPECT_THAT(sandbox_->calls("reboot"), IsEmpty());
}

TEST_F(DeviceService, BadBodiesAreRefusedBeforeAnythingRuns) {
  const std::vector<std::pair<ApiRequest, unsigned>> bad{
      {{"POST", "/firmware/upload", R"({"ip":[192,168,1,10]})"}, 422u},
      {{"POST", "/firmware/upload", R"({"ip":[192,168,1,10,1],"path":"fw.bin"})"}, 400u},
      {{"POST", "/firmware/upload", R"({"ip":[192,168,1,256],"path":"fw.bin"})"}, 422u},
  };
  for (const auto& user : {"admin", "nobody"}) {
    for (const auto& [request, status] : bad) {
      SCOPED_TRACE(fmt::format("{} {}", user, *request.body));
      EXPECT_EQ(api_->call(Protocol::Http1, user, request).status, status);
    }
  }
  EXPECT_THAT(sandbox_->calls("sysupgrade"), IsEmpty());
}

// A request whose body never came is never run: a reboot sent with a length and one byte of its body
// reboots nothing when the body's deadline ends its connection.
TEST_F(DeviceService, ARebootWhoseBodyNeverCameIsNotRun) {
  const auto telnetd = sandbox_->start_telnet_service(sandbox_->shell());
  ASSERT_NE(telnetd, nullptr);
  HeldTlsConnection connection(api_->daemon().port(), HeldProtocol::Http1);
  ASSERT_TRUE(connection.opened());
  ASSERT_TRUE(connection.send(fmt::format("GET /api/v1/device/reboot HTTP/1.1\r\nhost: localhost\r\nauthorization: {}\r\n"
                                          "content-length: 2\r\n\r\nx",
                                          api_->token("admin"))));
  EXPECT_TRUE(connection.closed_within(std::chrono::seconds(60)));
  // A lane runs its requests in turn: once a reboot sent after it is answered, the first has run if it
  // ever will.
  EXPECT_EQ(admin(kReboot).status, 200u);
  EXPECT_THAT(sandbox_->calls("telnet-reboot"), ElementsAre("call"));
}

}  // namespace
}  // namespace ostrel::test
