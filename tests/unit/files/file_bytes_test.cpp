// A file's bytes as read, and whether the file read still holds them: every change of its bytes or
// length says no, by whatever means (a write call, a shared mapping, a truncation), and only such a
// change; reading fails as a whole-file read fails, and leaves no copy of the bytes behind.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_bytes.hpp"
#include "support/file_changes.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::files {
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

// A stack for one thread, mapped here and kept past the thread's end, so that what the thread left on it
// can be looked at.
class KeptStack {
 public:
  static constexpr std::size_t kSize = 1 << 20;

  KeptStack() : memory_(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~KeptStack() {
    if (memory_ != MAP_FAILED) ::munmap(memory_, kSize);
  }
  KeptStack(const KeptStack&) = delete;
  KeptStack& operator=(const KeptStack&) = delete;

  // Runs `call` to its end on a thread on this stack.
  void run(const std::function<void()>& call) {
    ASSERT_NE(memory_, MAP_FAILED);
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_attr_init(&attributes), 0);
    ASSERT_EQ(::pthread_attr_setstack(&attributes, memory_, kSize), 0);
    pthread_t thread;
    const auto started = ::pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
          (*static_cast<const std::function<void()>*>(argument))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&call));
    ::pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    ASSERT_EQ(::pthread_join(thread, nullptr), 0);
  }

  // Whether `bytes` lie anywhere on it. Read past the sanitizer, which may still mark the frames of
  // the thread that ended.
  __attribute__((no_sanitize("address"))) [[nodiscard]] bool holds(std::string_view bytes) const {
    const auto* const memory = static_cast<const char*>(memory_);
    for (std::size_t at = 0; at + bytes.size() <= kSize; ++at) {
      std::size_t same = 0;
      while (same < bytes.size() && memory[at + same] == bytes[same]) ++same;
      if (same == bytes.size()) return true;
    }
    return false;
  }

 private:
  void* memory_;
};

// A key or the password hashes, read and read back to compare: nothing of them stays on the stack of
// the thread that did it once it let them go.
TEST(FileBytes, LeavesNoCopyOnTheStackOfTheThreadThatRead) {
  const ScratchDir dir;
  const std::string secret = "secret:7f3c9a1e5b2d8046c1e9f7a3b5d2c8e0";
  const auto path = dir.write("token.key", secret);
  KeptStack stack;
  stack.run([path = path.string()] {
    const auto bytes = FileBytes::read(path, 4096);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_TRUE((*bytes)->unchanged());
  });
  EXPECT_FALSE(stack.holds(secret));
}

}  // namespace
}  // namespace ostrel::files
