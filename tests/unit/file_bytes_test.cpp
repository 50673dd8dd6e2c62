// A file's bytes as read, and whether the file read still holds them: every change of its bytes or
// length says no, by whatever means (a write call, a shared mapping, a truncation), and only such a
// change; reading fails as a whole-file read fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_bytes.hpp"
#include "support/file_changes.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel {
namespace {

using test::ScratchDir;

// Longer than one piece read back, so that a change at its end is found past the first.
const std::string kLarge = std::string(40000, 'a') + "end";

struct Case {
  std::string name;
  std::string content;
  std::function<void(const std::filesystem::path&)> change;
  bool unchanged;
};

TEST(FileBytes, TellsWhetherTheFileReadStillHoldsItsBytes) {
  const std::vector<Case> cases{
      {"untouched", "[1]", [](const auto&) {}, true},
      {"rewritten with the same bytes", "[1]", [](const auto& path) { test::rewrite_in_place_unseen(path, "[1]"); }, true},
      {"same length in place", "[1]", [](const auto& path) { test::rewrite_in_place_unseen(path, "[2]"); }, false},
      {"grown", "[1]", [](const auto& path) { test::rewrite_in_place_unseen(path, "[1] "); }, false},
      {"shrunk", "[1]", [](const auto& path) { std::filesystem::resize_file(path, 2); }, false},
      {"emptied", "[1]", [](const auto& path) { std::filesystem::resize_file(path, 0); }, false},
      {"written through a shared mapping", "[1]",
       [](const auto& path) { test::SharedMapping(path).write("[2]", test::SharedMapping::Flush::No); }, false},
      // The descriptor read: what the path leads to now is for the caller to tell.
      {"renamed over", "[1]", [](const auto& path) { test::rename_over(path, "[2]"); }, true},
      {"large, untouched", kLarge, [](const auto&) {}, true},
      {"large, its last byte changed", kLarge,
       [](const auto& path) { test::rewrite_in_place_unseen(path, kLarge.substr(0, kLarge.size() - 1) + "x"); }, false},
      {"large, grown by a byte", kLarge, [](const auto& path) { test::rewrite_in_place_unseen(path, kLarge + "x"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir dir;
    const auto path = dir.write("file", c.content);
    const auto bytes = FileBytes::read(path.string(), 1 << 20);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ((*bytes)->bytes(), c.content);
    c.change(path);
    EXPECT_EQ((*bytes)->unchanged(), c.unchanged);
  }
}

TEST(FileBytes, ReadingFailsAsAWholeFileReadFails) {
  const ScratchDir dir;
  const auto large = dir.write("large", "12345");
  std::filesystem::create_directory(dir / "directory");
  struct Failure {
    std::filesystem::path path;
    std::string error;
  };
  for (const auto& [path, error] : std::vector<Failure>{{dir / "missing", "No such file or directory (os error 2)"},
                                                        {dir / "directory", "Is a directory (os error 21)"},
                                                        {large, "larger than 4 bytes"}}) {
    SCOPED_TRACE(path);
    const auto bytes = FileBytes::read(path.string(), 4);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), error);
  }
}

}  // namespace
}  // namespace ostrel
