// A watched file's loads: an unchanged file costs no load, every change is loaded by the next use, a
// failed load is tried again, a path without a watch loads at every use, and concurrent uses never get
// a load older than the last change made before they began, whichever thread loaded it; a load handed
// out lives as long as it is held, and an instance that is gone keeps none.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/file_bytes.hpp"
#include "files/file_io.hpp"
#include "support/coarse_time_dir.hpp"
#include "support/file_changes.hpp"
#include "support/private_mounts.hpp"
#include "support/scratch_dir.hpp"
#include "files/watched_file.hpp"

namespace ostrel::files {
namespace {

using test::ScratchDir;
using Clock = WatchedFile<std::string, std::string>::Clock;

// A file's text after `label` as the loaded value, counting the loads; a load fails while `failing` is set.
struct CountingFile {
  std::string label;
  std::atomic<int> loads = 0;
  std::atomic<bool> failing = false;
  WatchedFile<std::string, std::string> file{[this](const std::string& path) -> tl::expected<std::shared_ptr<const std::string>, std::string> {
    ++loads;
    if (failing) return tl::unexpected(std::string("failing"));
    return file_io::read_whole_file(path).map([this](std::string text) { return std::make_shared<const std::string>(label + text); });
  }};

  // For input received at `received`: by default, input that sees the file as it is.
  std::string text(const std::filesystem::path& path, Clock::time_point received = Clock::time_point::max()) {
    const auto loaded = file.get(path.string(), received);
    return loaded ? **loaded : "error: " + loaded.error();
  }
};

// The file's bytes as the loaded value, read back at each check (see FileBytes), counting the loads.
struct ComparingFile {
  std::atomic<int> loads = 0;
  WatchedFile<FileBytes, std::string> file{[this](const std::string& path) {
                                             ++loads;
                                             return FileBytes::read(path, 1 << 20);
                                           },
                                           [](const FileBytes& bytes) { return bytes.unchanged(); }};

