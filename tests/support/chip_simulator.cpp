#include "support/chip_simulator.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>

#include "platform/chipsim/protocol.hpp"

namespace ostrel::test {

namespace {

// The simulator serving on the socket, or null (the current test failed) when it does not come up.
std::unique_ptr<Process> serve(const std::string& socket_path) {
  auto process = std::make_unique<Process>(Process::start(
      CHIPSIM_BINARY, {.args = {"serve", "--socket", socket_path}, .env = {{"LD_PRELOAD", std::nullopt}}}));
  if (!process->wait_for_stdout("listening", std::chrono::seconds(30))) {
    ADD_FAILURE() << "the chip simulator did not come up\n" << process->stderr_text();
    return nullptr;
  }
  return process;
}

}  // namespace

std::unique_ptr<ChipSimulator> ChipSimulator::start() {
  auto dir = std::make_unique<ScratchDir>();
  std::string socket_path = (*dir / "chip.sock").string();
  auto process = serve(socket_path);
  if (process == nullptr) return nullptr;
  return std::unique_ptr<ChipSimulator>(new ChipSimulator(std::move(dir), std::move(socket_path), std::move(process)));
}

void ChipSimulator::kill() {
  if (process_ == nullptr) return;
  process_->signal(SIGKILL);
  process_->wait_for(std::chrono::seconds(10));
  process_.reset();
}

bool ChipSimulator::start_again() {
  kill();
  process_ = serve(socket_path_);
  return process_ != nullptr;
}

std::string ChipSimulator::control(std::string_view command) const {
  return platform::chipsim::control(socket_path_, command).value_or("no answer");
}

std::vector<std::pair<std::string, std::optional<std::string>>> ChipSimulator::client_env() const {
  // The interposer alone: the process's children (shell scripts, system programs) inherit the preload
  // and must not get the sanitizer runtime with it. A sanitized process then accepts its runtime behind
  // the interposer.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string asan_options = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
  asan_options += "verify_asan_link_order=0";
  return {{platform::chipsim::kSocketVariable, socket_path_},
          {"LD_PRELOAD", CHIPSIM_INTERPOSER},
          {"ASAN_OPTIONS", asan_options}};
}

void ChipSimulator::serve_this_process() const { ::setenv(platform::chipsim::kSocketVariable, socket_path_.c_str(), 1); }

std::vector<std::string> called_operations(std::string_view call_log) {
  static const std::regex name(R"re("name":"([A-Za-z0-9_]*)")re");
  std::vector<std::string> names;
  const std::string log(call_log);
  for (auto it = std::sregex_iterator(log.begin(), log.end(), name); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

void ChipSimulatorTest::SetUpTestSuite() {
  chip_ = ChipSimulator::start().release();
  if (chip_ != nullptr) chip_->serve_this_process();
}

void ChipSimulatorTest::TearDownTestSuite() {
  delete chip_;
  chip_ = nullptr;
}

void ChipSimulatorTest::SetUp() {
  ASSERT_NE(chip_, nullptr);
  ASSERT_EQ(chip_->control("seed"), "ok\n");
}

}  // namespace ostrel::test
