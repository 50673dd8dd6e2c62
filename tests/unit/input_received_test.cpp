// The time of the input a thread reads files for: the latest time outside any scope (every read then
// sees the file as it is), the innermost scope's inside, the outer one's again after, on its own thread
// only.
#include "input_received.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel {
namespace {

using Clock = ReadsForInputReceived::Clock;

TEST(ReadsForInputReceived, HoldsTheInnermostScopesTimeOnItsThreadOnly) {
  const auto latest = Clock::time_point::max();
  const auto first = Clock::now();
  const auto second = first + std::chrono::seconds(1);
  EXPECT_EQ(ReadsForInputReceived::current(), latest);
  {
    const ReadsForInputReceived outer(first);
    EXPECT_EQ(ReadsForInputReceived::current(), first);
    {
      const ReadsForInputReceived inner(second);
      EXPECT_EQ(ReadsForInputReceived::current(), second);
      Clock::time_point elsewhere{};
      std::thread([&] { elsewhere = ReadsForInputReceived::current(); }).join();
      EXPECT_EQ(elsewhere, latest);
    }
    EXPECT_EQ(ReadsForInputReceived::current(), first);
  }
  EXPECT_EQ(ReadsForInputReceived::current(), latest);
}

}  // namespace
}  // namespace ostrel
