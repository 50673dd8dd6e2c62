// Chip operations of the SDK's debug (log settings, hardware-abstraction and PHY debug operations) module. Each row declares one operation:
// X(name, direction, index in its direction's list, group, mapper, fields after the unit).
#pragma once

#include <cstdint>

#include "rtrpc/records.hpp"
#include "rtrpc/stub.hpp"

namespace rtrpc::stub {

// The driver's log settings: no unit, the value at 4.
inline constexpr Group kLog{0x1D, 352, kNoUnit, 4, 4};
// No unit, and the record starts at byte 0, so both remaining places are 0 too. The one row using
// this group goes through CUSTOM, and its InOut field carries the record in both directions, so
// the size given here has to cover the whole LogConfig.
inline constexpr Group kLogConfig{0x1D, 24, kNoUnit, 0, 0};
// Serves one row, set index 26. Module and size are those of kLog, but the value lies at 24; with
// kLog the same row would write it to 4.
inline constexpr Group kWatchdogMonitor{0x1D, 352, kNoUnit, 24, 24};
// Unit at 0, key at 4, value at 8, for requests and answers alike. It serves indices 8 to 22 of
// both lists. An equal index need not mean an equal subject: 21 is the stick enable in both, but
// 17 reads one counter in the get list and resets a different one in the set list.
inline constexpr Group kHal{0x1D, 352, 0, 4, 8};
// The places of kHal in a message of 312 bytes, for set index 7 alone. The get list has no index 7
// and the set list no index 6; keep such gaps, because the index goes into the command number and
// closing one would renumber the operations behind it.
inline constexpr Group kMemShow{0x1D, 312, 0, 4, 8};
// The serial-interface operations: the interface number at 80, the unit behind it.
inline constexpr Group kSds{0x1D, 212, 84, 80, 88};
// For set index 25, which takes neither an interface number nor a unit, just a value at 4. The
// message is as long as that of kSds, where a value goes to 88, so the two groups cannot be
// swapped although their sizes agree.
inline constexpr Group kSdsDebug{0x1D, 212, kNoUnit, 4, 4};
// The unit is at 16 here instead of 0, followed by the key at 24 and the value at 36. Its four
// rows name the port mapper, while the other rows of the list name none. The 32-byte record of
// rtrpc_phy_debug_get starts at 632 and ends at 664, within the 696 bytes.
inline constexpr Group kPhyDebug{0x1D, 696, 16, 24, 36};
// Its single row takes module, size and unit from here and gives its other places itself. The text
// fills 4 to 36, the word pair 36 to 44, and five words follow at 44, 48, 52, 56 and 60. The last
// ends at 64, so the message is full and another field would need a larger size.
inline constexpr Group kPhyDebugCmd{0x1D, 64, 0, 4, 8};

}  // namespace rtrpc::stub

