// The sandbox that scripts/sandbox/device-service makes around a test binary, as the tests use it: the
// calls its fake programs recorded, the orders they take, and a telnet service on 127.0.0.1:23.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

namespace ostrel::test {

class DeviceSandbox {
 public:
  // The sandbox this process runs in, or nullopt outside one (the tests then refuse to run).
  [[nodiscard]] static std::optional<DeviceSandbox> find();

  // The calls a fake recorded, one "call [argument]..." line each: "sysupgrade", "reboot",
  // "telnet-reboot" (the telnet shell's), "real-reboot" (a shadowed program of the machine). Also
  // "<fake>.environment" (the last call's environment, a variable a line) and "<fake>.finished" (a line
  // "finished" for each call that wrote all its ordered lines).
  [[nodiscard]] std::vector<std::string> calls(std::string_view fake) const;
  // An order to a fake: "sysupgrade.seconds" (its run time), "sysupgrade.lines" (lines it writes to its
  // standard output, one every 100 ms), "sysupgrade.signal" (a signal it ends by), "sysupgrade.status"
  // (its exit status).
  void order(std::string_view name, std::string_view value) const;
  // Forgets the calls and orders of earlier tests (the machine's shadowed programs' record stays).
  void reset() const;

  // The sandbox's login shell: a prompt, and a "reboot" recorded as "telnet-reboot".
  [[nodiscard]] std::filesystem::path shell() const { return root_ / "telnet" / "shell"; }
  // "busybox telnetd" on 127.0.0.1:23 with this login program, once it accepts connections; null (with a
  // test failure) when it does not come up.
  [[nodiscard]] std::unique_ptr<Process> start_telnet_service(const std::filesystem::path& login) const;

 private:
  explicit DeviceSandbox(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace ostrel::test
