// The daemon's state as "pidof" reports it, with a fake pidof first on PATH. Nothing here starts,
// stops or reaches lldpd (get_lldp_statistic opens no connection while the daemon is stopped).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "configuring/native/lldp.hpp"
#include "configuring/native/lldp_daemon.hpp"
#include "unit/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::configuring::native::lldp {
namespace {

// A directory holding only a "pidof" that ends with `script`'s status, as the whole PATH.
class FakePidof {
 public:
  // With PATH reduced to this one directory, the script can rely on little more than what the
  // shell has built in, such as [, echo, exit and kill. Its interpreter is named by absolute path
  // and so is found regardless of PATH.
  explicit FakePidof(const std::string& script)
      : path_(scratch_.write("pidof", "#!/bin/sh\n" + script + "\n")),
        env_(test::ScopedEnv::Changes{{"PATH", scratch_.path().string()}}) {
    // The script must be executable before the code under test looks it up; 0755 is octal and
    // grants that to everyone.
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }

 private:
  // The order of declaration matters: path_ and env_ are both initialised from scratch_, and
  // destruction in reverse order ends the PATH change before the directory goes away.
  test::ScratchDir scratch_;
  std::filesystem::path path_;
  test::ScopedEnv env_;
};

TEST(StatusCheck, IsEnableWhenPidofFindsTheDaemon) {
  // Succeeds just when the sole argument is "lldpd". With other arguments the test in brackets
  // fails, nothing is printed and the script ends nonzero, so this also checks how pidof is
  // called.
  const FakePidof pidof(R"([ "$*" = lldpd ] && echo 42)");
  EXPECT_EQ(status_check(), models::ProtocolState::Enable);
}

// lldpd is installed wherever these tests run (scripts/setup installs it).
TEST(StatusCheck, IsDisableWhenPidofFindsNothingOrIsKilled) {
  // The third script kills its own shell, so there is a signal instead of an exit status. That
  // must read as a stopped daemon and not as an error.
  for (const std::string script : {"exit 1", "exit 2", "kill -KILL $$"}) {
    const FakePidof pidof(script);
    EXPECT_EQ(status_check(), models::ProtocolState::Disable) << script;
  }
}

TEST(StatusCheck, APidofThatCannotStartIsAConnectionError) {
  // No pidof can be found under this PATH, so starting it fails with the system's error 2. This
  // differs from a pidof that runs and finds nothing.
  const test::ScopedEnv path(test::ScopedEnv::Changes{{"PATH", "/nonexistent"}});
  const auto state = status_check();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text(),
            "Error while configuring: LLDP connection error: Failed to check lldpd status: No such file or directory "
            "(os error 2)");
  // Reading the neighbours, reading the configuration and switching the daemon must all pass on
  // the failed status check unchanged, even where the operation is a change.
  EXPECT_EQ(get_lldp_statistic().error(), state.error());
  EXPECT_EQ(get_lldp_global_config().error(), state.error());
  EXPECT_EQ(activate_or_deactivate_lldp_config(models::ProtocolState::Enable).error(), state.error());
}

TEST(GetLldpStatistic, IsEmptyWhileTheDaemonIsStopped) {
  const FakePidof pidof("exit 1");
  const auto neighbours = get_lldp_statistic();
  // A stopped daemon is a success with no neighbours, so the presence of a value is checked before
  // its emptiness.
  ASSERT_TRUE(neighbours);
  EXPECT_TRUE(neighbours->empty());
}

TEST(ActivateOrDeactivate, RefusesWhatIsAlreadySoWithoutRunningTheInitScript) {
  struct Case {
    std::string pidof;
    models::ProtocolState requested;
    std::string answer;
  };
  // The pidof script sets the current state: "echo 42" means running, "exit 1" stopped. Each
  // request is either already met or not a real state, and NonExistant is refused in both
  // situations with the same text.
  for (const Case& c : {Case{"echo 42", models::ProtocolState::Enable, "LLDP config error: this is already activated"},
                        Case{"exit 1", models::ProtocolState::Disable, "LLDP config error: this is already deactivated"},
                        Case{"exit 1", models::ProtocolState::NonExistant,
                             "LLDP config error: this is non-existant value of protocol state"},
                        Case{"echo 42", models::ProtocolState::NonExistant,
                             "LLDP config error: this is non-existant value of protocol state"}}) {
    const FakePidof pidof(c.pidof);
    const auto answer = activate_or_deactivate_lldp_config(c.requested);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), c.answer);
  }
}

}  // namespace
}  // namespace ostrel::configuring::native::lldp
