// How many processors this process may run on.
#pragma once

namespace ostrel {

// The processors this process may run on (taskset, cpusets), not all the machine has: more threads
// busy at once than those only take turns on them. At least 1.
[[nodiscard]] unsigned usable_processors();

}  // namespace ostrel