// clang-format off
#define RTRPC_DEBUG_OPERATIONS(X, CUSTOM) \
  X(rtrpc_rt_log_enable_get, get, 0, kLog, none, ValueOut) \
  X(rtrpc_rt_log_level_get, get, 1, kLog, none, ValueOut) \
  X(rtrpc_rt_log_mask_get, get, 2, kLog, none, ValueOut) \
  X(rtrpc_rt_log_type_get, get, 3, kLog, none, ValueOut) \
  X(rtrpc_rt_log_format_get, get, 4, kLog, none, ValueOut) \
  X(rtrpc_rt_log_moduleMask_get, get, 5, kLog, none, Out<std::uint64_t, 8>) \
  CUSTOM(rtrpc_rt_log_config_get, get, 6, kLogConfig, none, InOut<LogConfig, 0>) \
  X(rtrpc_hal_getDbgCntr, get, 8, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_getDbgEncapCntr, get, 9, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_getFlowCtrlIgrPortUsedPageCnt, get, 10, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_getFlowCtrlEgrPortUsedPageCnt, get, 11, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_getFlowCtrlPortIgrQueueUsedPageCnt, get, 12, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_getFlowCtrlPortQueueUsedPageCnt, get, 13, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_getFlowCtrlSystemUsedPageCnt, get, 14, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_getFlowCtrlSystemPublicUsedPageCnt, get, 15, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_getFlowCtrlSystemPublicResource_get, get, 16, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_getFlowCtrlSystemIgrQueueUsedPageCnt, get, 17, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_getFlowCtrlRepctQueueCntrInfo, get, 18, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_getWatchdogCnt, get, 19, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_repctQueueEmptyStatus_get, get, 20, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_repctQueueStickEnable_get, get, 21, kHal, none, Key, ValueOut) \
  X(rtrpc_hal_repctQueueFetchEnable_get, get, 22, kHal, none, Key, ValueOut) \
  X(rtrpc_mac_debug_sds_rxCaliEnable_get, get, 23, kSds, none, Key, ValueOut) \
  X(rtrpc_mac_debug_sds_rxCaliStatus_get, get, 24, kSds, none, Key, ValueOut) \
  X(rtrpc__dal_phy_debug_cmd, get, 25, kPhyDebugCmd, none, Text<4, 32>, InRecord<WordPair, 36>, In<std::uint32_t, 44>, In<std::uint32_t, 48>, In<std::uint32_t, 52>, In<std::uint32_t, 56>, In<std::uint32_t, 60>) \
  X(rtrpc_phy_debug_get, get, 26, kPhyDebug, port, Key, InRecord<Bytes<32>, 632>) \
  X(rtrpc_phy_debug_patch_check, get, 27, kPhyDebug, port, Key) \
  X(rtrpc_rt_log_enable_set, set, 0, kLog, none, Value) \
  X(rtrpc_rt_log_level_set, set, 1, kLog, none, Value) \
  X(rtrpc_rt_log_mask_set, set, 2, kLog, none, Value) \
  X(rtrpc_rt_log_type_set, set, 3, kLog, none, Value) \
  X(rtrpc_rt_log_format_set, set, 4, kLog, none, Value) \
  X(rtrpc_rt_log_moduleMask_set, set, 5, kLog, none, In<std::uint64_t, 8>) \
  X(rtrpc_debug_mem_show, set, 7, kMemShow, none, Key, Value) \
  X(rtrpc_hal_dumpHsb, set, 8, kHal, none, Key, Value) \
  X(rtrpc_hal_dumpPmi, set, 9, kHal, none, Key, Value) \
  X(rtrpc_hal_dumpPpi, set, 10, kHal, none, Key, Value) \
  X(rtrpc_hal_dumpHsa, set, 11, kHal, none, Key, Value) \
  X(rtrpc_hal_dumpHsm, set, 12, kHal, none, Key, Value) \
  X(rtrpc_hal_dumpHsb_openflow, set, 13, kHal, none, Key, Value) \
  X(rtrpc_hal_dumpHsa_openflow, set, 14, kHal, none, Key, Value) \
  X(rtrpc_hal_dumpHsm_openflow, set, 15, kHal, none, Key, Value) \
  X(rtrpc_hal_dumpHsmIdx, set, 16, kHal, none, Key, Value) \
  X(rtrpc_hal_resetFlowCtrlIgrPortUsedPageCnt, set, 17, kHal, none, Key, Value) \
  X(rtrpc_hal_resetFlowCtrlEgrPortUsedPageCnt, set, 18, kHal, none, Key, Value) \
  X(rtrpc_hal_resetFlowCtrlSystemUsedPageCnt, set, 19, kHal, none, Key, Value) \
  X(rtrpc_hal_resetFlowCtrlRepctQueueUsedPageCnt, set, 20, kHal, none, Key, Value) \
  X(rtrpc_hal_repctQueueStickEnable_set, set, 21, kHal, none, Key, Value) \
  X(rtrpc_hal_repctQueueFetchEnable_set, set, 22, kHal, none, Key, Value) \
  X(rtrpc_mac_debug_sds_rxCaliEnable_set, set, 23, kSds, none, Key, Value) \
  X(rtrpc_mac_debug_sds_rxCali, set, 24, kSds, none, Key, Value) \
  X(rtrpc_mac_debug_sds_rxCali_debugEnable_set, set, 25, kSdsDebug, none, Value) \
  X(hal_setWatchdogMonitorEnable, set, 26, kWatchdogMonitor, none, Value) \
  X(rtrpc_phy_debug_batch_op_set, set, 27, kPhyDebug, port, Key, Value) \
  X(rtrpc_phy_debug_batch_port_set, set, 28, kPhyDebug, port, Key, Value)
// clang-format on

// The log configuration read is written by hand (rt_log.hpp): its record is the message itself.
RTRPC_DEBUG_OPERATIONS(RTRPC_DECLARE_STUB, RTRPC_DECLARE_STUB_TYPE)
