// A scratch directory's removal changes nothing outside it, whatever links the test left in it, and
// still removes what a test left without permissions.
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// What lies outside: a file and a directory with a file in it, none of them with every owner permission.
struct Outside {
  // Initialised first, since the paths below are created inside it.
  ScratchDir dir;
  fs::path file = dir.write("file", "outside");
  fs::path directory = file.parent_path() / "directory";
  fs::path kept = dir.write("directory/kept", "kept");
  Outside() {
    // The permissions are taken away after the files exist, as a directory with mode 0550 would
    // refuse an ordinary user new entries.
    fs::permissions(file, fs::perms(0440));
    fs::permissions(kept, fs::perms(0400));
    fs::permissions(directory, fs::perms(0550));
  }
};

struct Case {
  std::string name;
  std::function<void(const ScratchDir& scratch, const Outside& outside)> leave;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Uses lstat so that a link is judged by itself. The mask keeps the permission and special bits
// without the file type; a missing path gives 0, which none of the expected modes equals.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ScratchDirRemoval : public ::testing::TestWithParam<Case> {};

TEST_P(ScratchDirRemoval, ChangesNothingOutside) {
  const Outside outside;
  // Held in an optional so that reset() runs the destructor in mid-test, while outside is still
  // alive to be inspected.
  std::optional<ScratchDir> scratch(std::in_place);
  // Copied now, because the path is needed after the object is gone.
  const fs::path removed = scratch->path();
  GetParam().leave(*scratch, outside);
  scratch.reset();

  EXPECT_FALSE(fs::exists(fs::symlink_status(removed)));
  EXPECT_EQ(mode_of(outside.file), 0440u);
  EXPECT_EQ(mode_of(outside.directory), 0550u);
  EXPECT_EQ(mode_of(outside.kept), 0400u);
  EXPECT_EQ(read_file(outside.kept), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    ScratchDir, ScratchDirRemoval,
    ::testing::Values(
        Case{"ASymbolicLinkToAFile",
             [](const ScratchDir& s, const Outside& o) { fs::create_symlink(o.file, s / "link"); }},
        Case{"ASymbolicLinkToADirectory",
             [](const ScratchDir& s, const Outside& o) { fs::create_directory_symlink(o.directory, s / "link"); }},
        Case{"ASymbolicLinkInADirectoryLeftReadOnly",
             [](const ScratchDir& s, const Outside& o) {
               fs::create_directory(s / "sub");
               fs::create_symlink(o.file, s / "sub/link");
               // Removing the link needs write permission on sub, so the cleanup must restore it
               // there; a mode change that followed the link would show on the outside file.
               fs::permissions(s / "sub", fs::perms(0500));
             }},
        Case{"AHardLinkToAFile", [](const ScratchDir& s, const Outside& o) { fs::create_hard_link(o.file, s / "link"); }},
        Case{"ADirectoryWithoutAnyPermission",
             [](const ScratchDir& s, const Outside&) {
               s.write("sub/deeper/file", "");
               // The inner directory goes first: once sub has no permissions, an ordinary user can
               // no longer reach sub/deeper.
               fs::permissions(s / "sub/deeper", fs::perms::none);
               fs::permissions(s / "sub", fs::perms::none);
             }},
        Case{"ItsOwnDirectoryLeftReadOnly",
             [](const ScratchDir& s, const Outside& o) {
               fs::create_symlink(o.file, s / "link");
               // Here the top directory itself lacks write permission, so restoring the
               // subdirectories alone would not be enough.
               fs::permissions(s.path(), fs::perms(0500));
             }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::test
