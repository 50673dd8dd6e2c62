// The threads that serve the connections, one per processor, each running its own io_context: a
// connection is placed on one of them for its life, so its completions, timers and memory stay on
// that thread and no other thread is woken for its I/O. Quick work (an answer from memory or a small
// local file) may run on them directly, sparing the two thread hand-offs of the handler pool; should
// such work wait after all (for a lock a writer holds), a stand-in thread serves that thread's
// connections in its place within a couple of milliseconds, until it returns.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace boost::asio {
class io_context;
}

namespace ostrel::http {

struct IoThreadState;

class IoThreads {
 public:
  // `threads` io threads, at least one, each with its own io_context.
  explicit IoThreads(unsigned threads);
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  [[nodiscard]] std::size_t size() const;
  // The io_context of thread `index` (< size()); the first one's decides how long run() runs.
  [[nodiscard]] boost::asio::io_context& context(std::size_t index);
  // The io_context for a new connection: the threads' in turn. Any thread may ask.
  [[nodiscard]] boost::asio::io_context& next();

  // Runs each io_context on its thread, the calling one running the first, until the first one stops
  // or runs out of work; the others are kept running until then, with work or without, and stopped
  // then. Handlers that throw end only themselves. An error is the system's text of a thread that
  // could not be started.
  tl::expected<void, std::string> run();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether the calling thread is one of the io threads (a stand-in is not one).
[[nodiscard]] bool on_io_thread();

// Marks the calling io thread as held by work other than its connections' for as long as it lives:
// held past a tick and asleep (on a lock, say), the thread gets a stand-in for its io_context. Does
// nothing on other threads.
class HeldIoThread {
 public:
  HeldIoThread();
  ~HeldIoThread();
  HeldIoThread(const HeldIoThread&) = delete;
  HeldIoThread& operator=(const HeldIoThread&) = delete;

 private:
  IoThreadState* thread_;
};

}  // namespace ostrel::http
