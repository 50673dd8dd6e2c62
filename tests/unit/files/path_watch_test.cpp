// The watch of a path: every kind of change that can make reading the path give something else is
// reported by the next check, changes beside it are not, and paths it cannot watch exactly are refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "files/path_watch.hpp"
#include "support/file_changes.hpp"
#include "support/scratch_dir.hpp"
#include "support/unprivileged.hpp"

namespace ostrel::files {
namespace {

using std::filesystem::path;
using test::ScratchDir;

// The scene of every case: <root>/conf/sub/users.json, with a hard link to it in <root>/elsewhere.
struct Scene {
  ScratchDir dir;
  path file = dir.write("conf/sub/users.json", "[1234]");
  path subdirectory = file.parent_path();
  path conf = subdirectory.parent_path();
  Scene() {
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::create_hard_link(file, dir / "elsewhere/link");
  }
};

struct Change {
  std::string name;
  std::function<void(const Scene&)> make;
};
void PrintTo(const Change& c, std::ostream* out) { *out << c.name; }

class PathWatchChange : public ::testing::TestWithParam<Change> {};

TEST_P(PathWatchChange, IsReportedByTheNextCheck) {
  const Scene scene;
  auto watch = PathWatch::create(scene.file.string());
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_FALSE(watch->changed());
  GetParam().make(scene);
  EXPECT_TRUE(watch->changed());
  EXPECT_TRUE(watch->changed()) << "stays reported";
}

void write_file(const path& file, std::string_view text) { std::ofstream(file, std::ios::trunc) << text; }

INSTANTIATE_TEST_SUITE_P(
    PathWatch, PathWatchChange,
    ::testing::Values(
        Change{"SameLengthRewriteInPlaceWithTheOldTimes",
               [](const Scene& s) { test::rewrite_in_place_unseen(s.file, "[4321]"); }},
        Change{"TheSameBytesWrittenAgain", [](const Scene& s) { test::rewrite_in_place_unseen(s.file, "[1234]"); }},
        Change{"Truncated", [](const Scene& s) { std::filesystem::resize_file(s.file, 0); }},
        Change{"WrittenThroughAHardLinkElsewhere",
               [](const Scene& s) { test::rewrite_in_place_unseen(s.dir / "elsewhere/link", "[9999]"); }},
        Change{"RenamedOver", [](const Scene& s) { test::rename_over(s.file, "[1234]"); }},
        Change{"Removed", [](const Scene& s) { std::filesystem::remove(s.file); }},
        Change{"RenamedAway", [](const Scene& s) { std::filesystem::rename(s.file, s.subdirectory / "old.json"); }},
        Change{"MadeUnreadable", [](const Scene& s) { ASSERT_EQ(::chmod(s.file.c_str(), 0), 0); }},
        // Another owner under root; elsewhere the owner set again, which is a change of owner all the same.
        Change{"GivenAnOwner",
               [](const Scene& s) {
                 const bool root = ::geteuid() == 0;
                 ASSERT_EQ(::chown(s.file.c_str(), root ? 65534 : ::geteuid(), root ? 65534 : ::getegid()), 0);
               }},
        Change{"DirectoryMadeUnsearchable", [](const Scene& s) { ASSERT_EQ(::chmod(s.subdirectory.c_str(), 0600), 0); }},
        Change{"DirectoryReplaced",
               [](const Scene& s) {
                 std::filesystem::rename(s.subdirectory, s.conf / "sub.old");
                 s.dir.write("conf/sub/users.json", "[1234]");
               }},
        Change{"AncestorReplaced",
               [](const Scene& s) {
                 std::filesystem::rename(s.conf, s.dir / "conf.old");
                 s.dir.write("conf/sub/users.json", "[1234]");
               }},
        Change{"AncestorMadeUnsearchable", [](const Scene& s) { ASSERT_EQ(::chmod(s.conf.c_str(), 0600), 0); }},
        Change{"QueueOverflowed", [](const Scene& s) { test::overflow_inotify_queue(s.subdirectory); }}),
    [](const auto& info) { return info.param.name; });

TEST(PathWatch, ReportsAFileCreatedWhereThereWasNone) {
  const ScratchDir dir;
  const auto file = dir / "users.json";
  auto watch = PathWatch::create(file.string());
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_FALSE(watch->changed());
  write_file(file, "[]");
  EXPECT_TRUE(watch->changed());
}

TEST(PathWatch, ChangesBesideThePathAreNotReported) {
  const Scene scene;
  auto watch = PathWatch::create(scene.file.string());
  ASSERT_TRUE(watch) << watch.error();
  std::filesystem::create_directory(scene.conf / "other");
  write_file(scene.subdirectory / "users.json.bak", "[]");
  write_file(scene.dir / "beside", "[]");
  test::rename_over(scene.subdirectory / "users.json.bak", "[5]");
  std::filesystem::remove(scene.subdirectory / "users.json.bak");
  ASSERT_EQ(::chmod((scene.conf / "other").c_str(), 0700), 0);
  // Reading the file itself changes nothing.
  EXPECT_EQ(test::read_file(scene.file), "[1234]");
  EXPECT_FALSE(watch->changed());
}

TEST(PathWatch, WatchesARelativePathFromTheWorkingDirectory) {
  const Scene scene;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(scene.dir.path());
  auto watch = PathWatch::create("conf/./sub//users.json");
  std::filesystem::current_path(before);
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_FALSE(watch->changed());
  test::rewrite_in_place_unseen(scene.file, "[4321]");
  EXPECT_TRUE(watch->changed());
}

struct Refusal {
  std::string name;
  std::function<std::string(const Scene&)> path;
  std::string reason;
};
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class PathWatchRefusal : public ::testing::TestWithParam<Refusal> {};

// What the watch could not follow exactly is refused: its readers read at every use instead.
TEST_P(PathWatchRefusal, SaysWhy) {
  const Scene scene;
  const auto watch = PathWatch::create(GetParam().path(scene));
  ASSERT_FALSE(watch);
  EXPECT_NE(watch.error().find(GetParam().reason), std::string::npos) << watch.error();
}

INSTANTIATE_TEST_SUITE_P(
    PathWatch, PathWatchRefusal,
    ::testing::Values(
        Refusal{"Empty", [](const Scene&) { return std::string(); }, "empty path"},
        Refusal{"ParentOnTheWay", [](const Scene& s) { return (s.conf / "sub/../sub/users.json").string(); }, "\"..\""},
        Refusal{"DirectoryPath", [](const Scene& s) { return s.subdirectory.string() + "/"; }, "names no file"},
        Refusal{"FileIsASymbolicLink",
                [](const Scene& s) {
                  std::filesystem::create_symlink(s.file, s.dir / "link.json");
                  return (s.dir / "link.json").string();
                },
                "is a symbolic link"},
        Refusal{"SymbolicLinkOnTheWay",
                [](const Scene& s) {
                  std::filesystem::create_directory_symlink(s.subdirectory, s.dir / "linked");
                  return (s.dir / "linked/users.json").string();
                },
                "not watched: Not a directory (os error 20)"},
        Refusal{"MissingDirectory", [](const Scene& s) { return (s.dir / "gone/users.json").string(); },
                "not watched: No such file or directory (os error 2)"}),
    [](const auto& info) { return info.param.name; });

// A directory the daemon may pass through but not read cannot be watched (inotify asks for read
// permission), while the file in it can still be read.
TEST(PathWatch, ADirectoryWithoutReadPermissionIsRefused) {
  const Scene scene;
  ASSERT_EQ(::chmod(scene.subdirectory.c_str(), 0311), 0);
  ASSERT_EQ(::chmod(scene.conf.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(scene.dir.path().c_str(), 0755), 0);
  const test::Unprivileged unprivileged;
  const auto watch = PathWatch::create(scene.file.string());
  ASSERT_FALSE(watch);
  EXPECT_NE(watch.error().find("Permission denied"), std::string::npos) << watch.error();
}

}  // namespace
}  // namespace ostrel::files
