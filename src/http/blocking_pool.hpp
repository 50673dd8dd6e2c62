// Threads for work that may block (route handlers, file reads), apart from the workers that run the
// connections, with a bounded queue: work that finds it full is refused, so that a flood is answered
// at once instead of queuing without end. Work for a client that has gone holds no place there: a queue
// found full first lets all such work go.
#pragma once

#include <cstddef>
#include <memory>

#include "http/client_presence.hpp"
#include "unique_function.hpp"

namespace ostrel::http {

class BlockingPool {
 public:
  // Up to `threads` run the work, started as work finds none free and ended after a while without any;
  // at most `queue_limit` pieces wait for one of them.
  BlockingPool(std::size_t threads, std::size_t queue_limit);
  // Waits for the work already queued and for the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Calls `work(true)` on one of the threads, or `work(false)` at once on the calling thread when the
  // queue is full (or no thread can be started), so that the work can answer its refusal. Work that
  // throws ends only itself. Work for a `client` (none: for nobody in particular) that has gone by the
  // time the queue is found full leaves it, called with false.
  void post(UniqueFunction<void(bool admitted)> work, std::shared_ptr<const ClientPresence> client = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::http
