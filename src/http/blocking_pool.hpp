// Threads for blocking file reads, apart from the workers that run the connections.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace ostrel::http {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::function<void()> work);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::http
