#include "support/chip_simulator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/chipsim/protocol.hpp"

namespace ostrel::test {

std::unique_ptr<ChipSimulator> ChipSimulator::start() {
  auto dir = std::make_unique<ScratchDir>();
  std::string socket_path = (*dir / "chip.sock").string();
  Process process = Process::start(CHIPSIM_BINARY, {.args = {"serve", "--socket", socket_path},
                                                    .env = {{"LD_PRELOAD", std::nullopt}}});
  if (!process.wait_for_stdout("listening", std::chrono::seconds(30))) {
    ADD_FAILURE() << "the chip simulator did not come up\n" << process.stderr_text();
    return nullptr;
  }
  return std::unique_ptr<ChipSimulator>(new ChipSimulator(std::move(dir), std::move(socket_path), std::move(process)));
}

std::string ChipSimulator::control(std::string_view command) const {
  return platform::chipsim::control(socket_path_, command).value_or("no answer");
}

std::vector<std::pair<std::string, std::optional<std::string>>> ChipSimulator::client_env() const {
  return {{platform::chipsim::kSocketVariable, socket_path_}, {"LD_PRELOAD", CHIPSIM_PRELOAD}};
}

void ChipSimulator::serve_this_process() const { ::setenv(platform::chipsim::kSocketVariable, socket_path_.c_str(), 1); }

}  // namespace ostrel::test
