// A watched file's loads: an unchanged file costs no load, every change is loaded by the next use, a
// failed load is tried again, a path without a watch loads at every use, and concurrent uses never get
// a load older than the last change made before they began.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_io.hpp"
#include "support/file_changes.hpp"
#include "support/scratch_dir.hpp"
#include "watched_file.hpp"

namespace ostrel {
namespace {

using test::ScratchDir;

// A file's text as the loaded value, counting the loads; a load fails while `failing` is set.
struct CountingFile {
  std::atomic<int> loads = 0;
  std::atomic<bool> failing = false;
  WatchedFile<std::string, std::string> file{[this](const std::string& path) -> tl::expected<std::shared_ptr<const std::string>, std::string> {
    ++loads;
    if (failing) return tl::unexpected(std::string("failing"));
    return file_io::read_whole_file(path).map([](std::string text) { return std::make_shared<const std::string>(std::move(text)); });
  }};

  std::string text(const std::filesystem::path& path) {
    const auto loaded = file.get(path.string());
    return loaded ? **loaded : "error: " + loaded.error();
  }
};

TEST(WatchedFile, AnUnchangedFileIsLoadedOnceAndShared) {
  const ScratchDir dir;
  const auto path = dir.write("users.json", "[1]");
  CountingFile counting;
  const auto first = counting.file.get(path.string());
  const auto second = counting.file.get(path.string());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(counting.text(path), "[1]");
  EXPECT_EQ(counting.loads, 1);
  EXPECT_TRUE(counting.file.watching());
}

TEST(WatchedFile, EveryChangeIsLoadedByTheNextUseOnly) {
  const ScratchDir dir;
  const auto path = dir.write("users.json", "[1]");
  CountingFile counting;
  struct Step {
    std::string name;
    std::function<void()> change;
    std::string text;
  };
  const std::vector<Step> steps{
      {"first use", [] {}, "[1]"},
      {"same length in place", [&] { test::rewrite_in_place_unseen(path, "[2]"); }, "[2]"},
      {"back to the old bytes", [&] { test::rewrite_in_place_unseen(path, "[1]"); }, "[1]"},
      {"renamed over", [&] { test::rename_over(path, "[3]"); }, "[3]"},
      {"removed", [&] { std::filesystem::remove(path); }, "error: No such file or directory (os error 2)"},
      {"back", [&] { dir.write("users.json", "[4]"); }, "[4]"},
      {"queue overflowed, then changed", [&] {
         test::overflow_inotify_queue(dir.path());
         test::rewrite_in_place_unseen(path, "[5]");
       }, "[5]"},
  };
  int loads = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(counting.text(path), step.text);
    EXPECT_EQ(counting.loads, ++loads);
    // Unchanged since: no load, except of a file that failed to load.
    EXPECT_EQ(counting.text(path), step.text);
    if (step.text.starts_with("error")) ++loads;
    EXPECT_EQ(counting.loads, loads);
  }
}

TEST(WatchedFile, AFailedLoadIsTriedAgainAtTheNextUse) {
  const ScratchDir dir;
  const auto path = dir.write("users.json", "[1]");
  CountingFile counting;
  counting.failing = true;
  EXPECT_EQ(counting.text(path), "error: failing");
  counting.failing = false;
  EXPECT_EQ(counting.text(path), "[1]");
  EXPECT_EQ(counting.loads, 2);
}

TEST(WatchedFile, WithoutAWatchEveryUseLoads) {
  const ScratchDir dir;
  const auto target = dir.write("real/users.json", "[1]");
  std::filesystem::create_symlink(target, dir / "users.json");
  CountingFile counting;
  EXPECT_EQ(counting.text(dir / "users.json"), "[1]");
  EXPECT_FALSE(counting.file.watching());
  test::rewrite_in_place_unseen(target, "[2]");
  EXPECT_EQ(counting.text(dir / "users.json"), "[2]");
  EXPECT_EQ(counting.text(dir / "users.json"), "[2]");
  EXPECT_EQ(counting.loads, 3);
}

TEST(WatchedFile, AnotherPathIsLoadedAnew) {
  const ScratchDir dir;
  const auto one = dir.write("one.json", "[1]");
  const auto two = dir.write("two.json", "[2]");
  CountingFile counting;
  EXPECT_EQ(counting.text(one), "[1]");
  EXPECT_EQ(counting.text(two), "[2]");
  EXPECT_EQ(counting.text(one), "[1]");
  EXPECT_EQ(counting.loads, 3);
}

// Readers beside a writer that replaces the file with version after version: each use answers one
// whole version, never one older than the last version in place before the use began.
TEST(WatchedFile, ConcurrentUsesSeeNoLoadOlderThanTheirStart) {
  const ScratchDir dir;
  const auto path = dir.write("version", "0");
  CountingFile counting;
  std::atomic<int> in_place = 0;
  std::atomic<bool> done = false;
  std::atomic<int> stale = 0;
  std::atomic<int> torn = 0;
  std::atomic<long> uses = 0;
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 6; ++reader) {
    readers.emplace_back([&] {
      while (!done) {
        const int before = in_place.load();
        const std::string text = counting.text(path);
        const auto digits = text.find_first_not_of("0123456789");
        if (text.empty() || digits != std::string::npos) {
          ++torn;
          continue;
        }
        if (std::stoi(text) < before) ++stale;
        ++uses;
      }
    });
  }
  for (int version = 1; version <= 300; ++version) {
    test::rename_over(path, std::to_string(version));
    in_place = version;
    if (version % 3 == 0) std::this_thread::yield();
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(uses, 0);
}

}  // namespace
}  // namespace ostrel
