#include <gtest/gtest.h>

#include <string>

#include "configuring/native/acl.hpp"

namespace ostrel::configuring::native::acl {
namespace {

TEST(SetAclConfig, RefusesEveryRuleList) {
  const std::string refusal = "функционал не реализован";
  ASSERT_EQ(refusal.size(), 46u);
  for (const auto& rules : {std::vector<models::acl::ACLRule>{}, std::vector<models::acl::ACLRule>(3)}) {
    const SwitchConfigError error = set_acl_config(rules);
    EXPECT_EQ(error, SwitchConfigError(SwitchConfigError::Other{refusal}));
    EXPECT_EQ(error.status(), 400u);
    EXPECT_EQ(error.text(), refusal);
  }
}

}  // namespace
}  // namespace ostrel::configuring::native::acl
