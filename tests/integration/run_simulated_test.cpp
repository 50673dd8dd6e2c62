// The run command (scripts/run-simulated) runs the whole simulated device inside the tests' sandboxes:
// from this machine, through the forwarder into the sandbox's network, one logs in, reads the ports
// (several clients at once), reads the LLDP neighbours, reboots and, once the device is back, upgrades
// its firmware; once it is stopped, the machine's state is as it was before (tests/machine-state:
// nothing under /etc or the program folders changed, no lldpd or telnetd left, nothing left listening).
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/at_once.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/free_port.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::string_view kPassword = "run-simulated-test";

// tests/machine-state on this machine, its processes counted by the mark that the run command inherits.
class MachineState {
 public:
  explicit MachineState(const ScratchDir& dir) : state_((dir.path() / "machine-state").string()) {}
  [[nodiscard]] RunResult record() const { return guard("record"); }
  [[nodiscard]] RunResult compare() const { return guard("compare"); }
  [[nodiscard]] std::string mark() const { return state_; }

 private:
  [[nodiscard]] RunResult guard(const std::string& step) const {
    return run(OSTREL_SOURCE_DIR "/tests/machine-state",
               {.args = {step, state_, "--skip", OSTREL_SOURCE_DIR, "--skip", OSTREL_BUILD_DIR},
                .env = {{"OSTREL_TEST_RUN", mark()}}},
               120s);
  }
  std::string state_;
};

class RunSimulated {
 public:
  RunSimulated(const ScratchDir& dir, const MachineState& machine)
      : port_(free_port()),
        process_(Process::start(OSTREL_SOURCE_DIR "/scripts/run-simulated",
                                {.args = {"--port", std::to_string(port_), "--dir", (dir.path() / "run").string(),
                                          "--build-dir", OSTREL_BUILD_DIR},
                                 .env = {{"OSTREL_ADMIN_PASSWORD", std::string(kPassword)},
                                         {"OSTREL_TEST_RUN", machine.mark()}}})) {}

  [[nodiscard]] bool serving() { return process_.wait_for_stdout("ostrel is serving", 180s); }
  Process& process() { return process_; }

  // A request with curl, its body and status.
  [[nodiscard]] RunResult call(const std::string& method, std::string_view path, const std::string& token,
                               const std::string& body = {}) const {
    std::vector<std::string> args{"-X", method, "-w", "\n%{http_code}"};
    if (!token.empty()) args.insert(args.end(), {"-H", "authorization: " + token});
    if (!body.empty()) args.insert(args.end(), {"-H", "content-type: application/json", "--data-binary", body});
    args.push_back(fmt::format("https://127.0.0.1:{}/api/v1{}", port_, path));
    return curl(args, 60s);
  }

 private:
  std::uint16_t port_;
  Process process_;
};

TEST(RunSimulated, ServesTheWholeDeviceFromItsSandboxAndLeavesTheMachineAsItWas) {
  const ScratchDir dir;
  const MachineState machine(dir);
  const RunResult recorded = machine.record();
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  {
    RunSimulated device(dir, machine);
    ASSERT_TRUE(device.serving()) << device.process().stdout_text() << device.process().stderr_text();

    const RunResult login =
        device.call("POST", "/auth/login", "", fmt::format(R"({{"name":"admin","password":"{}"}})", kPassword));
    ASSERT_TRUE(login.out.ends_with("\n200")) << login.out << login.err;
    // The answer is a JSON string: the token between its quotes.
    const std::string token = login.out.substr(1, login.out.find('"', 1) - 1);

    // Clients at once, each on a connection of its own through the forwarder.
    const auto ports = at_once(16, [&](std::size_t) { return device.call("GET", "/ports", token); });
    for (const RunResult& answer : ports) {
      EXPECT_TRUE(answer.out.starts_with(R"({"ports":[{")") && answer.out.ends_with("\n200")) << answer.out << answer.err;
    }

    // The neighbour in the sandbox advertises itself every second on each port.
    EXPECT_TRUE(eventually([&] {
      return device.call("GET", "/lldp/statistics", token).out.find("ostrel-neighbour") != std::string::npos;
    })) << device.call("GET", "/lldp/statistics", token).out;

    const RunResult reboot = device.call("GET", "/device/reboot", token);
    EXPECT_EQ(reboot.out, "reboot signal is supplied. Go to reboot!\n200") << reboot.err;

    // The device comes back from its reboot: the daemon that refused upgrades once told of the reboot
    // is started again, and takes one.
    const std::string upgrade = R"({"ip":[192,168,1,10],"path":"fw.bin"})";
    EXPECT_TRUE(eventually([&] {
      return device.call("POST", "/firmware/upload", token, upgrade).out == "firmware uploaded successfully\n201";
    })) << device.call("POST", "/firmware/upload", token, upgrade).out;

    device.process().signal(SIGTERM);
    EXPECT_EQ(device.process().wait_for(60s), 0) << device.process().stderr_text();
  }
  const RunResult compared = machine.compare();
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
}

}  // namespace
}  // namespace ostrel::test
