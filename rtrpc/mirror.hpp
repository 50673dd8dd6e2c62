// Chip operations of the SDK's mirror module. Each row declares one operation:
// X(name, direction, index in its direction's list, group, mapper, fields after the unit).
#pragma once

#include <cstdint>

#include "rtrpc/records.hpp"
#include "rtrpc/stub.hpp"

namespace rtrpc::stub {

inline constexpr Group kMirror{0x10, 124, 0, 4, 8};

}  // namespace rtrpc::stub

// clang-format off
#define RTRPC_MIRROR_OPERATIONS(X) \
  X(rtrpc_mirror_group_init, get, 1, kMirror, mirror, Key, ValueOut) \
  X(rtrpc_mirror_group_get, get, 2, kMirror, mirror, Key, Out<MirrorEntry, 40>) \
  X(rtrpc_mirror_rspanIgrMode_get, get, 3, kMirror, mirror, Key, ValueOut) \
  X(rtrpc_mirror_rspanEgrMode_get, get, 4, kMirror, mirror, Key, ValueOut) \
  X(rtrpc_mirror_rspanTag_get, get, 5, kMirror, mirror, Key, ValueOut) \
  X(rtrpc_mirror_sflowMirrorSampleRate_get, get, 6, kMirror, mirror, Key, ValueOut) \
  X(rtrpc_mirror_egrQueue_get, get, 7, kMirror, mirror, Key, ValueOut) \
  X(rtrpc_mirror_sflowPortIgrSampleRate_get, get, 8, kMirror, mirror, Key, ValueOut) \
  X(rtrpc_mirror_sflowPortEgrSampleRate_get, get, 9, kMirror, mirror, Key, ValueOut) \
  X(rtrpc_mirror_sflowSampleCtrl_get, get, 10, kMirror, mirror, Key, ValueOut) \
  X(rtrpc_mirror_sflowSampleTarget_get, get, 11, kMirror, mirror, Key, Checked<ValueOut>) \
  X(rtrpc_mirror_group_set, set, 0, kMirror, mirror, Key, InRecord<MirrorEntry, 40>) \
  X(rtrpc_mirror_rspanIgrMode_set, set, 1, kMirror, mirror, Key, Value) \
  X(rtrpc_mirror_rspanEgrMode_set, set, 2, kMirror, mirror, Key, Value) \
  X(rtrpc_mirror_rspanTag_set, set, 3, kMirror, mirror, Key, Value) \
  X(rtrpc_mirror_sflowMirrorSampleRate_set, set, 4, kMirror, mirror, Key, Value) \
  X(rtrpc_mirror_egrQueue_set, set, 5, kMirror, mirror, Key, Value) \
  X(rtrpc_mirror_sflowPortIgrSampleRate_set, set, 6, kMirror, mirror, Key, Value) \
  X(rtrpc_mirror_sflowPortEgrSampleRate_set, set, 7, kMirror, mirror, Key, Value) \
  X(rtrpc_mirror_sflowSampleCtrl_set, set, 8, kMirror, mirror, Key, Value) \
  X(rtrpc_mirror_sflowSampleTarget_set, set, 9, kMirror, mirror, Key, Value)
// clang-format on

RTRPC_MIRROR_OPERATIONS(RTRPC_DECLARE_STUB)

// Stores the module's stubs into the SDK's dispatch table, in row order; returns 0.
std::int32_t rtrpc_mirrorMapper_init(rtrpc_dispatch_slot* table);
