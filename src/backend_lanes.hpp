// Backends are bulkheads: each backend a handler waits for has a lane of its own, a pool of threads
// with a bounded queue, so that a request waiting for one backend holds nothing that another backend's
// requests need. A datastore change that holds the one session for minutes fills the datastore's lane
// only: its waiting reads are queued there (and answered 503 once its queue is full), while chip, lldpd,
// device service and users file requests find their own threads free. Small answers from memory (value
// lists) run on the io thread that read the request, waiting for no lane; those that first read a body
// run on the memory lane.
// A request whose client has gone by the time its lane takes it is dropped unrun.
// A feature's changes run one at a time (each holds its feature's lock from its first write to its
// read-back), so a change waiting for its turn would hold a thread: each chip feature's changes have a
// lane of one thread (their turns are its queue), lldpd's changes too, and neither a read nor another
// feature's change queues behind changes that wait for each other.
// The change lanes and the locks in configuring/native whose changes they carry (the lanes' one thread
// makes a lock wait for nothing today; the locks keep a change whole should a lane grow):
//   ports_change         physical_port.cpp  port_changes
//   lacp_change          lacp.cpp           trunk_changes
//   mirroring_change     mirroring.cpp      mirror_changes
//   unicast_l2_change    l2_table.cpp       unicast_changes
//   multicast_l2_change  l2_table.cpp       multicast_changes
//   lldpd_change         lldp.cpp           lldp_changes
// The route table (the endpoints' routers) is the one place that says which route needs which backend,
// with the placements below.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "http/blocking_pool.hpp"
#include "http/router_core.hpp"

namespace ostrel::backend_lanes {

// Lane indexes; make_lanes has one pool for each.
inline constexpr http::Lane kMemory{0};
inline constexpr http::Lane kDatastore{1};
inline constexpr http::Lane kChip{2};
inline constexpr http::Lane kLldpd{3};
inline constexpr http::Lane kDeviceService{4};
inline constexpr http::Lane kUsersFile{5};
inline constexpr http::Lane kLldpdChanges{6};
inline constexpr http::Lane kPortsChanges{7};
inline constexpr http::Lane kLacpChanges{8};
inline constexpr http::Lane kMirroringChanges{9};
inline constexpr http::Lane kUnicastL2Changes{10};
inline constexpr http::Lane kMulticastL2Changes{11};
inline constexpr std::size_t kLaneCount = 12;

// An answer from memory: on the io thread.
inline constexpr http::Placement memory{kMemory, http::Cost::Quick};
// An answer from memory to a body, which takes reading (up to the body limit).
inline constexpr http::Placement memory_with_body{kMemory};
// The datastore session (spanning tree, VLANs).
inline constexpr http::Placement datastore{kDatastore};
// The switch chip's exchanges (ports, mirroring, link aggregation, the L2 table).
inline constexpr http::Placement chip{kChip};
// Changes of the chip's state, a lane for each feature whose changes take turns.
inline constexpr http::Placement ports_change{kPortsChanges};
inline constexpr http::Placement lacp_change{kLacpChanges};
inline constexpr http::Placement mirroring_change{kMirroringChanges};
inline constexpr http::Placement unicast_l2_change{kUnicastL2Changes};
inline constexpr http::Placement multicast_l2_change{kMulticastL2Changes};
// lldpd, its control program and its configuration file.
inline constexpr http::Placement lldpd{kLldpd};
// lldpd's configuration changes, its start and its stop.
inline constexpr http::Placement lldpd_change{kLldpdChanges};
// The device's telnet service and its firmware programs.
inline constexpr http::Placement device_service{kDeviceService};
// The users file: its changes, the logins' password checks, and the lists of its users, which grow
// with the file (up to a megabyte of JSON, too long to write on an io thread; a short one is written
// there, see quick_when).
inline constexpr http::Placement users_file{kUsersFile};

// The pools of the lanes, by index.
[[nodiscard]] std::vector<std::shared_ptr<http::BlockingPool>> make_lanes();

}  // namespace ostrel::backend_lanes
