// The programs the LLDP backend waits for (pidof, the init script), inside the LLDP sandbox: bounded,
// ended with what they started, their error output answered up to its limit; and the leftover
// temporaries of "/etc/lldpd.conf" removed when the daemon starts. The bound is shortened here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "configuring/native/lldp_daemon.hpp"
#include "lldp_sandbox.hpp"
#include "support/daemon.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::configuring::native::lldp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kInitScript = "/etc/init.d/lldpd";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
  fs::permissions(path, fs::perms(0755));
}

pid_t pid_in(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

class LldpPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string outside = test::outside_lldp_sandbox();
    ASSERT_EQ(outside, "") << "refusing to run LLDP tests outside the sandbox";
    sandbox_init_script_ = read_text(kInitScript);
  }
  void TearDown() override {
    if (!sandbox_init_script_.empty()) write_script(kInitScript, sandbox_init_script_);
  }

  const test::ScratchDir scratch_;
  std::string sandbox_init_script_;
};

TEST_F(LldpPrograms, AHangingInitScriptIsAnsweredAtTheBoundWithItsGroupGone) {
  const auto background = scratch_.path() / "background.pid";
  write_script(kInitScript, "#!/bin/sh\nsleep 600 &\necho $! >" + background.string() + "\nsleep 600\n");
  const auto run = run_init_script("start", 500ms);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), NativeLLDPError::ConnectionFailed{
                             "/etc/init.d/lldpd start lldpd failed: the init script did not end within 0.5 s"});
  const pid_t started = pid_in(background);
  ASSERT_GT(started, 0);
  EXPECT_TRUE(test::ends_within(started, 30s));
}

// An init script that starts a daemon which keeps its outputs open is done when the script is.
TEST_F(LldpPrograms, AnInitScriptLeavingABackgroundProgramIsDoneAtItsExit) {
  const auto background = scratch_.path() / "background.pid";
  write_script(kInitScript, "#!/bin/sh\nsleep 60 &\necho $! >" + background.string() + "\nexit 0\n");
  const auto run = run_init_script("start");
  EXPECT_TRUE(run.has_value()) << run.error().text();
  const pid_t started = pid_in(background);
  ASSERT_GT(started, 0);
  EXPECT_FALSE(test::has_ended(started)) << "the script's run waited for the program it started";
  ::kill(started, SIGKILL);
}

TEST_F(LldpPrograms, AMegabyteOfErrorOutputIsAnsweredUpTo64KiB) {
  write_script(kInitScript, "#!/bin/sh\nhead -c 1000000 /dev/zero | tr '\\0' e >&2\nexit 1\n");
  const auto run = run_init_script("stop");
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(),
            NativeLLDPError::ConnectionFailed{"/etc/init.d/lldpd stop lldpd failed: " + std::string(65536, 'e')});
}

// A guard that puts a directory first on PATH for one test.
class PathFirst {
 public:
  explicit PathFirst(const fs::path& dir) : saved_(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {
    ::setenv("PATH", (dir.string() + ":" + saved_).c_str(), 1);
  }
  ~PathFirst() { ::setenv("PATH", saved_.c_str(), 1); }
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

 private:
  std::string saved_;
};

TEST_F(LldpPrograms, AHangingPidofIsAConnectionFailureAtTheBound) {
  const auto bin = scratch_.path() / "bin";
  fs::create_directory(bin);
  const auto background = scratch_.path() / "background.pid";
  write_script(bin / "pidof", "#!/bin/sh\nsleep 600 &\necho $! >" + background.string() + "\nsleep 600\n");
  const PathFirst path(bin);
  const auto state = status_check(300ms);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().text(),
            "Error while configuring: LLDP connection error: Failed to check lldpd status: pidof did not end "
            "within 0.3 s");
  const pid_t started = pid_in(background);
  ASSERT_GT(started, 0);
  EXPECT_TRUE(test::ends_within(started, 30s));
}

// The token key stays with the daemon; the rest of its environment reaches the script.
TEST_F(LldpPrograms, TheInitScriptRunsWithoutTheTokenKey) {
  const auto dump = scratch_.path() / "environment";
  write_script(kInitScript, "#!/bin/sh\nenv >" + dump.string() + "\n");
  ::setenv("QUARSHELD", "the-token-key", 1);
  const auto run = run_init_script("start");
  ::unsetenv("QUARSHELD");
  ASSERT_TRUE(run.has_value()) << run.error().text();
  const std::string environment = read_text(dump);
  EXPECT_EQ(environment.find("the-token-key"), std::string::npos);
  EXPECT_NE(environment.find("PATH="), std::string::npos);
}

// What a replacement of the file left when the daemon died between creating and renaming it.
TEST_F(LldpPrograms, TheDaemonRemovesLeftoverTemporariesOfTheFileAtStart) {
  const fs::path leftover = "/etc/.lldpd.conf.0123456789ab";
  const fs::path other = "/etc/.lldpd.conf.not-ours";
  std::ofstream(leftover) << "configure lldp tx-interval 5\n";
  std::ofstream(other) << "kept\n";
  const test::DaemonDir dir;
  const auto daemon = test::RunningDaemon::start(dir);
  ASSERT_NE(daemon, nullptr);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(other));
  fs::remove(other);
}

}  // namespace
}  // namespace ostrel::configuring::native::lldp
