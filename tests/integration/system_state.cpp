#include "system_state.hpp"

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {

SystemState SystemState::take(const ApiDaemon& api, const DeviceSandbox& sandbox) {
  SystemState state;
  // Any call counts, reads too: a refused request never reaches the chip.
  state.chip_calls = api.chip().control("log");
  const RunResult exported = run(
      SYSREPO_STANDIN_TOOL, {.args = {"export"}, .env = {{"SYSREPO_REPOSITORY_PATH", api.dir().datastore().string()}}});
  EXPECT_EQ(exported.status, 0) << exported.err;
  state.datastore = exported.out;
  state.lldpd_conf = read_file("/etc/lldpd.conf");
  for (const auto* fake : {"sysupgrade", "reboot", "telnet-reboot", "real-reboot"}) {
    state.device_calls += std::string(fake) + ":\n";
    for (const auto& line : sandbox.calls(fake)) state.device_calls += line + "\n";
  }
  state.users_file = read_file(api.dir().root() / "users.json");
  return state;
}

std::vector<std::string> changed_parts(const SystemState& before, const SystemState& after) {
  std::vector<std::string> changed;
  const auto compare = [&](const std::string& was, const std::string& is, const char* name) {
    if (was != is) changed.emplace_back(name);
  };
  compare(before.chip_calls, after.chip_calls, "chip calls");
  compare(before.datastore, after.datastore, "datastore");
  compare(before.lldpd_conf, after.lldpd_conf, "/etc/lldpd.conf");
  compare(before.device_calls, after.device_calls, "device-service calls");
  compare(before.users_file, after.users_file, "users file");
  return changed;
}

}  // namespace ostrel::test
