#include "http/body_budget.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace ostrel::http {
namespace {

// Two shares of a budget of 100 bytes, grown and released in turn.
struct Step {
  int share;
  enum { Grow, Release } action;
  std::size_t bytes;
  bool granted;
  std::size_t in_use;  // after the step
};

TEST(BodyBudget, GrantsSharesUpToItsTotalAndTakesThemBack) {
  const std::vector<Step> steps = {
      {0, Step::Grow, 60, true, 60},     {0, Step::Grow, 40, true, 60},  // a share never shrinks
      {1, Step::Grow, 41, false, 60},    {1, Step::Grow, 40, true, 100},
      {0, Step::Grow, 61, false, 100},   {0, Step::Release, 0, true, 40},
      {1, Step::Grow, 100, true, 100},   {1, Step::Release, 0, true, 0},
      {0, Step::Grow, 101, false, 0},    {0, Step::Grow, 100, true, 100},
  };
  BodyBudget budget(100);
  std::vector<BodyBudget::Share> shares;
  shares.push_back(budget.share());
  shares.push_back(budget.share());
  for (std::size_t index = 0; index < steps.size(); ++index) {
    const auto& step = steps[index];
    auto& share = shares[static_cast<std::size_t>(step.share)];
    if (step.action == Step::Grow) {
      EXPECT_EQ(share.grow_to(step.bytes), step.granted) << "step " << index;
    } else {
      share.release();
    }
    EXPECT_EQ(budget.in_use(), step.in_use) << "step " << index;
  }
}

TEST(BodyBudget, AShareIsGivenBackWhenItGoes) {
  BodyBudget budget(100);
  {
    auto share = budget.share();
    ASSERT_TRUE(share.grow_to(70));
    auto moved = std::move(share);
    EXPECT_EQ(moved.bytes(), 70U);
    EXPECT_EQ(budget.in_use(), 70U);
  }
  EXPECT_EQ(budget.in_use(), 0U);
}

}  // namespace
}  // namespace ostrel::http
