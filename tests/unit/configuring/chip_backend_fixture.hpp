// The chip backends against one chip simulator process: this process's chip calls reach it through the
// preloaded interposer, and every test starts from a freshly seeded chip.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/chip_simulator.hpp"

namespace ostrel::test {

class ChipBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chip_ = ChipSimulator::start().release();
    if (chip_ != nullptr) chip_->serve_this_process();
  }
  static void TearDownTestSuite() {
    delete chip_;
    chip_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(chip_, nullptr);
    ASSERT_EQ(chip("seed"), "ok\n");
  }

  static std::string chip(std::string_view command) { return chip_->control(command); }
  static void inject(std::string_view direction, std::string_view operation, unsigned nth, std::uint32_t code) {
    ASSERT_EQ(chip(fmt::format("inject {} {} {} code {:#x}", direction, operation, nth, code)), "ok\n");
  }
  // The names of the chip operations called since the last seed, in order.
  static std::vector<std::string> calls() { return called_operations(chip("log")); }

  static inline ChipSimulator* chip_ = nullptr;
};

// The object of port `port` in a chip dump.
inline std::string dumped_port(const std::string& dump, unsigned port) {
  const std::regex object(fmt::format(R"re(\{{"port":{},[^}}]*\}})re", port));
  std::smatch found;
  return std::regex_search(dump, found, object) ? found.str() : std::string();
}

}  // namespace ostrel::test
