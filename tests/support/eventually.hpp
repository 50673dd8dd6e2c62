// Waiting for a state that another process brings about, with a bound far above what it takes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ostrel::test {

// Polls until `holds` is true; false when it was not within `bound`.
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace ostrel::test
