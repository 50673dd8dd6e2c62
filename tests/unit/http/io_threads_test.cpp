#include "http/io_threads.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace ostrel::http {
namespace {

using namespace std::chrono_literals;

// Where a piece of work ran.
struct RanOn {
  pid_t thread = 0;
  bool io_thread = false;
};

// Io threads running until the end of the test; the first one's io_context is kept running too.
class RunningIoThreads {
 public:
  explicit RunningIoThreads(unsigned count) : threads_(count) {}
  ~RunningIoThreads() {
    work_.reset();
    threads_.context(0).stop();
  }
  RunningIoThreads(const RunningIoThreads&) = delete;
  RunningIoThreads& operator=(const RunningIoThreads&) = delete;

  IoThreads& threads() { return threads_; }

  // Runs `work` on the io_context of thread `index`; the future is ready once it ran.
  template <typename Work>
  std::future<void> post(std::size_t index, Work work) {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    boost::asio::post(threads_.context(index), [work = std::move(work), ran]() mutable {
      work();
      ran->set_value();
    });
    return done;
  }

  // Where work posted to thread `index` runs; fails the test rather than waits without end.
  RanOn where(std::size_t index) {
    auto ran_on = std::make_shared<RanOn>();
    auto ran = post(index, [ran_on] { *ran_on = {::gettid(), on_io_thread()}; });
    EXPECT_EQ(ran.wait_for(10s), std::future_status::ready) << "nothing served the io_context of thread " << index;
    return *ran_on;
  }

 private:
  IoThreads threads_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{threads_.context(0).get_executor()};
  std::jthread runner_{[this] { ASSERT_TRUE(threads_.run()); }};
};

// Holds io thread `index` from inside its io_context until released.
class Hold {
 public:
  Hold(RunningIoThreads& running, std::size_t index) {
    std::promise<void> holding;
    auto held = holding.get_future();
    done_ = running.post(index, [&holding, released = release_.get_future()] {
      const HeldIoThread hold;
      holding.set_value();
      released.wait();
    });
    held.wait();
  }
  ~Hold() {
    release_.set_value();
    done_.wait();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  std::promise<void> release_;
  std::future<void> done_;
};

// Each io_context is served by an io thread of its own, and stays served without work of its own.
TEST(IoThreads, RunEachIoContextOnAThreadOfItsOwn) {
  RunningIoThreads running(3);
  std::set<pid_t> threads;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t index = 0; index < running.threads().size(); ++index) {
      const auto ran_on = running.where(index);
      EXPECT_TRUE(ran_on.io_thread) << index;
      threads.insert(ran_on.thread);
    }
  }
  EXPECT_EQ(threads.size(), 3U);
  EXPECT_EQ(threads.count(::gettid()), 0U);
}

// New connections go to the threads in turn, each once in a round.
TEST(IoThreads, HandOutTheThreadsInTurn) {
  IoThreads threads(3);
  std::vector<const boost::asio::io_context*> handed;
  for (int i = 0; i < 6; ++i) handed.push_back(&threads.next());
  const std::set<const boost::asio::io_context*> first_round(handed.begin(), handed.begin() + 3);
  EXPECT_EQ(first_round, (std::set<const boost::asio::io_context*>{&threads.context(0), &threads.context(1),
                                                                     &threads.context(2)}));
  EXPECT_EQ(std::vector(handed.begin() + 3, handed.end()), std::vector(handed.begin(), handed.begin() + 3));
}

// While an io thread is held, a stand-in serves its io_context; the stand-in is no io thread of its own,
// so work it runs is not offered the thread. The other threads serve their own io_contexts meanwhile.
TEST(IoThreads, AHeldThreadGetsAStandInForItsOwnIoContext) {
  for (const unsigned count : {1U, 2U}) {
    SCOPED_TRACE(count);
    RunningIoThreads running(count);
    std::vector<RanOn> before;
    for (std::size_t index = 0; index < count; ++index) before.push_back(running.where(index));
    const auto held_index = count - 1;
    {
      const Hold held(running, held_index);
      const auto stand_in = running.where(held_index);
      EXPECT_FALSE(stand_in.io_thread);
      EXPECT_NE(stand_in.thread, before[held_index].thread);
      for (std::size_t index = 0; index < held_index; ++index) {
        const auto ran_on = running.where(index);
        EXPECT_TRUE(ran_on.io_thread) << index;
        EXPECT_EQ(ran_on.thread, before[index].thread) << index;
      }
    }
    // Back from its hold, the thread serves its io_context again; its stand-in leaves within a tick.
    bool back = false;
    for (int tries = 0; tries < 10000 && !back; ++tries) {
      back = running.where(held_index).io_thread;
      if (!back) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(back);
  }
}

// run() lasts as long as the first io_context runs, whatever the others do.
TEST(IoThreads, RunEndsWhenTheFirstIoContextStops) {
  IoThreads threads(2);
  boost::asio::post(threads.context(0), [&threads] { threads.context(0).stop(); });
  std::promise<bool> ran;
  auto ended = ran.get_future();
  std::jthread runner([&] { ran.set_value(threads.run().has_value()); });
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
}

// Holding is a no-op on a thread that is not an io thread.
TEST(HeldIoThread, DoesNothingElsewhere) {
  EXPECT_FALSE(on_io_thread());
  const HeldIoThread held;
  EXPECT_FALSE(on_io_thread());
}

}  // namespace
}  // namespace ostrel::http
