// Chip operations of the SDK's trunk module. Each row declares one operation:
// X(name, direction, index in its direction's list, group, mapper, fields after the unit).
#pragma once

#include <cstdint>

#include "rtrpc/records.hpp"
#include "rtrpc/stub.hpp"

namespace rtrpc::stub {

// The trunk, where the operation has one, at 8.
inline constexpr Group kTrunk{0x0F, 212, 0, 8, 12};

}  // namespace rtrpc::stub

// clang-format off
#define RTRPC_TRUNK_OPERATIONS(X) \
  X(rtrpc_trunk_mode_get, get, 0, kTrunk, trunk, Out<std::uint32_t, 4>) \
  X(rtrpc_trunk_port_get, get, 1, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_distributionAlgorithmBind_get, get, 2, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_distributionAlgorithmTypeBind_get, get, 3, kTrunk, trunk, Key, In<std::uint32_t, 192>, Out<std::uint32_t, 12>) \
  X(rtrpc_trunk_distributionAlgorithmParam_get, get, 4, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_distributionAlgorithmTypeParam_get, get, 5, kTrunk, trunk, In<std::uint32_t, 196>, In<std::uint32_t, 12>, Out<std::uint32_t, 16>) \
  X(rtrpc_trunk_distributionAlgorithmShift_get, get, 6, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_distributionAlgorithmShiftGbl_get, get, 7, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_trafficSeparate_get, get, 8, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_localPort_get, get, 9, kTrunk, trunk, Key, Out<PortMask, 20>) \
  X(rtrpc_trunk_egrPort_get, get, 10, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_tunnelHashSrc_get, get, 11, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_trafficSeparateEnable_get, get, 13, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_trafficSeparateDivision_get, get, 14, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_stkTrkPort_get, get, 15, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_stkTrkHash_get, get, 16, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_stkDistributionAlgorithmTypeBind_get, get, 17, kTrunk, trunk, Key, In<std::uint32_t, 192>, Out<std::uint32_t, 12>) \
  X(rtrpc_trunk_localFirst_get, get, 18, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_localFirstFailOver_get, get, 19, kTrunk, trunk, Key, ValueOut) \
  X(rtrpc_trunk_srcPortMap_get, get, 20, kTrunk, trunk, In<std::uint32_t, 200>, In<std::uint32_t, 204>, Checked<Out<std::uint32_t, 208>>, Checked<Out<std::uint32_t, 8>>) \
  X(rtrpc_trunk_mode_set, set, 0, kTrunk, trunk, In<std::uint32_t, 4>) \
  X(rtrpc_trunk_port_set, set, 1, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_distributionAlgorithmBind_set, set, 2, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_distributionAlgorithmTypeBind_set, set, 3, kTrunk, trunk, Key, In<std::uint32_t, 192>, In<std::uint32_t, 12>) \
  X(rtrpc_trunk_distributionAlgorithmParam_set, set, 4, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_distributionAlgorithmTypeParam_set, set, 5, kTrunk, trunk, In<std::uint32_t, 196>, In<std::uint32_t, 12>, In<std::uint32_t, 16>) \
  X(rtrpc_trunk_distributionAlgorithmShift_set, set, 6, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_distributionAlgorithmShiftGbl_set, set, 7, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_trafficSeparate_set, set, 8, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_localPort_set, set, 9, kTrunk, trunk, Key, InRecord<PortMask, 20>) \
  X(rtrpc_trunk_egrPort_set, set, 10, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_tunnelHashSrc_set, set, 11, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_trafficSeparateEnable_set, set, 13, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_trafficSeparateDivision_set, set, 14, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_stkTrkPort_set, set, 15, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_stkTrkHash_set, set, 16, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_stkDistributionAlgorithmTypeBind_set, set, 17, kTrunk, trunk, Key, In<std::uint32_t, 192>, In<std::uint32_t, 12>) \
  X(rtrpc_trunk_localFirst_set, set, 18, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_localFirstFailOver_set, set, 19, kTrunk, trunk, Key, Value) \
  X(rtrpc_trunk_srcPortMap_set, set, 20, kTrunk, trunk, Key, Value)
// clang-format on

RTRPC_TRUNK_OPERATIONS(RTRPC_DECLARE_STUB)

// Stores the module's stubs into the SDK's dispatch table, in row order; returns 0.
std::int32_t rtrpc_trunkMapper_init(rtrpc_dispatch_slot* table);
