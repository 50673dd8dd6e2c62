/*
 * Checks the .env reader in two halves. The table-driven half hands literal text to parse_dotenv
 * and compares the returned assignments, touching neither disk nor environment. The other half
 * writes files into a scratch directory, points load_dotenv_from at a directory in it and reads
 * the outcome back with getenv. The fixture clears the three variables beforehand, which matters
 * because the loader leaves a variable that is already set as it is.
 */
#include "dotenv.hpp"

#include "scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// The name becomes the suffix of the generated test, so it must be unique in the table and made of
// letters, digits and underscores.
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<DotenvAssignment> expected;
};
// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class DotenvParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DotenvParse, ReadsAssignmentsUpToTheFirstBadLine) {
  EXPECT_EQ(parse_dotenv(GetParam().text), GetParam().expected);
}

// Two literals need care. The byte order mark is split from "A=1" because a hex escape would
// otherwise take the A as a further digit. The NUL case passes its length, 4 + 6 + 4 = 14, since a
// plain C string would end after "B=x" and hide the rest.
INSTANTIATE_TEST_SUITE_P(
    Syntax, DotenvParse,
    ::testing::Values(
        ParseCase{"empty", "", {}},
        ParseCase{"plain", "A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
        ParseCase{"no_final_newline", "A=1", {{"A", "1"}}},
        ParseCase{"crlf", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF" "A=1\n", {{"A", "1"}}},
        ParseCase{"blank_and_comment_lines", "\n  \n# note\n  # indented\nA=1\n", {{"A", "1"}}},
        ParseCase{"export", "export A=1\nexport\tB=2\nexport=3\n", {{"A", "1"}, {"B", "2"}, {"export", "3"}}},
        ParseCase{"blanks_around", "  A_1.x \t=  spaced value  \n", {{"A_1.x", "spaced value"}}},
        ParseCase{"empty_value", "A=\nB= # nothing\n", {{"A", ""}, {"B", ""}}},
        ParseCase{"comment_after_blank", "A=1 # one\nB=a#b\n", {{"A", "1"}, {"B", "a#b"}}},
        ParseCase{"value_with_equals", "A=x=y\n", {{"A", "x=y"}}},
        ParseCase{"single_quoted", R"(A='$HOME \n # x' # c)", {{"A", R"($HOME \n # x)"}}},
        ParseCase{"double_quoted", R"(A="a\nb\t\"\\\$ #" )", {{"A", "a\nb\t\"\\$ #"}}},
        ParseCase{"no_substitution", "A=${HOME}\n", {{"A", "${HOME}"}}},
        ParseCase{"third_line_malformed", "A=1\nB=2\nnot an assignment\nC=3\n", {{"A", "1"}, {"B", "2"}}},
        ParseCase{"bad_key", "A=1\n1A=2\nC=3\n", {{"A", "1"}}},
        ParseCase{"key_with_blank", "A B=1\n", {}},
        ParseCase{"unterminated_single", "A=1\nB='x\nC=3\n", {{"A", "1"}}},
        ParseCase{"unterminated_double", "A=1\nB=\"x\nC=3\n", {{"A", "1"}}},
        ParseCase{"unknown_escape", R"(A="\q")", {}},
        ParseCase{"text_after_quote", "A='x' y\n", {}},
        ParseCase{"nul_byte", std::string("A=1\nB=x\0y\nC=3\n", 14), {{"A", "1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The variables the load tests write; each test starts and ends without them.
class DotenvLoad : public ::testing::Test {
 protected:
  const test::ScopedEnv env_{{{"OSTREL_DOTENV_A", std::nullopt},
                              {"OSTREL_DOTENV_B", std::nullopt},
                              {"OSTREL_DOTENV_C", std::nullopt}}};
  const test::ScratchDir dir_;

  // Keeps "unset" (nullopt) apart from "set". The value is copied into a string because a later
  // change of the environment may invalidate the pointer that getenv returned.
  static std::optional<std::string> get(const char* name) {
    const char* const value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  }

  std::filesystem::path make_dir(const std::string& name) const {
    std::filesystem::create_directories(dir_ / name);
    return dir_ / name;
  }
};

TEST_F(DotenvLoad, FindsTheFileTwoLevelsUp) {
  dir_.write(".env", "OSTREL_DOTENV_A=up\n");
  load_dotenv_from(make_dir("one/two"));
  EXPECT_EQ(get("OSTREL_DOTENV_A"), "up");
}

// B stands in the far file alone and stays unset: the search ends at the nearest file, and files
// are not merged.
TEST_F(DotenvLoad, TheNearestFileWins) {
  dir_.write(".env", "OSTREL_DOTENV_A=far\nOSTREL_DOTENV_B=far\n");
  dir_.write("one/.env", "OSTREL_DOTENV_A=near\n");
  load_dotenv_from(make_dir("one/two"));
  EXPECT_EQ(get("OSTREL_DOTENV_A"), "near");
  EXPECT_EQ(get("OSTREL_DOTENV_B"), std::nullopt);
}

TEST_F(DotenvLoad, PassesOverADirectoryNamedDotenv) {
  dir_.write(".env", "OSTREL_DOTENV_A=file\n");
  make_dir("one/.env");
  EXPECT_EQ(find_dotenv(dir_ / "one"), dir_ / ".env");
  load_dotenv_from(dir_ / "one");
  EXPECT_EQ(get("OSTREL_DOTENV_A"), "file");
}

TEST_F(DotenvLoad, KeepsVariablesAlreadySet) {
  // This guard is destroyed before the fixture's env_, so the variables go back in nested order. C
  // is left unset, to show that the file is still applied around the kept ones.
  const test::ScopedEnv set({{"OSTREL_DOTENV_A", "environment"}, {"OSTREL_DOTENV_B", ""}});
  dir_.write(".env", "OSTREL_DOTENV_A=file\nOSTREL_DOTENV_B=file\nOSTREL_DOTENV_C=file\n");
  load_dotenv_from(dir_.path());
  EXPECT_EQ(get("OSTREL_DOTENV_A"), "environment");
  EXPECT_EQ(get("OSTREL_DOTENV_B"), "");
  EXPECT_EQ(get("OSTREL_DOTENV_C"), "file");
}

TEST_F(DotenvLoad, StopsSilentlyAtAMalformedLine) {
  // The mark can touch the key here because O is not a hex digit. The last line has no equals
  // sign, which ends the reading after A and B.
  dir_.write(".env", "\xEF\xBB\xBFOSTREL_DOTENV_A=1\nOSTREL_DOTENV_B=2\nOSTREL_DOTENV_C\n");
  load_dotenv_from(dir_.path());
  EXPECT_EQ(get("OSTREL_DOTENV_A"), "1");
  EXPECT_EQ(get("OSTREL_DOTENV_B"), "2");
  EXPECT_EQ(get("OSTREL_DOTENV_C"), std::nullopt);
}

struct TrustCase {
  std::string name;
  std::filesystem::perms perms;
  bool owned_by_another_user;
  std::string said;  // on standard error; empty: loaded
};

// Anyone who can write a .env in a parent directory (such as /tmp) must not set the daemon's variables:
// a file that others may have written is skipped, and said so; one the daemon's owner controls is
// loaded.
TEST_F(DotenvLoad, LoadsOnlyAFileThatNoOtherUserMayHaveWritten) {
  using std::filesystem::perms;
  const std::vector<TrustCase> cases{
      {"the daemon's user's, 0644", perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
       false, ""},
      {"the daemon's user's, 0600", perms::owner_read | perms::owner_write, false, ""},
      {"group-writable", perms::owner_read | perms::owner_write | perms::group_read | perms::group_write, false,
       "group or others may write it"},
      {"writable by others", perms::owner_read | perms::owner_write | perms::others_write, false,
       "group or others may write it"},
      {"another user's", perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, true,
       "neither root nor the daemon's user"},
  };
  // The rounds share one variable and one path, so each ends by unsetting and removing them.
  // Without the unsetenv, the "1" loaded by the first row would be kept and a refused row would
  // seem to have been loaded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owned_by_another_user && ::geteuid() != 0) continue;  // only root hands a file to another user
    const auto file = dir_.write(".env", "OSTREL_DOTENV_A=1\n");
    // Replaces all the mode bits, so the umask in force when the file was written has no effect on
    // the case.
    std::filesystem::permissions(file, c.perms);
    if (c.owned_by_another_user) {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    ::testing::internal::CaptureStderr();
    load_dotenv_from(dir_.path());
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (c.said.empty()) {
      EXPECT_EQ(get("OSTREL_DOTENV_A"), "1");
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(get("OSTREL_DOTENV_A"), std::nullopt);
      EXPECT_THAT(said, ::testing::StartsWith("ostrel: " + file.string() + " is not loaded: "));
      EXPECT_THAT(said, ::testing::HasSubstr(c.said));
    }
    ::unsetenv("OSTREL_DOTENV_A");
    std::filesystem::remove(file);
  }
}

TEST_F(DotenvLoad, IgnoresAFileThatCannotBeRead) {
  const auto file = dir_.write(".env", "OSTREL_DOTENV_A=1\n");
  // Mode bits do not keep root from reading a file, so under root perms::none alone would prove
  // nothing. The file is written before privileges are given up.
  const test::Unprivileged unprivileged({dir_.path()});
  std::filesystem::permissions(file, std::filesystem::perms::none);
  load_dotenv_from(dir_.path());
  EXPECT_EQ(get("OSTREL_DOTENV_A"), std::nullopt);
}

}  // namespace
}  // namespace ostrel
