#include "inline_blocking_pool.hpp"

#include <deque>
#include <memory>
#include <utility>

#include "http/blocking_pool.hpp"

namespace ostrel::http {
namespace {

// Every pool's work in one queue, in the order it was posted.
struct Queued {
  std::deque<UniqueFunction<void(bool)>> work;
};

Queued& queued() {
  static Queued instance;
  return instance;
}

}  // namespace

struct BlockingPool::Impl {
  explicit Impl(std::size_t limit) : queue_limit(limit) {}
  std::size_t queue_limit;
  std::size_t queued = 0;  // of this pool
};

BlockingPool::BlockingPool(std::size_t /*threads*/, std::size_t queue_limit) : impl_(std::make_unique<Impl>(queue_limit)) {}

BlockingPool::~BlockingPool() = default;

// A client's going is not looked at: the fuzz target's clients stay till the end.
void BlockingPool::post(UniqueFunction<void(bool admitted)> work, std::shared_ptr<const ClientPresence> /*client*/) {
  if (impl_->queued >= impl_->queue_limit) {
    work(false);
    return;
  }
  ++impl_->queued;
  queued().work.push_back([impl = impl_.get(), work = std::move(work)](bool admitted) mutable {
    --impl->queued;
    work(admitted);
  });
}

bool run_queued_work() {
  auto& work = queued().work;
  if (work.empty()) return false;
  while (!work.empty()) {
    auto next = std::move(work.front());
    work.pop_front();
    try {
      next(true);
    } catch (...) {
      // As on the real pool: the work answers its own failures.
    }
  }
  return true;
}

}  // namespace ostrel::http
