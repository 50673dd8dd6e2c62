#include "http/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "unit/http/fixed_presence.hpp"

namespace ostrel::http {
namespace {

// With its one thread held and its queue full, the pool refuses at once, on the caller's thread; the
// work it took all runs, and work that throws does not take the thread along.
TEST(BlockingPool, RefusesWorkBeyondItsQueueAndRunsTheRest) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> ran = 0;
  {
    BlockingPool pool(1, 2);
    pool.post([&, released](bool admitted) {
      ASSERT_TRUE(admitted);
      started.set_value();
      released.wait();
      ++ran;
    });
    started.get_future().wait();
    pool.post([](bool) { throw std::runtime_error("thrown by the work"); });
    pool.post([&](bool admitted) {
      if (admitted) ++ran;
    });
    const auto caller = std::this_thread::get_id();
    std::thread::id refused_on;
    bool refused = false;
    pool.post([&](bool admitted) {
      refused = !admitted;
      refused_on = std::this_thread::get_id();
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(refused_on, caller);
    release.set_value();
  }
  EXPECT_EQ(ran, 2);
}

// A full queue lets the work of clients that have gone go (refused, on the caller's thread) before it
// refuses: work for a client still there then takes a freed place.
TEST(BlockingPool, AFullQueueLetsTheWorkOfGoneClientsGoFirst) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  std::vector<std::string> outcomes;
  std::mutex outcomes_lock;
  const auto record = [&](std::string outcome) {
    const std::lock_guard lock(outcomes_lock);
    outcomes.push_back(std::move(outcome));
  };
  {
    BlockingPool pool(1, 2);
    pool.post([&, released](bool) {
      started.set_value();
      released.wait();
    });
    started.get_future().wait();
    pool.post([&](bool admitted) { record(admitted ? "there ran" : "there refused"); },
              std::make_shared<FixedPresence>(false));
    pool.post([&](bool admitted) { record(admitted ? "gone ran" : "gone refused"); }, std::make_shared<FixedPresence>(true));
    pool.post([&](bool admitted) { record(admitted ? "late ran" : "late refused"); }, std::make_shared<FixedPresence>(false));
    EXPECT_EQ(outcomes, std::vector<std::string>{"gone refused"});
    release.set_value();
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"gone refused", "there ran", "late ran"}));
}

// However many clients still there the queue holds before them, a full queue finds every gone one:
// work for a client still there takes each of their places, none refused.
TEST(BlockingPool, AFullQueueFindsEveryGoneClient) {
  constexpr std::size_t kQueue = 64;
  constexpr std::size_t kGone = 16;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  std::atomic<std::size_t> refused_there = 0;
  std::atomic<std::size_t> gone_refused = 0;
  {
    BlockingPool pool(1, kQueue);
    pool.post([&, released](bool) {
      started.set_value();
      released.wait();
    });
    started.get_future().wait();
    const auto there = [&](bool admitted) {
      if (!admitted) ++refused_there;
    };
    for (std::size_t i = 0; i < kQueue - kGone; ++i) pool.post(there, std::make_shared<FixedPresence>(false));
    for (std::size_t i = 0; i < kGone; ++i) {
      pool.post([&](bool admitted) { gone_refused += admitted ? 0 : 1; }, std::make_shared<FixedPresence>(true));
    }
    for (std::size_t i = 0; i < kGone; ++i) pool.post(there, std::make_shared<FixedPresence>(false));
    EXPECT_EQ(gone_refused, kGone);
    EXPECT_EQ(refused_there, 0u);
    pool.post(there, std::make_shared<FixedPresence>(false));
    EXPECT_EQ(refused_there, 1u);
    release.set_value();
  }
}

std::size_t threads_of_this_process() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

// Threads are started as work comes, up to the pool's count, all of them at work at once when the
// work waits: an idle pool holds none.
TEST(BlockingPool, StartsItsThreadsAsWorkComes) {
  constexpr std::size_t kThreads = 6;
  const auto before = threads_of_this_process();
  BlockingPool pool(kThreads, 16);
  EXPECT_EQ(threads_of_this_process(), before);

  std::latch all_started(kThreads);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::mutex mutex;
  std::set<std::thread::id> ran_on;
  for (std::size_t i = 0; i < kThreads; ++i) {
    pool.post([&, released](bool admitted) {
      ASSERT_TRUE(admitted);
      {
        const std::lock_guard lock(mutex);
        ran_on.insert(std::this_thread::get_id());
      }
      all_started.count_down();
      released.wait();
    });
  }
  all_started.wait();  // never returns should the pool start fewer threads than the work needs
  EXPECT_EQ(ran_on.size(), kThreads);
  EXPECT_EQ(threads_of_this_process(), before + kThreads);
  release.set_value();
}

}  // namespace
}  // namespace ostrel::http
