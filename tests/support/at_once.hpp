// Calls made as several clients would make them at the same time: each on a thread of its own, all
// released together once every thread is ready.
#pragma once

#include <cstddef>
#include <latch>
#include <thread>
#include <type_traits>
#include <vector>

namespace ostrel::test {

// call(i) for i from 0 to count - 1, all at once; the results in the order of i.
template <typename Call>
auto at_once(std::size_t count, const Call& call) {
  std::vector<std::invoke_result_t<const Call&, std::size_t>> results(count);
  std::latch ready(static_cast<std::ptrdiff_t>(count));
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      results[i] = call(i);
    });
  }
  for (auto& thread : threads) thread.join();
  return results;
}

}  // namespace ostrel::test
