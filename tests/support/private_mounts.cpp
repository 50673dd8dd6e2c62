#include "support/private_mounts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/process.hpp"

namespace ostrel::test {
namespace {

// Names the test that the child runs: set only in the child.
constexpr char kChildVariable[] = "OSTREL_PRIVATE_MOUNTS_TEST";

}  // namespace

bool in_private_mount_namespace() {
  const auto* const test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  if (const char* const running = std::getenv(kChildVariable); running != nullptr && name == running) return true;
  const RunResult child = run("/usr/bin/unshare",
                              {.args = {"--mount", "--propagation", "private", "--",
                                        std::filesystem::read_symlink("/proc/self/exe").string(),
                                        "--gtest_filter=" + name},
                               .env = {{kChildVariable, name}}},
                              std::chrono::minutes(4));
  EXPECT_EQ(child.status, 0) << "in a mount namespace of its own:\n" << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test."), std::string::npos) << child.out;
  return false;
}

}  // namespace ostrel::test
