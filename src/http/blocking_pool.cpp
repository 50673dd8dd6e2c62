#include "http/blocking_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::http {
namespace {

// A thread with nothing to do for this long ends. Threads are started when work finds none free, so
// an idle daemon holds no thread (nor its stack and heap) for work that may never come, and a burst's
// threads go once it is over; starting one again costs some tens of microseconds.
constexpr auto kIdleLinger = std::chrono::seconds(10);
struct Queued {
  UniqueFunction<void(bool)> work;
  std::shared_ptr<const ClientPresence> client;
};

// Work that leaves the pool unrun answers its refusal; work that throws ends only itself.
void refuse(std::vector<UniqueFunction<void(bool)>>& refused) {
  for (auto& work : refused) {
    try {
      work(false);
    } catch (...) {
      // The work answers its own failures.
    }
  }
}

}  // namespace

struct BlockingPool::Impl {
  // What the threads share; each holds it, so it outlives the pool until the last thread has ended.
  struct State {
    State(std::size_t threads, std::size_t limit) : thread_limit(threads), queue_limit(limit) {}

    void run() {
      std::unique_lock lock(mutex);
      for (;;) {
        ++idle;
        ready.wait_for(lock, kIdleLinger, [this] { return stopping || !queue.empty(); });
        --idle;
        if (queue.empty()) break;
        auto work = std::move(queue.front().work);
        queue.pop_front();
        lock.unlock();
        try {
          work(true);
        } catch (...) {
          // The work answers its own failures; what escapes it must not take the thread along.
        }
        work = nullptr;  // its captures are released on this thread, before it waits again
        lock.lock();
      }
      if (--threads == 0) ended.notify_all();
    }

    // Under the lock, with work just queued: a free thread takes it, or a new one. False when no thread
    // can run it: none could be started and none is there.
    bool find_thread() {
      if (queue.size() <= idle) return true;
      if (threads == thread_limit) return true;
      try {
        std::thread([self = self.lock()] { self->run(); }).detach();
        ++threads;
      } catch (const std::system_error&) {
        // Out of threads for now: the running ones take the work in turn.
        return threads > 0;
      }
      return true;
    }

    // Under the lock, the queue full: takes out the work of every client that has gone, asked all at
    // once (see gone_clients), so that none holds a place that work for a client still there needs.
    std::vector<UniqueFunction<void(bool)>> take_gone() {
      std::vector<const ClientPresence*> clients;
      clients.reserve(queue.size());
      for (const auto& queued : queue) clients.push_back(queued.client.get());
      const auto gone = gone_clients(clients);
      std::vector<UniqueFunction<void(bool)>> taken;
      auto kept = queue.begin();
      for (std::size_t i = 0; i < queue.size(); ++i) {
        auto& queued = queue[i];
        if (gone[i]) {
          taken.push_back(std::move(queued.work));
        } else {
          if (&*kept != &queued) *kept = std::move(queued);
          ++kept;
        }
      }
      queue.erase(kept, queue.end());
      return taken;
    }

    const std::size_t thread_limit;
    const std::size_t queue_limit;
    std::weak_ptr<State> self;
    std::mutex mutex;
    std::condition_variable ready;  // work queued, or stopping
    std::condition_variable ended;  // the last thread ended
    std::deque<Queued> queue;
    std::size_t threads = 0;  // running
    std::size_t idle = 0;     // of these, waiting for work
    bool stopping = false;
  };

  Impl(std::size_t threads, std::size_t queue_limit) : state(std::make_shared<State>(threads, queue_limit)) {
    state->self = state;
  }

  std::shared_ptr<State> state;
};

BlockingPool::BlockingPool(std::size_t threads, std::size_t queue_limit)
    : impl_(std::make_unique<Impl>(threads == 0 ? 1 : threads, queue_limit)) {}

BlockingPool::~BlockingPool() {
  auto& state = *impl_->state;
  std::unique_lock lock(state.mutex);
  state.stopping = true;
  state.ready.notify_all();
  state.ended.wait(lock, [&] { return state.threads == 0; });
}

void BlockingPool::post(UniqueFunction<void(bool admitted)> work, std::shared_ptr<const ClientPresence> client) {
  auto& state = *impl_->state;
  std::unique_lock lock(state.mutex);
  std::vector<UniqueFunction<void(bool)>> gone;
  if (state.queue.size() >= state.queue_limit) gone = state.take_gone();
  if (state.queue.size() < state.queue_limit) {
    state.queue.push_back({std::move(work), std::move(client)});
    if (state.find_thread()) {
      lock.unlock();
      state.ready.notify_one();
      refuse(gone);
      return;
    }
    work = std::move(state.queue.back().work);
    state.queue.pop_back();
  }
  lock.unlock();
  refuse(gone);
  work(false);
}

}  // namespace ostrel::http