  std::string text(const std::filesystem::path& path) {
    const auto loaded = file.get(path.string());
    return loaded ? (*loaded)->bytes() : "error: " + loaded.error();
  }
};

// A thread that runs one call at a time, each to its end before `run` returns, and lives between them.
class Worker {
 public:
  Worker() : thread_([this] { serve(); }) {}
  ~Worker() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  std::string run(const std::function<std::string()>& call) {
    std::unique_lock lock(mutex_);
    call_ = &call;
    wake_.notify_all();
    wake_.wait(lock, [this] { return result_.has_value(); });
    return *std::exchange(result_, std::nullopt);
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || call_ != nullptr; });
      if (stopping_) return;
      const auto* const call = std::exchange(call_, nullptr);
      lock.unlock();
      auto result = (*call)();
      lock.lock();
      result_ = std::move(result);
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<std::string()>* call_ = nullptr;
  std::optional<std::string> result_;
  bool stopping_ = false;
  std::thread thread_;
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

// Until the clock's tick has passed the file's last change, a change may leave its stamp as it was.
void wait_until_settled(const std::filesystem::path& path) {
  for (;;) {
    timespec tick{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME_COARSE, &tick), 0);
    if (test::change_time_ns(path) < static_cast<long long>(tick.tv_sec) * 1'000'000'000 + tick.tv_nsec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Changes that queue no file event are told by the file's stamp.
TEST(WatchedFile, AWriteThroughASharedMappingIsLoadedByTheNextUse) {
  const ScratchDir dir;
  const auto path = dir.write("users.json", "[1]");
  test::SharedMapping mapping(path);
  wait_until_settled(path);
  CountingFile counting;
  EXPECT_EQ(counting.text(path), "[1]");
  mapping.write("[2]");
  EXPECT_EQ(counting.text(path), "[2]");
  EXPECT_EQ(counting.text(path), "[2]");
  EXPECT_EQ(counting.loads, 2);
}

// A file system that keeps times to the second: a rewrite of the same length within the second of the
// change before leaves the file's stamp as it was, and only the watch's event tells it. Rewrites are
// made until a few fell within one second (their change time the same).
TEST(WatchedFile, ARewriteWithinTheSecondIsLoadedOnACoarseTimeFileSystem) {
  if (!test::in_private_mount_namespace()) return;
  const test::CoarseTimeDir coarse;
  const auto path = coarse.path() / "users.json";
  std::ofstream(path) << "[0]";
  CountingFile counting;
  constexpr int kTrials = 40;
  constexpr int kWanted = 3;
  int within = 0;
  for (int trial = 0; trial < kTrials && within < kWanted; ++trial) {
    SCOPED_TRACE(trial);
    test::rewrite_in_place_unseen(path, "[a]");
    const auto changed = test::change_time_ns(path);
    ASSERT_EQ(counting.text(path), "[a]");
    test::rewrite_in_place_unseen(path, "[b]");
    if (test::change_time_ns(path) != changed) continue;
    ++within;
    EXPECT_EQ(counting.text(path), "[b]");
  }
  EXPECT_GT(within, 0) << "no rewrite fell within the second of the one before";
}

// A shared mapping kept open moves the file's times at its first write to a page only: later writes to
// it, unflushed, change the bytes with no stamp change and no file event. The bytes read back tell.
TEST(WatchedFile, EveryWriteThroughAKeptSharedMappingIsLoadedByTheNextUse) {
  const ScratchDir dir;
  const auto path = dir.write("users.json", "[1]");
  test::SharedMapping mapping(path);
  ComparingFile comparing;
  EXPECT_EQ(comparing.text(path), "[1]");
  for (const auto* text : {"[2]", "[3]", "[1]"}) {
    SCOPED_TRACE(text);
    mapping.write(text, test::SharedMapping::Flush::No);
    EXPECT_EQ(comparing.text(path), text);
    EXPECT_EQ(comparing.text(path), text);
  }
  EXPECT_EQ(comparing.loads, 4);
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

// Input received before the thread's last check was sent before any change that check did not see:
// what the check found answers for it, with no other check. Input received later sees the change.
TEST(WatchedFile, InputReceivedBeforeTheThreadsLastCheckGetsWhatItFound) {
  const ScratchDir dir;
  const auto path = dir.write("users.json", "[1]");
  CountingFile counting;
  const auto early = Clock::now();
  EXPECT_EQ(counting.text(path, early), "[1]");
  EXPECT_EQ(counting.text(path, early), "[1]");
  test::rewrite_in_place_unseen(path, "[2]");
  EXPECT_EQ(counting.text(path, early), "[1]");
  EXPECT_EQ(counting.loads, 1);
  EXPECT_EQ(counting.text(path, Clock::now()), "[2]");
  EXPECT_EQ(counting.text(path), "[2]");
  EXPECT_EQ(counting.loads, 2);
}

// A load published since the thread's last check, by a use on another thread (a writer reading its
// file back, say), is looked for again: the thread's earlier findings no longer answer.
TEST(WatchedFile, ALoadPublishedSinceTheThreadsLastCheckEndsItsAnswers) {
  const ScratchDir dir;
  const auto path = dir.write("users.json", "[1]");
  CountingFile counting;
  Worker other;
  const auto early = Clock::now();
  EXPECT_EQ(counting.text(path, early), "[1]");
  EXPECT_EQ(counting.text(path, early), "[1]");
  test::rewrite_in_place_unseen(path, "[2]");
  EXPECT_EQ(other.run([&] { return counting.text(path); }), "[2]");
  EXPECT_EQ(counting.text(path, early), "[2]");
  EXPECT_EQ(counting.loads, 2);
}

// The thread that uses the file second after a change finds its queue already drained by the first:
// it must still see the change, whichever of the two came first.
TEST(WatchedFile, ThreadsTakingTurnsEachSeeEveryChangeAtTheirNextUse) {
  const ScratchDir dir;
  const auto path = dir.write("users.json", "[0]");
  CountingFile counting;
  std::vector<Worker> workers(2);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const auto text = "[" + std::to_string(round) + "]";
    if (round % 2 == 0) {
      test::rewrite_in_place_unseen(path, text);
    } else {
      test::rename_over(path, text);
    }
    for (int turn = 0; turn < 2; ++turn) {
      auto& worker = workers[(round + turn) % 2];
      EXPECT_EQ(worker.run([&] { return counting.text(path); }), text);
      EXPECT_EQ(worker.run([&] { return counting.text(path); }), text);
    }
  }
  EXPECT_EQ(counting.loads, 8);
}

// More instances than a thread keeps apart at once, some on one file, used in turn on one thread, with
// changes between.
TEST(WatchedFile, InstancesUsedOnOneThreadEachAnswerTheirOwnLoads) {
  const ScratchDir dir;
  constexpr int kInstances = 7;
  constexpr int kFiles = 3;
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(dir.write(std::to_string(i), "0"));
  std::vector<std::unique_ptr<CountingFile>> instances;
  for (int i = 0; i < kInstances; ++i) {
    instances.push_back(std::make_unique<CountingFile>());
    instances.back()->label = std::to_string(i) + ":";
  }
  for (int round = 0; round < 3; ++round) {
    test::rewrite_in_place_unseen(paths[round % kFiles], std::to_string(round));
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < kInstances; ++i) {
        const auto file = i % kFiles;
        const auto version = round >= file ? file : 0;
        EXPECT_EQ(instances[i]->text(paths[file]), std::to_string(i) + ":" + std::to_string(version));
      }
    }
  }
}

// Held past the file's next version, the instance's end and the end of the thread that took it.
TEST(WatchedFile, AHandedOutLoadLivesAsLongAsItIsHeld) {
  const ScratchDir dir;
  const auto path = dir.write("users.json", "[1]");
  std::shared_ptr<const std::string> held;
  {
    CountingFile counting;
    std::thread([&] {
      EXPECT_EQ(counting.text(path), "[1]");
      held = *counting.file.get(path.string());
    }).join();
    test::rename_over(path, "[2]");
    // The second use leaves what this thread kept of the first version.
    EXPECT_EQ(counting.text(path), "[2]");
    EXPECT_EQ(counting.text(path), "[2]");
  }
  EXPECT_EQ(*held, "[1]");
}

// What a thread keeps of a gone instance (its load, its watch's descriptor) goes at its next use of
// another one.
TEST(WatchedFile, AGoneInstanceKeepsNoLoadOnceItsThreadUsesAnother) {
  const ScratchDir dir;
  const auto path = dir.write("users.json", "[1]");
  std::weak_ptr<const std::string> kept;
  auto gone = std::make_unique<CountingFile>();
  EXPECT_EQ(gone->text(path), "[1]");
  kept = *gone->file.get(path.string());
  gone.reset();
  CountingFile other;
  EXPECT_EQ(other.text(path), "[1]");
  EXPECT_TRUE(kept.expired());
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
}  // namespace ostrel::files
