/*
 * Checks the text a failed start prints and the way context is stacked on an error. An error holds
 * one context and a list of causes, outermost first; with_context() pushes the old context to the
 * front of that list, and format_startup_error() turns the result into a heading line and an
 * indented block of causes.
 */
#include "startup_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

struct FormatCase {
  const char* name;
  StartupError error;
  std::string expected;
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class FormatStartupError : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatStartupError, WritesContextAndCauses) {
  EXPECT_EQ(format_startup_error(GetParam().error), GetParam().expected);
}

// A single cause is indented without a number; several are numbered from 0, right-aligned to five
// columns, so "   10:" lines up with "    9:". With an empty context the first cause moves into
// the heading, and no "Caused by" block follows when it was the only one.
INSTANTIATE_TEST_SUITE_P(
    Reports, FormatStartupError,
    ::testing::Values(
        FormatCase{"no_causes", {"failed to init sysrepo", {}}, "Error: failed to init sysrepo\n"},
        FormatCase{"one_cause",
                   {"failed to create required dirs", {"Permission denied"}},
                   "Error: failed to create required dirs\n\nCaused by:\n    Permission denied\n"},
        FormatCase{"two_causes",
                   {"failed to load tls cert and key",
                    {"failed to read from file `/opt/ostrel/tls/cert.pem`", "No such file or directory"}},
                   "Error: failed to load tls cert and key\n\nCaused by:\n"
                   "    0: failed to read from file `/opt/ostrel/tls/cert.pem`\n"
                   "    1: No such file or directory\n"},
        FormatCase{"eleven_causes",
                   {"c", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}},
                   "Error: c\n\nCaused by:\n    0: a\n    1: b\n    2: c\n    3: d\n    4: e\n    5: f\n"
                   "    6: g\n    7: h\n    8: i\n    9: j\n   10: k\n"},
        FormatCase{"no_context", {"", {"invalid socket address syntax"}}, "Error: invalid socket address syntax\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupErrorWithContext, PutsTheOldContextFirstAmongTheCauses) {
  const auto error = StartupError{"failed to read from file `/x`", {"Permission denied"}}.with_context(
      "failed to load tls cert and key");
  EXPECT_EQ(error.context, "failed to load tls cert and key");
  EXPECT_EQ(error.causes, (std::vector<std::string>{"failed to read from file `/x`", "Permission denied"}));

  // An empty context is dropped rather than pushed, so the one cause stays alone and unnumbered.
  const auto bare = StartupError{"", {"Address already in use"}}.with_context("https server error");
  EXPECT_EQ(format_startup_error(bare), "Error: https server error\n\nCaused by:\n    Address already in use\n");
}

}  // namespace
}  // namespace ostrel
