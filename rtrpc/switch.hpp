// Chip operations of the SDK's switch (with the watchdog and timer-counter operations) module. Each row declares one operation:
// X(name, direction, index in its direction's list, group, mapper, fields after the unit).
#pragma once

#include <cstdint>

#include "rtrpc/records.hpp"
#include "rtrpc/stub.hpp"

namespace rtrpc::stub {

// Room for one word after the unit: the value comes alone.
inline constexpr Group kSwitch8{0x14, 8, 0, 4, 4};
inline constexpr Group kSwitch16{0x14, 16, 0, 4, 8};
inline constexpr Group kSwitch20{0x14, 20, 0, 4, 8};
inline constexpr Group kSwitch28{0x14, 28, 0, 4, 8};
inline constexpr Group kSwitch36{0x14, 36, 0, 4, 8};
inline constexpr Group kSwitch48{0x14, 48, 0, 4, 8};
inline constexpr Group kSwitch1088{0x14, 1088, 0, 4, 8};

}  // namespace rtrpc::stub

// clang-format off
#define RTRPC_SWITCH_OPERATIONS(X) \
  X(rtrpc_switch_cpuMaxPktLen_get, get, 0, kSwitch28, switch_, Key, ValueOut) \
  X(rtrpc_switch_maxPktLenLinkSpeed_get, get, 1, kSwitch28, switch_, Key, ValueOut) \
  X(rtrpc_switch_portMaxPktLenLinkSpeed_get, get, 2, kSwitch28, switch_, In<std::uint32_t, 20>, In<std::uint32_t, 8>, Checked<Out<std::uint32_t, 4>>) \
  X(rtrpc_switch_maxPktLenTagLenCntIncEnable_get, get, 3, kSwitch28, switch_, Key, ValueOut) \
  X(rtrpc_switch_snapMode_get, get, 4, kSwitch28, switch_, Key, ValueOut) \
  X(rtrpc_switch_portMaxPktLenTagLenCntIncEnable_get, get, 5, kSwitch28, switch_, Key, Checked<ValueOut>) \
  X(rtrpc_switch_deviceInfo_get, get, 6, kSwitch1088, none, Out<DeviceInfo, 8>) \
  X(rtrpc_switch_deviceCapability_print, get, 7, kSwitch28, none) \
  X(rtrpc_switch_chksumFailAction_get, get, 8, kSwitch36, switch_, Key, ValueOut) \
  X(rtrpc_switch_recalcCRCEnable_get, get, 9, kSwitch36, switch_, Key, ValueOut) \
  X(rtrpc_switch_mgmtMacAddr_get, get, 10, kSwitch48, switch_, Key, ValueOut) \
  X(rtrpc_switch_IPv4Addr_get, get, 11, kSwitch48, switch_, Key, ValueOut) \
  X(rtrpc_switch_pkt2CpuTypeFormat_get, get, 12, kSwitch48, switch_, Key, ValueOut) \
  X(rtrpc_switch_pppoeIpParseEnable_get, get, 13, kSwitch48, switch_, Key, ValueOut) \
  X(drv_watchdog_enable_get, get, 14, kSwitch48, none, Key, ValueOut) \
  X(drv_watchdog_threshold_get, get, 15, kSwitch16, none, Key, Out<WordPair, 8>) \
  X(drv_watchdog_scale_get, get, 16, kSwitch16, none, Key, ValueOut) \
  X(drv_tc_counterValue_get, get, 17, kSwitch20, none, Key, ValueOut) \
  X(rtrpc_switch_cpuPktTruncateEnable_get, get, 18, kSwitch36, switch_, Key, ValueOut) \
  X(rtrpc_switch_cpuPktTruncateLen_get, get, 19, kSwitch36, switch_, Key, ValueOut) \
  X(rtrpc_switch_flexTblFmt_get, get, 20, kSwitch8, switch_, Checked<ValueOut>) \
  X(rtrpc_switch_cpuMaxPktLen_set, set, 0, kSwitch28, switch_, Key, Value) \
  X(rtrpc_switch_maxPktLenLinkSpeed_set, set, 1, kSwitch28, switch_, Key, Value) \
  X(rtrpc_switch_portMaxPktLenLinkSpeed_set, set, 2, kSwitch28, switch_, In<std::uint32_t, 20>, In<std::uint32_t, 8>, In<std::uint32_t, 4>) \
  X(rtrpc_switch_maxPktLenTagLenCntIncEnable_set, set, 3, kSwitch28, switch_, Key, Value) \
  X(rtrpc_switch_snapMode_set, set, 4, kSwitch28, switch_, Key, Value) \
  X(rtrpc_switch_portMaxPktLenTagLenCntIncEnable_set, set, 5, kSwitch28, switch_, Key, Value) \
  X(rtrpc_switch_chksumFailAction_set, set, 6, kSwitch36, switch_, Key, Value) \
  X(rtrpc_switch_recalcCRCEnable_set, set, 7, kSwitch36, switch_, Key, Value) \
  X(rtrpc_switch_mgmtMacAddr_set, set, 8, kSwitch48, switch_, Key, Value) \
  X(rtrpc_switch_IPv4Addr_set, set, 9, kSwitch48, switch_, Key, Value) \
  X(rtrpc_switch_pkt2CpuTypeFormat_set, set, 10, kSwitch48, switch_, Key, Value) \
  X(rtrpc_switch_pppoeIpParseEnable_set, set, 11, kSwitch48, switch_, Key, Value) \
  X(drv_watchdog_enable_set, set, 12, kSwitch48, none, Key, Value) \
  X(drv_watchdog_kick, set, 13, kSwitch48, none, Key, Value) \
  X(drv_watchdog_threshold_set, set, 14, kSwitch16, none, Key, InRecord<WordPair, 8>) \
  X(drv_watchdog_scale_set, set, 15, kSwitch16, none, Key, Value) \
  X(drv_tc_enable_set, set, 16, kSwitch20, none, Key, Value) \
  X(drv_tc_mode_set, set, 17, kSwitch20, none, Key, Value) \
  X(drv_tc_divFactor_set, set, 18, kSwitch20, none, Key, Value) \
  X(drv_tc_dataInitValue_set, set, 19, kSwitch20, none, Key, Value) \
  X(rtrpc_switch_cpuPktTruncateEnable_set, set, 20, kSwitch36, switch_, Key, Value) \
  X(rtrpc_switch_cpuPktTruncateLen_set, set, 21, kSwitch36, switch_, Key, Value) \
  X(rtrpc_switch_flexTblFmt_set, set, 22, kSwitch8, switch_, Value)
// clang-format on

RTRPC_SWITCH_OPERATIONS(RTRPC_DECLARE_STUB)

// Stores the module's stubs into the SDK's dispatch table, in row order; returns 0.
std::int32_t rtrpc_switchMapper_init(rtrpc_dispatch_slot* table);
