#include "white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::white_space {
namespace {

// Every White_Space character, and neighbours of them that are not.
TEST(WhiteSpace, KnowsEveryWhiteSpaceCharacter) {
  for (const std::string_view space :
       {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2005", "\u200A", "\u2028",
        "\u2029", "\u202F", "\u205F", "\u3000"}) {
    EXPECT_EQ(length_at(space, 0), space.size()) << space;
  }
  for (const std::string_view other : {"a", "\x1F", "\u0084", "\u00A1", "\u200B", "\u2030", "\u3001", "\uFEFF"}) {
    EXPECT_EQ(length_at(other, 0), 0u) << other;
  }
}

TEST(WhiteSpace, TrimsBothEnds) {
  EXPECT_EQ(trim(" \t\u00A0a b\u3000\r\n"), "a b");
  EXPECT_EQ(trim("\u2003"), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\u00E9"), "\u00E9");
}

TEST(WhiteSpace, SplitsAtRuns) {
  EXPECT_EQ(split("  configure\u2003 lldp\t\ttx-hold 9 "),
            (std::vector<std::string_view>{"configure", "lldp", "tx-hold", "9"}));
  EXPECT_TRUE(split(" \u00A0 ").empty());
  EXPECT_EQ(split("\u00E9t\u00E9"), (std::vector<std::string_view>{"\u00E9t\u00E9"}));
}

}  // namespace
}  // namespace ostrel::white_space
