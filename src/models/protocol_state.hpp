// The on/off state shared by spanning tree and its ports, LLDP, NTP and mirrors. The third state marks
// a feature or entry that does not exist (for LLDP: the daemon is not installed).
#pragma once

#include "json/describe.hpp"

namespace ostrel::models {

OSTREL_JSON_ENUM(ProtocolState, Disable, Enable, NonExistant)

}  // namespace ostrel::models
