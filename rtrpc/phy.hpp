// Chip operations of the SDK's PHY module. Each row declares one operation:
// X(name, direction, index in its direction's list, group, mapper, fields after the unit).
#pragma once

#include <cstdint>

#include "rtrpc/records.hpp"
#include "rtrpc/stub.hpp"

namespace rtrpc::stub {

// The port message layout with the value at 244.
inline constexpr Group kPhy{0x2D, 696, 16, 24, 244};

}  // namespace rtrpc::stub

// clang-format off
#define RTRPC_PHY_OPERATIONS(X) \
  X(rtrpc_phy_8390_10gMedia_set, set, 4, kPhy, none, Key, Value)
// clang-format on

RTRPC_PHY_OPERATIONS(RTRPC_DECLARE_STUB)
