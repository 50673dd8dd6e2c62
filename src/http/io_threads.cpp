#include "http/io_threads.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "files/file_io.hpp"
#include "os_error.hpp"

namespace ostrel::http {
namespace {

// How often the watch looks at held threads while any is at work: a thread held through a whole tick,
// asleep, gets a stand-in, so a connection waits for held work two ticks at most. Looking costs one
// wake-up a tick (measured: a few percent of a processor at 1 ms under full load), and none while no
// thread has been held for a tick.
constexpr auto kTick = std::chrono::milliseconds(2);
// A stand-in serves at least this long before it looks whether it is still wanted.
constexpr auto kStandInTurn = std::chrono::milliseconds(10);
// An io_context is run by its thread and, while that is held, by its stand-in. Told of one runner only,
// Asio would wake neither for work the other leaves behind: back from its hold, the thread could sleep
// on an empty queue while the reactor waits for no one.
constexpr int kRunnersPerContext = 2;

}  // namespace

struct IoThreadState {
  explicit IoThreadState(IoThreads::Impl& impl) : owner(impl) {}

  IoThreads::Impl& owner;
  boost::asio::io_context io{kRunnersPerContext};
  std::atomic<pid_t> tid{0};
  // Odd while held. Written by its thread only; each hold makes it new, so the watch tells a thread
  // held throughout a tick from one held twice within it.
  std::atomic<std::uint64_t> holds{0};
  std::uint64_t seen = 0;  // by the watch, at the last tick
  // Whether its stand-in serves its io_context; written by the watch under the mutex.
  std::atomic<bool> lent{false};
};

namespace {
thread_local IoThreadState* this_io_thread = nullptr;
}  // namespace

struct IoThreads::Impl {
  explicit Impl(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(*this);
  }

  void serve(IoThreadState& thread) {
    thread.tid.store(::gettid(), std::memory_order_relaxed);
    this_io_thread = &thread;
    for (;;) {
      try {
        thread.io.run();
        break;
      } catch (const std::exception&) {
      }
    }
    this_io_thread = nullptr;
  }

  // While wanted, serves the io_context of a held thread in its place.
  void stand_in(IoThreadState& thread) {
    const auto wanted = [&thread] { return thread.lent.load(std::memory_order_relaxed) && !thread.io.stopped(); };
    std::unique_lock lock(mutex);
    for (;;) {
      lend.wait(lock, [&] { return stopping || wanted(); });
      if (stopping) return;
      lock.unlock();
      while (wanted()) {
        try {
          thread.io.run_one_for(kStandInTurn);
        } catch (const std::exception&) {
        }
      }
      lock.lock();
    }
  }

  void watch() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (quiet_since_last_tick()) {
        sleep_until_held(lock);
        continue;
      }
      looked.wait_for(lock, kTick, [&] { return stopping; });
      bool changed = false;
      for (auto& thread : threads) {
        const auto holds = thread.holds.load(std::memory_order_seq_cst);
        const bool held_through = holds % 2 == 1 && holds == thread.seen && waits(thread);
        thread.seen = holds;
        if (held_through != thread.lent.load(std::memory_order_relaxed)) {
          thread.lent.store(held_through, std::memory_order_relaxed);
          changed = true;
        }
      }
      if (changed) lend.notify_all();
    }
  }

  // Whether a held thread sleeps (on a lock, a read): one that is only waiting for a processor needs
  // no stand-in, which would wait for the same processors.
  static bool waits(const IoThreadState& thread) {
    const auto path = fmt::format("/proc/self/task/{}/stat", thread.tid.load(std::memory_order_relaxed));
    const auto stat = files::file_io::read_whole_file(path);
    if (!stat) return true;
    // "tid (name) S ...": the name may hold anything but ends at the last ')'.
    const auto close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'R';
  }

  // No thread held now, and none taken since the last tick.
  [[nodiscard]] bool quiet_since_last_tick() const {
    for (const auto& thread : threads) {
      const auto holds = thread.holds.load(std::memory_order_seq_cst);
      if (holds % 2 == 1 || holds != thread.seen) return false;
    }
    return true;
  }

  // The watch says it sleeps before it looks a last time; a thread that is held says so before it
  // looks whether the watch sleeps: one of them sees the other.
  void sleep_until_held(std::unique_lock<std::mutex>& lock) {
    asleep.store(true, std::memory_order_seq_cst);
    if (!quiet_since_last_tick()) {
      asleep.store(false, std::memory_order_seq_cst);
      return;
    }
    looked.wait(lock, [&] { return stopping || !asleep.load(std::memory_order_seq_cst); });
  }

  void wake_watch() {
    {
      const std::lock_guard lock(mutex);
      asleep.store(false, std::memory_order_seq_cst);
    }
    looked.notify_one();
  }

  // Ends the watch and the stand-ins.
  void stop() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    looked.notify_all();
    lend.notify_all();
  }

  std::deque<IoThreadState> threads;  // stable addresses
  std::atomic<std::size_t> turn{0};   // of the thread for the next connection
  std::mutex mutex;
  std::condition_variable looked;  // the watch's
  std::condition_variable lend;    // the stand-ins'
  std::atomic<bool> asleep{false};
  bool stopping = false;
};

IoThreads::IoThreads(unsigned threads) : impl_(std::make_unique<Impl>(threads == 0 ? 1 : threads)) {}

IoThreads::~IoThreads() = default;

std::size_t IoThreads::size() const { return impl_->threads.size(); }

boost::asio::io_context& IoThreads::context(std::size_t index) { return impl_->threads.at(index).io; }

boost::asio::io_context& IoThreads::next() {
  auto& threads = impl_->threads;
  return threads[impl_->turn.fetch_add(1, std::memory_order_relaxed) % threads.size()].io;
}

tl::expected<void, std::string> IoThreads::run() {
  auto& impl = *impl_;
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<WorkGuard> keep_running;
  std::vector<std::jthread> helpers;
  // Stopped and joined before the rest, whatever way this returns.
  struct Stop {
    Impl& impl;
    std::vector<std::jthread>& helpers;
    ~Stop() {
      for (auto& thread : impl.threads) thread.io.stop();
      impl.stop();
      helpers.clear();
    }
  } stop{impl, helpers};
  try {
    keep_running.reserve(impl.threads.size());
    for (std::size_t i = 1; i < impl.threads.size(); ++i) keep_running.emplace_back(impl.threads[i].io.get_executor());
    helpers.reserve(2 * impl.threads.size());
    helpers.emplace_back([&impl] { impl.watch(); });
    for (auto& thread : impl.threads) helpers.emplace_back([&impl, &thread] { impl.stand_in(thread); });
    for (std::size_t i = 1; i < impl.threads.size(); ++i) {
      helpers.emplace_back([&impl, &thread = impl.threads[i]] { impl.serve(thread); });
    }
  } catch (const std::system_error& error) {
    return tl::unexpected(os_error_text(error.code().value()));
  }
  impl.serve(impl.threads.front());
  return {};
}

bool on_io_thread() { return this_io_thread != nullptr; }

HeldIoThread::HeldIoThread() : thread_(this_io_thread) {
  if (thread_ == nullptr) return;
  thread_->holds.fetch_add(1, std::memory_order_seq_cst);
  if (thread_->owner.asleep.load(std::memory_order_seq_cst)) thread_->owner.wake_watch();
}

HeldIoThread::~HeldIoThread() {
  if (thread_ != nullptr) thread_->holds.fetch_add(1, std::memory_order_release);
}

}  // namespace ostrel::http
