#include "http/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace ostrel::http
