/*
 * Counts the processors in the calling thread's affinity mask, or the hardware threads when the
 * mask cannot be read.
 */
#include "processors.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace ostrel {

unsigned usable_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
  // hardware_concurrency may answer 0.
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace ostrel
