// Chip operations of the SDK's port (with the MACsec operations) module. Each row declares one operation:
// X(name, direction, index in its direction's list, group, mapper, fields after the unit).
#pragma once

#include <cstdint>

#include "rtrpc/records.hpp"
#include "rtrpc/stub.hpp"

namespace rtrpc::stub {

// Most port operations: the port at 24, a single value most often at 36.
inline constexpr Group kPort{0x07, 696, 16, 24, 36};
// The smallest of these messages: the unit in bytes 0 to 3, the key in 4 to 7 and one word in 8 to
// 11, so a field at 8 ends at 8 + 4 = 12, exactly the size. The four auto-negotiation ability rows
// use it. A second word at 12 would end at 16 and fail the static_assert in Stub. On a get, bytes
// 8 to 11 go out as zero, because Out stores nothing before the exchange. The set reads its word
// through a pointer without the Checked wrapper, so callers must pass a valid one.
inline constexpr Group kPort12{0x07, 12, 0, 4, 8};
// Room for two words after the key, at 8 and 12. rtrpc_port_speedDuplex_get fills its two pointers
// from them in that order, while the phyForceFlowctrlMode rows cross them: for the pair {1, 0} the
// set puts words[1] = 0 at 8 and words[0] = 1 at 12, and the get undoes the swap. Carrying the
// pair as a plain eight-byte record would therefore exchange the two words in the message. The
// flowctrl and phyMasterSlave rows carry just the word at 8; the one at 12 is sent as zero, and
// what a get brings back there is dropped.
inline constexpr Group kPort16{0x07, 16, 0, 4, 8};
// Three words after the key, at 8, 12 and 16, the last ending at 16 + 4 = 20. Only the two
// phyForceModeAbility rows use this layout, and both spell out their offsets instead of naming
// Value or ValueOut, so a new value_at here would move neither, while a new key_at would move the
// key of both. The order of fields in a row is also the order of the function's parameters, so the
// get and the set list 8, 12, 16 alike to keep their arguments matched. Stub checks that fields
// end inside the message, not that they are disjoint; a later input overwrites an earlier one.
inline constexpr Group kPort20{0x07, 20, 0, 4, 8};
// For the register rows, gets and sets alike. They take the default shape, so a call fills 12 of
// the 44 bytes: unit at 0, key at 4, one word at 8. Bytes 12 to 43 stay zero from the message's
// initialisation, and what a get returns there is dropped. The full size still matters, since it
// is the length handed to the sender. A row's index counts within its direction:
// rtrpc_port_phyReg_get is get 9 and rtrpc_port_isolation_set is set 9, both in module 0x07, so
// their command numbers are equal and the direction passed beside them must be right.
inline constexpr Group kPort44{0x07, 44, 0, 4, 8};
// Used by rtrpc_port_cpuPortId_get alone, which returns the single word at 8; the 340 bytes from
// 12 to 351 go out as zero and are not copied back. kNoUnit is -1, so offset 0 is a real place for
// the unit and the stub keeps its leading unit parameter. The word stored there is the unit as the
// translation hook left it, while the sender gets the caller's own: if a hook turns 5 into 0 and
// returns 0, the message holds 0 and the sender is given 5. A nonzero hook result ends the call
// with kOk before anything is sent.
inline constexpr Group kPort352{0x07, 352, 0, 4, 8};
// The MACsec operations: the port at 232, the unit behind it.
inline constexpr Group kMacsec{0x07, 256, 240, 232, 244};

}  // namespace rtrpc::stub

