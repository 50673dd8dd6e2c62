#include "backend_lanes.hpp"

#include <algorithm>
#include <cstddef>

#include "processors.hpp"

namespace ostrel::backend_lanes {

std::vector<std::shared_ptr<http::BlockingPool>> make_lanes() {
  const std::size_t processors = usable_processors();
  const auto lane = [](std::size_t threads, std::size_t queue_limit) {
    return std::make_shared<http::BlockingPool>(threads, queue_limit);
  };
  std::vector<std::shared_ptr<http::BlockingPool>> lanes(kLaneCount);
  // Reading bodies and writing large answers: work for the processors.
  lanes[kMemory.index] = lane(processors, 256);
  // One session serves one operation at a time: more threads would only wait for it. The queue holds
  // a burst of readers waiting behind a long change.
  lanes[kDatastore.index] = lane(4, 64);
  // Exchanges of a millisecond or so, each on its own socket to the chip: some in parallel.
  lanes[kChip.index] = lane(std::max<std::size_t>(8, 2 * processors), 256);
  // A feature's chip changes take turns: one thread each, the queue holds the changes waiting for theirs.
  for (const http::Lane changes : {kPortsChanges, kLacpChanges, kMirroringChanges, kUnicastL2Changes, kMulticastL2Changes}) {
    lanes[changes.index] = lane(1, 64);
  }
  // Each request may start lldpd's control program.
  lanes[kLldpd.index] = lane(4, 64);
  // lldpd's changes take turns, as a chip feature's do: one thread, the queue holds those waiting for
  // theirs, so that one whose client goes meanwhile is dropped when its turn comes.
  lanes[kLldpdChanges.index] = lane(1, 64);
  // A reboot's telnet exchange may take 30 s; there is one device.
  lanes[kDeviceService.index] = lane(2, 16);
  // Logins wait for a turn at password hashing, which the processors bound; with 16 clients logging
  // in at once, a user change must still find a free thread.
  lanes[kUsersFile.index] = lane(std::max<std::size_t>(24, 4 * processors), 512);
  return lanes;
}

}  // namespace ostrel::backend_lanes
