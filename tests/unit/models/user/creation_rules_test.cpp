// The rules a new user's name and password must pass.
#include <gtest/gtest.h>

#include <string>

#include "models/user/creation_rules.hpp"

namespace ostrel::models::user::creation_rules {
namespace {

// One parameterized test passes a name and a password to may_create and compares the yes or no
// with the table. The length rows sit on both sides of the limits: a password of 3 is refused, 4
// and 16 pass, 17 is refused. The reason text of a row serves twice, as the failure message and as
// the source of the test's name.
struct Case {
  std::string why;
  std::string name;
  std::string password;
  bool created;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CreationRules : public ::testing::TestWithParam<Case> {};

TEST_P(CreationRules, Decide) {
  EXPECT_EQ(may_create(GetParam().name, GetParam().password), GetParam().created) << GetParam().why;
}

// The digit rows fix the rule by example: 024, 131 and 886 are refused, 029 and 123 pass, and
// 0a2b4 passes because letters part the digits of 024. "slice" fails on "lice", while "ALICE"
// passes, so the name is compared with case. The NUL row gives its length, or the string would end
// at "pa" and be refused as too short.
INSTANTIATE_TEST_SUITE_P(
    CreationRules, CreationRules,
    ::testing::Values(
        Case{"plain", "alice", "pass", true},
        Case{"name of three", "bob", "pass", false},
        Case{"name of sixteen", "abcdefghijklmnop", "pass", true},
        Case{"name of seventeen", "abcdefghijklmnopq", "pass", false},
        Case{"name with underscore", "ali_ce", "pass", false},
        Case{"name not ASCII", "al\xc3\xa9ice", "pass", false},
        Case{"name starts with digit", "1alice", "pass", false},
        Case{"name with digit later", "alice1", "pass", true},
        Case{"password of three", "alice", "pas", false},
        Case{"password of sixteen", "alice", "pppppppppppppppp", true},
        Case{"password of seventeen", "alice", "ppppppppppppppppp", false},
        Case{"password not ASCII", "alice", "p\xc3\xa4ss", false},
        Case{"password only punctuation", "alice", "!!!!", false},
        Case{"password with NUL", "alice", std::string("pa\0ss", 5), false},
        Case{"password holds the name", "alice", "xalicex", false},
        Case{"password holds the name's last four", "alice", "slice", false},
        Case{"password holds another case of the name", "alice", "ALICE", true},
        Case{"six letters, no shared piece, no digit", "bobby", "ybbobx", true},
        Case{"digits zero two four", "alice", "pw024", false},
        Case{"digits one three one", "alice", "pw131", false},
        Case{"digits eight six", "alice", "p886x", false},
        Case{"digits zero two nine", "alice", "pw029", true},
        Case{"digits one two three", "alice", "pw123", true},
        Case{"digits apart", "alice", "0a2b4", true}),
    [](const auto& info) {
      // GoogleTest wants unique names without spaces or punctuation, so two reasons that differ
      // only in punctuation would clash.
      std::string name;
      // The cast matters because isalnum is undefined for a negative char.
      for (const char c : info.param.why) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace ostrel::models::user::creation_rules
