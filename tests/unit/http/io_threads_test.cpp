#include "http/io_threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace ostrel::http {
namespace {

using namespace std::chrono_literals;

// An io_context served by one io thread, the fewest a server has, until the end of the test.
class OneIoThread : public ::testing::Test {
 protected:
  void TearDown() override {
    work_.reset();
    io_.stop();
  }

  template <typename Work>
  void post(Work work) {
    boost::asio::post(io_, std::move(work));
  }

  boost::asio::io_context io_{2};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::jthread runner_{[this] {
    IoThreads threads(io_, 1);
    ASSERT_TRUE(threads.run());
  }};
};

// While the one io thread is held, a stand-in serves the io_context; the stand-in is no io thread of
// its own, so work it runs is not offered the thread.
TEST_F(OneIoThread, AHeldThreadGetsAStandInThatIsNoIoThread) {
  std::promise<void> release;
  std::promise<bool> held_on_io_thread;
  post([&, released = release.get_future()] {
    held_on_io_thread.set_value(on_io_thread());
    const HeldIoThread held;
    released.wait();
  });
  ASSERT_TRUE(held_on_io_thread.get_future().get());

  std::promise<bool> other_on_io_thread;
  auto other = other_on_io_thread.get_future();
  post([&] { other_on_io_thread.set_value(on_io_thread()); });
  ASSERT_EQ(other.wait_for(5s), std::future_status::ready) << "no stand-in served while the io thread was held";
  EXPECT_FALSE(other.get());
  release.set_value();
}

// Holding is a no-op on a thread that is not an io thread.
TEST(HeldIoThread, DoesNothingElsewhere) {
  EXPECT_FALSE(on_io_thread());
  const HeldIoThread held;
  EXPECT_FALSE(on_io_thread());
}

}  // namespace
}  // namespace ostrel::http
