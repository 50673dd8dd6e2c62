// The threads that serve the connections: they run the io_context, one per processor. Quick work (an
// answer from memory or a small local file) may run on them directly, sparing the two thread hand-offs
// of the handler pool; should such work wait after all (for a lock a writer holds), a stand-in thread
// serves the connections in its place within a couple of milliseconds, until it returns.
#pragma once

#include <cstdint>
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
  IoThreads(boost::asio::io_context& io, unsigned threads);
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // Runs the io_context on the threads, the calling one among them, until it stops; handlers that throw
  // end only themselves. An error is the system's text of a thread that could not be started.
  tl::expected<void, std::string> run();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether the calling thread is one of the io threads (a stand-in is not one).
[[nodiscard]] bool on_io_thread();

// Marks the calling io thread as held by work other than the connections' for as long as it lives:
// held past a tick and asleep (on a lock, say), the thread gets a stand-in. Does nothing on other
// threads.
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
