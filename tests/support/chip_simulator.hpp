// The chip simulator process for tests, on a socket of its own, and the environment that carries a
// process's chip RPC to it through the interposer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {

class ChipSimulator {
 public:
  // Starts the simulator and waits until it listens. Fails the current test (and returns null) when it
  // does not come up.
  static std::unique_ptr<ChipSimulator> start();

  [[nodiscard]] const std::string& socket_path() const { return socket_path_; }
  // A control command ("seed", "dump", "inject ..."); the answer, or "no answer".
  [[nodiscard]] std::string control(std::string_view command) const;
  // CHIPSIM_SOCKET, LD_PRELOAD (the interposer) and the ASAN_OPTIONS that let a sanitized process run
  // with it, for a process whose chip RPC goes to this simulator.
  [[nodiscard]] std::vector<std::pair<std::string, std::optional<std::string>>> client_env() const;
  // Points this test process's own chip RPC at the simulator; it must run with the interposer preloaded.
  void serve_this_process() const;
  // Ends the simulator at once (SIGKILL), as a crash would.
  void kill();
  // A fresh simulator (a freshly seeded chip) on the same socket; false when it does not come up.
  bool start_again();

 private:
  ChipSimulator(std::unique_ptr<ScratchDir> dir, std::string socket_path, std::unique_ptr<Process> process)
      : dir_(std::move(dir)), socket_path_(std::move(socket_path)), process_(std::move(process)) {}
  std::unique_ptr<ScratchDir> dir_;
  std::string socket_path_;
  std::unique_ptr<Process> process_;
};

// The names of the chip operations in a call log ("log" control command), in call order.
[[nodiscard]] std::vector<std::string> called_operations(std::string_view call_log);

// A suite whose own chip RPC goes to one simulator (the test binary runs with the interposer preloaded),
// seeded afresh before every test.
class ChipSimulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // A control command's answer.
  static std::string chip(std::string_view command) { return chip_->control(command); }

  static inline ChipSimulator* chip_ = nullptr;
};

}  // namespace ostrel::test
