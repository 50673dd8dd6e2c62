#include "http/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::http {

struct BlockingPool::Impl {
  explicit Impl(std::size_t limit) : queue_limit(limit) {}

  void run() {
    for (;;) {
      std::function<void(bool)> work;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        work = std::move(queue.front());
        queue.pop_front();
      }
      try {
        work(true);
      } catch (...) {
        // The work answers its own failures; what escapes it must not take the thread along.
      }
    }
  }

  const std::size_t queue_limit;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void(bool)>> queue;
  bool stopping = false;
  std::vector<std::jthread> threads;  // last: joined before the rest goes
};

BlockingPool::BlockingPool(std::size_t threads, std::size_t queue_limit)
    : impl_(std::make_unique<Impl>(queue_limit)) {
  impl_->threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([impl = impl_.get()] { impl->run(); });
}

BlockingPool::~BlockingPool() {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->ready.notify_all();
  impl_->threads.clear();
}

void BlockingPool::post(std::function<void(bool admitted)> work) {
  {
    std::unique_lock lock(impl_->mutex);
    if (impl_->queue.size() >= impl_->queue_limit) {
      lock.unlock();
      work(false);
      return;
    }
    impl_->queue.push_back(std::move(work));
  }
  impl_->ready.notify_one();
}

}  // namespace ostrel::http
