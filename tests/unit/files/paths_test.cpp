#include "files/paths.hpp"

#include "support/scratch_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace ostrel::files {
namespace {

namespace fs = std::filesystem;

struct PathCase {
  const char* name;
  std::string executable;
  std::string relative;
  std::string expected;
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class BuildAbsolutePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(BuildAbsolutePath, JoinsTheNameToTheExecutablesDirectory) {
  const auto& c = GetParam();
  EXPECT_EQ(build_absolute_path_for(c.executable, c.relative), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BuildAbsolutePath,
    ::testing::Values(
        PathCase{"plain", "/opt/ostrel/ostrel", "tls", "/opt/ostrel/tls"},
        PathCase{"dot_slash", "/opt/ostrel/ostrel", "./tls", "/opt/ostrel/tls"},
        PathCase{"dot_backslash", "/opt/ostrel/ostrel", ".\\tls", "/opt/ostrel/tls"},
        PathCase{"prefix_dropped_once", "/opt/ostrel/ostrel", "././x", "/opt/ostrel/./x"},
        PathCase{"prefix_alone", "/opt/ostrel/ostrel", "./", "/opt/ostrel/"},
        PathCase{"dot_alone", "/opt/ostrel/ostrel", ".", "/opt/ostrel/."},
        PathCase{"empty_name", "/opt/ostrel/ostrel", "", "/opt/ostrel/"},
        PathCase{"absolute_name", "/opt/ostrel/ostrel", "/etc/x", "/etc/x"},
        PathCase{"backslashes", "/opt/ostrel/ostrel", "tls\\cert.pem", "/opt/ostrel/tls/cert.pem"},
        PathCase{"nested", "/opt/ostrel/ostrel", "templates/index.html", "/opt/ostrel/templates/index.html"},
        PathCase{"unknown_executable", "", "./tls", "tls"},
        PathCase{"executable_at_root", "/ostrel", "tls", "/tls"},
        PathCase{"relative_executable", "ostrel", "tls", "tls"},
        PathCase{"verbatim_prefix", "\\\\?\\/opt/ostrel", "tls", "/opt/tls"},
        PathCase{"invalid_utf8", "/opt/a\xFF\xE2\x82/ostrel", "tls", "/opt/a\uFFFD\uFFFD/tls"},
        PathCase{"valid_utf8", "/opt/\u00E9t\u00E9\U0001F600/ostrel", "tls", "/opt/\u00E9t\u00E9\U0001F600/tls"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildAbsolutePathOfThisProcess, UsesTheRunningExecutablesDirectory) {
  const auto dir = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(build_absolute_path("./tls"), (dir / "tls").string());
  EXPECT_EQ(build_absolute_path("tls"), build_absolute_path(".\\tls"));
}

class CreateRequiredDirs : public ::testing::Test {
 protected:
  const test::ScratchDir dir_;
};

TEST_F(CreateRequiredDirs, CreatesBothWithTheirParentsAndAgainWithoutError) {
  const auto base = dir_ / "missing/parent";
  ASSERT_TRUE(create_required_dirs_in(base));
  EXPECT_TRUE(fs::is_directory(base / "firmware"));
  EXPECT_TRUE(fs::is_directory(base / "switch_configs"));
  EXPECT_TRUE(create_required_dirs_in(base));
}

TEST_F(CreateRequiredDirs, AppliesTheFileCreationMask) {
  const mode_t old_mask = ::umask(027);
  const auto created = create_required_dirs_in(dir_.path());
  ::umask(old_mask);
  ASSERT_TRUE(created);
  const auto perms = fs::status(dir_ / "firmware").permissions();
  EXPECT_EQ(perms, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST_F(CreateRequiredDirs, AFileInTheWayStopsWithTheOperatingSystemsText) {
  dir_.write("firmware", "");
  const auto created = create_required_dirs_in(dir_.path());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(dir_ / "switch_configs"));
}

TEST_F(CreateRequiredDirs, AReadOnlyDirectoryGivesPermissionDenied) {
  const test::Unprivileged unprivileged({dir_.path()});
  fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto created = create_required_dirs_in(dir_.path());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace ostrel::files