// clang-format off
#define RTRPC_PORT_OPERATIONS(X) \
  X(rtrpc_port_link_get, get, 0, kPort, port, Key, ValueOut) \
  X(rtrpc_port_speedDuplex_get, get, 1, kPort16, port, Key, Out<std::uint32_t, 8>, Out<std::uint32_t, 12>) \
  X(rtrpc_port_flowctrl_get, get, 2, kPort16, port, Key, ValueOut) \
  X(rtrpc_port_phyAutoNegoEnable_get, get, 3, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyAutoNegoAbilityLocal_get, get, 4, kPort12, port, Key, ValueOut) \
  X(rtrpc_port_phyAutoNegoAbility_get, get, 5, kPort12, port, Key, ValueOut) \
  X(rtrpc_port_phyForceModeAbility_get, get, 6, kPort20, port, Key, Out<std::uint32_t, 8>, Out<std::uint32_t, 12>, Out<std::uint32_t, 16>) \
  X(rtrpc_port_phyMasterSlave_get, get, 7, kPort16, port, Key, ValueOut) \
  X(rtrpc_port_cpuPortId_get, get, 8, kPort352, port, Key, ValueOut) \
  X(rtrpc_port_phyReg_get, get, 9, kPort44, port, Key, ValueOut) \
  X(rtrpc_port_phyExtParkPageReg_get, get, 10, kPort44, port, Key, ValueOut) \
  X(rtrpc_port_phyMmdReg_get, get, 11, kPort44, port, Key, ValueOut) \
  X(rtrpc_port_isolation_get, get, 12, kPort, port, Key, ValueOut) \
  X(rtrpc_port_isolationExt_get, get, 13, kPort, port, Key, ValueOut) \
  X(rtrpc_port_isolationRestrictRoute_get, get, 14, kPort, port, Out<std::uint32_t, 36>) \
  X(rtrpc_port_adminEnable_get, get, 15, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyLoopBackEnable_get, get, 18, kPort, port, Key, ValueOut) \
  X(rtrpc_port_backpressureEnable_get, get, 19, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyComboPortMedia_get, get, 20, kPort, port, Key, ValueOut) \
  X(rtrpc_port_greenEnable_get, get, 22, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyCrossOverMode_get, get, 23, kPort, port, Key, ValueOut) \
  X(rtrpc_port_txEnable_get, get, 24, kPort, port, Key, ValueOut) \
  X(rtrpc_port_rxEnable_get, get, 25, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyComboPortFiberMedia_get, get, 26, kPort, port, Key, ValueOut) \
  X(rtrpc_port_linkMedia_get, get, 27, kPort, port, Key, Out<std::uint32_t, 36>, Out<std::uint32_t, 60>) \
  X(rtrpc_port_linkDownPowerSavingEnable_get, get, 28, kPort, port, Key, ValueOut) \
  X(rtrpc_port_vlanBasedIsolationEntry_get, get, 29, kPort, port, Key, ValueOut) \
  X(rtrpc_port_vlanBasedIsolation_vlanSource_get, get, 30, kPort, port, Out<std::uint32_t, 240>) \
  X(rtrpc_port_vlanBasedIsolationEgrBypass_get, get, 31, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_gigaLiteEnable_get, get, 32, kPort, none, Key, ValueOut) \
  X(rtrpc_port_2pt5gLiteEnable_get, get, 33, kPort, none, Key, ValueOut) \
  X(rtrpc_port_downSpeedEnable_get, get, 34, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_downSpeedStatus_get, get, 35, kPort, port, Key, ValueOut) \
  X(rtrpc_port_fiberDownSpeedEnable_get, get, 36, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_fiberNwayForceLinkEnable_get, get, 37, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_fiberUnidirEnable_get, get, 38, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_10gMedia_get, get, 39, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_phyCrossOverStatus_get, get, 40, kPort, port, Key, ValueOut) \
  X(rtrpc_port_fiberRxEnable_get, get, 41, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_phyPolar_get, get, 42, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phySds_get, get, 43, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_phySdsRxCaliStatus_get, get, 44, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_phyForceFlowctrlMode_get, get, 47, kPort16, port, Key, CrossedPair<8, true>) \
  X(rtrpc_port_phyLinkStatus_get, get, 48, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_phyPeerAutoNegoAbility_get, get, 49, kPort12, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_phyMacIntfSerdesMode_get, get, 50, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_phyLedCtrl_get, get, 51, kPort, none, Key, ValueOut) \
  X(rtrpc_port_phyMacIntfSerdesLinkStatus_get, get, 52, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_phySdsEyeParam_get, get, 53, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyMdiLoopbackEnable_get, get, 54, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyIntrEnable_get, get, 55, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyIntrStatus_get, get, 56, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyIntrMask_get, get, 57, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phySdsTestModeCnt_get, get, 58, kPort, none, Key, ValueOut) \
  X(rtrpc_port_phySdsLeq_get, get, 59, kPort, port, Key, ValueOut) \
  X(rtrpc_port_specialCongest_get, get, 60, kPort, port, Key, ValueOut) \
  X(rtrpc_port_flowCtrlEnable_get, get, 61, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyCtrl_get, get, 62, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyLiteEnable_get, get, 63, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyDbgCounter_get, get, 64, kPort, port, Key, ValueOut) \
  X(rtrpc_port_phyEyeMonitorInfo_get, get, 65, kPort, port, Key, Out<Bytes<2>, 360>) \
  X(rtrpc_port_miscCtrl_get, get, 66, kPort, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_macsecReg_get, get, 67, kPort44, port, Key, Checked<ValueOut>) \
  X(rtrpc_macsec_port_cfg_get, get, 68, kMacsec, port, Key, Checked<ValueOut>) \
  X(rtrpc_macsec_sc_get, get, 69, kMacsec, port, Key, Checked<ValueOut>) \
  X(rtrpc_macsec_sc_status_get, get, 70, kMacsec, port, Key, Checked<ValueOut>) \
  X(rtrpc_macsec_sa_get, get, 71, kMacsec, port, Key, Checked<ValueOut>) \
  X(rtrpc_macsec_stat_port_get, get, 72, kMacsec, port, Key, Checked<ValueOut>) \
  X(rtrpc_macsec_stat_txsa_get, get, 73, kMacsec, port, Key, Checked<ValueOut>) \
  X(rtrpc_macsec_stat_rxsa_get, get, 74, kMacsec, port, Key, Checked<ValueOut>) \
  X(rtrpc_macsec_intr_status_get, get, 75, kMacsec, port, Key, Checked<ValueOut>) \
  X(rtrpc_port_phySdsReg_get, get, 76, kPort44, port, Key, ValueOut) \
  X(rtrpc_port_phyAutoNegoEnable_set, set, 0, kPort, port, Key, Value) \
  X(rtrpc_port_phyAutoNegoAbility_set, set, 1, kPort12, port, Key, InRecord<std::uint32_t, 8>) \
  X(rtrpc_port_phyForceModeAbility_set, set, 2, kPort20, port, Key, In<std::uint32_t, 8>, In<std::uint32_t, 12>, In<std::uint32_t, 16>) \
  X(rtrpc_port_phyMasterSlave_set, set, 3, kPort16, port, Key, Value) \
  X(rtrpc_port_phyReg_set, set, 4, kPort44, port, Key, Value) \
  X(rtrpc_port_phyExtParkPageReg_set, set, 5, kPort44, port, Key, Value) \
  X(rtrpc_port_phymaskExtParkPageReg_set, set, 6, kPort44, port, Key, Value) \
  X(rtrpc_port_phyMmdReg_set, set, 7, kPort44, port, Key, Value) \
  X(rtrpc_port_phymaskMmdReg_set, set, 8, kPort44, port, Key, Value) \
  X(rtrpc_port_isolation_set, set, 9, kPort, port, Key, Value) \
  X(rtrpc_port_isolationExt_set, set, 10, kPort, port, Key, Value) \
  X(rtrpc_port_isolation_add, set, 11, kPort, port, Key, Value) \
  X(rtrpc_port_isolation_del, set, 12, kPort, port, Key, Value) \
  X(rtrpc_port_isolationRestrictRoute_set, set, 13, kPort, port, In<std::uint32_t, 36>) \
  X(rtrpc_port_adminEnable_set, set, 14, kPort, port, Key, Value) \
  X(rtrpc_port_backpressureEnable_set, set, 17, kPort, port, Key, Value) \
  X(rtrpc_port_phyComboPortMedia_set, set, 18, kPort, port, Key, Value) \
  X(rtrpc_port_greenEnable_set, set, 20, kPort, port, Key, Value) \
  X(rtrpc_port_phyCrossOverMode_set, set, 21, kPort, port, Key, Value) \
  X(rtrpc_port_txEnable_set, set, 22, kPort, port, Key, Value) \
  X(rtrpc_port_rxEnable_set, set, 23, kPort, port, Key, Value) \
  X(rtrpc_port_phyComboPortFiberMedia_set, set, 24, kPort, port, Key, Value) \
  X(rtrpc_port_linkDownPowerSavingEnable_set, set, 25, kPort, port, Key, Value) \
  X(rtrpc_port_vlanBasedIsolationEntry_set, set, 26, kPort, port, Key, Value) \
  X(rtrpc_port_vlanBasedIsolation_vlanSource_set, set, 27, kPort, port, In<std::uint32_t, 240>) \
  X(rtrpc_port_vlanBasedIsolationEgrBypass_set, set, 28, kPort, port, Key, Value) \
  X(rtrpc_port_gigaLiteEnable_set, set, 29, kPort, none, Key, Value) \
  X(rtrpc_port_2pt5gLiteEnable_set, set, 30, kPort, none, Key, Value) \
  X(rtrpc_port_downSpeedEnable_set, set, 31, kPort, port, Key, Value) \
  X(rtrpc_port_fiberDownSpeedEnable_set, set, 32, kPort, port, Key, Value) \
  X(rtrpc_port_fiberNwayForceLinkEnable_set, set, 33, kPort, port, Key, Value) \
  X(rtrpc_port_fiberUnidirEnable_set, set, 34, kPort, port, Key, Value) \
  X(rtrpc_port_fiberOAMLoopBackEnable_set, set, 35, kPort, port, Key, Value) \
  X(rtrpc_port_phyLoopBackEnable_set, set, 36, kPort, port, Key, Value) \
  X(rtrpc_port_10gMedia_set, set, 37, kPort, port, Key, Value) \
  X(rtrpc_port_phyFiberTxDis_set, set, 38, kPort, port, Key, Value) \
  X(rtrpc_port_phyFiberTxDisPin_set, set, 39, kPort, port, Key, Value) \
  X(rtrpc_port_fiberRxEnable_set, set, 40, kPort, port, Key, Value) \
  X(rtrpc_port_phyIeeeTestMode_set, set, 41, kPort, port, Key, Value) \
  X(rtrpc_port_phyPolar_set, set, 42, kPort, port, Key, Value) \
  X(rtrpc_port_phyEyeMonitor_start, set, 43, kPort, port, Key, Value) \
  X(rtrpc_port_imageFlash_load, set, 44, kPort, port, Key, In<std::uint32_t, 12>, PrefixIn<0, 10>) \
  X(rtrpc_port_phySds_set, set, 45, kPort, port, Key, Checked<ValueRecord>) \
  X(rtrpc_port_phyForceFlowctrlMode_set, set, 47, kPort16, port, Key, CrossedPair<8, false>) \
  X(rtrpc_port_phyReset_set, set, 48, kPort, port, Key, Value) \
  X(rtrpc_port_phyLedMode_set, set, 49, kPort, port, Key, Value) \
  X(rtrpc_port_phyLedCtrl_set, set, 50, kPort, port, Key, Value) \
  X(rtrpc_port_phySdsEyeParam_set, set, 51, kPort, port, Key, Value) \
  X(rtrpc_port_phyMdiLoopbackEnable_set, set, 52, kPort, port, Key, Value) \
  X(rtrpc_port_phyIntr_init, set, 53, kPort, port, Key, Value) \
  X(rtrpc_port_phyIntrEnable_set, set, 54, kPort, port, Key, Value) \
  X(rtrpc_port_phyIntrMask_set, set, 55, kPort, port, Key, Value) \
  X(rtrpc_port_phySdsTestMode_set, set, 56, kPort, none, Key, Value) \
  X(rtrpc_port_phySdsLeq_set, set, 57, kPort, port, Key, Value) \
  X(rtrpc_port_specialCongest_set, set, 58, kPort, port, Key, Value) \
  X(rtrpc_port_flowCtrlEnable_set, set, 59, kPort, port, Key, Value) \
  X(rtrpc_dal_linkMonPolling_stop, set, 60, kPort, none, In<std::uint32_t, 36>) \
  X(rtrpc_port_phyCtrl_set, set, 61, kPort, port, Key, Value) \
  X(rtrpc_port_phyLiteEnable_set, set, 62, kPort, port, Key, Value) \
  X(rtrpc_port_miscCtrl_set, set, 63, kPort, port, Key, Value) \
  X(rtrpc_port_macsecReg_set, set, 64, kPort44, port, Key, Value) \
  X(rtrpc_macsec_port_cfg_set, set, 65, kMacsec, port, Key, Checked<ValueRecord>) \
  X(rtrpc_macsec_sc_create, set, 66, kMacsec, port, Key, Value, Checked<InRecord<Bytes<36>, 196>>, Checked<Out<std::uint32_t, 236>>) \
  X(rtrpc_macsec_sc_del, set, 67, kMacsec, port, Key, Value) \
  X(rtrpc_macsec_sa_create, set, 68, kMacsec, port, Key, Checked<ValueRecord>) \
  X(rtrpc_macsec_sa_del, set, 69, kMacsec, port, Key, Value) \
  X(rtrpc_macsec_sa_activate, set, 70, kMacsec, port, Key, Value) \
  X(rtrpc_macsec_rxsa_disable, set, 71, kMacsec, port, Key, Value) \
  X(rtrpc_macsec_txsa_disable, set, 72, kMacsec, port, Key, Value) \
  X(rtrpc_macsec_stat_clear, set, 73, kMacsec, port, Key, Value) \
  X(rtrpc_port_phySdsReg_set, set, 74, kPort44, port, Key, Value)
// clang-format on

RTRPC_PORT_OPERATIONS(RTRPC_DECLARE_STUB)

// Stores the module's stubs into the SDK's dispatch table, in row order; returns 0.
std::int32_t rtrpc_portMapper_init(rtrpc_dispatch_slot* table);
