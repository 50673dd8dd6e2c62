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

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "file_io.hpp"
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

}  // namespace

struct IoThreadState {
  explicit IoThreadState(IoThreads::Impl& impl) : owner(impl) {}

  IoThreads::Impl& owner;
  std::atomic<pid_t> tid{0};
  // Odd while held. Written by its thread only; each hold makes it new, so the watch tells a thread
  // held throughout a tick from one held twice within it.
  std::atomic<std::uint64_t> holds{0};
  std::uint64_t seen = 0;  // by the watch, at the last tick
};

namespace {
thread_local IoThreadState* this_io_thread = nullptr;
}  // namespace

struct IoThreads::Impl {
  Impl(boost::asio::io_context& context, unsigned count) : io(context) {
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(*this);
  }

  void serve(IoThreadState& thread) {
    thread.tid.store(::gettid(), std::memory_order_relaxed);
    this_io_thread = &thread;
    for (;;) {
      try {
        io.run();
        break;
      } catch (const std::exception&) {
      }
    }
    this_io_thread = nullptr;
  }

  // While wanted, serves the connections in the place of a held thread.
  void stand_in(std::size_t index) {
    std::unique_lock lock(mutex);
    for (;;) {
      lend.wait(lock, [&] { return stopping || (wanted.load(std::memory_order_relaxed) > index && !io.stopped()); });
      if (stopping) return;
      lock.unlock();
      while (wanted.load(std::memory_order_relaxed) > index && !io.stopped()) {
        try {
          io.run_one_for(kStandInTurn);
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
      std::size_t held_through = 0;
      for (auto& thread : threads) {
        const auto holds = thread.holds.load(std::memory_order_seq_cst);
        if (holds % 2 == 1 && holds == thread.seen && waits(thread)) ++held_through;
        thread.seen = holds;
      }
      if (held_through != wanted.load(std::memory_order_relaxed)) {
        wanted.store(held_through, std::memory_order_relaxed);
        lend.notify_all();
      }
    }
  }

  // Whether a held thread sleeps (on a lock, a read): one that is only waiting for a processor needs
  // no stand-in, which would wait for the same processors.
  static bool waits(const IoThreadState& thread) {
    const auto path = fmt::format("/proc/self/task/{}/stat", thread.tid.load(std::memory_order_relaxed));
    const auto stat = file_io::read_whole_file(path);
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

  void stop() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    looked.notify_all();
    lend.notify_all();
  }

  boost::asio::io_context& io;
  std::deque<IoThreadState> threads;  // stable addresses
  std::mutex mutex;
  std::condition_variable looked;  // the watch's
  std::condition_variable lend;    // the stand-ins'
  std::atomic<bool> asleep{false};
  std::atomic<std::size_t> wanted{0};  // stand-ins; written under the mutex
  bool stopping = false;
};

IoThreads::IoThreads(boost::asio::io_context& io, unsigned threads)
    : impl_(std::make_unique<Impl>(io, threads == 0 ? 1 : threads)) {}

IoThreads::~IoThreads() = default;

tl::expected<void, std::string> IoThreads::run() {
  auto& impl = *impl_;
  std::vector<std::jthread> helpers;
  // Stopped and joined before the rest, whatever way this returns.
  struct Stop {
    Impl& impl;
    std::vector<std::jthread>& helpers;
    ~Stop() {
      impl.stop();
      helpers.clear();
    }
  } stop{impl, helpers};
  try {
    helpers.reserve(2 * impl.threads.size());
    helpers.emplace_back([&impl] { impl.watch(); });
    for (std::size_t i = 0; i < impl.threads.size(); ++i) helpers.emplace_back([&impl, i] { impl.stand_in(i); });
    for (std::size_t i = 1; i < impl.threads.size(); ++i) {
      helpers.emplace_back([&impl, &thread = impl.threads[i]] { impl.serve(thread); });
    }
  } catch (const std::system_error& error) {
    impl.io.stop();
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
