// Chip operations of the SDK's l2 module. Each row declares one operation:
// X(name, direction, index in its direction's list, group, mapper, fields after the unit).
#pragma once

#include <cstdint>

#include "rtk/rtrpc_l2.hpp"
#include "rtrpc/records.hpp"
#include "rtrpc/stub.hpp"

namespace rtrpc::stub {

// The numbers are module, message size, unit place, key place and value place. Rows with Key and
// Value or ValueOut use places 4 and 8; others name their own, such as rtrpc_l2_agingTime_get,
// which sends a word at 12 and reads one at 16. The address records start at 16: in
// rtrpc_l2_nextValidAddr_get the next field is at 108, which leaves 108 - 16 = 92 bytes for Ucast.
inline constexpr Group kL2{0x02, 148, 0, 4, 8};
// The smallest message: unit at 0, key at 4, value at 8, and the end at 12. The value therefore
// has four bytes and no room behind it, so a row with a wider value or one more field cannot use
// this group. Its operations come in pairs, and the get and the set row of a pair have to name the
// same group.
inline constexpr Group kL2_12{0x02, 12, 0, 4, 8};
// Serves one row, rtrpc_l2_mcastFwdIndexFreeCount_get. The related rows that allocate and free an
// index or access its port mask entry use the 148-byte kL2, so a similar name does not mean a
// similar size; take the group from the row, not from its neighbours.
inline constexpr Group kL2_24{0x02, 24, 0, 4, 8};
// For the flood port mask index, setting the flood port mask by index, and
// rtrpc_l2_portLookupMissAction. The plain get, set, add and del of
// rtrpc_l2_lookupMissFloodPortMask use kL2 instead, and so does
// rtrpc_l2_portUcastLookupMissAction. Key and value have the same places in both groups, so a row
// with the wrong one would differ in its message size alone.
inline constexpr Group kL2_36{0x02, 36, 0, 4, 8};
// Serves three get and set pairs: the VLAN mode, the IP multicast mode and the IP multicast
// address check. The pairs have different indices in the two lists, for example 9 and 11 for the
// VLAN mode, because each direction counts its own rows.
inline constexpr Group kL2_48{0x02, 48, 0, 4, 8};
// For the IPv4 multicast address operations. The two delete rows name their fields from the back
// of the message: words at 28 and 24, then 16 bits at 20, which leave bytes 22 and 23 unused. The
// order in a row is thus not the order in the message. Both deletes have identical fields, so
// apart from the name just the index, 21 or 22, tells them apart.
inline constexpr Group kL2_88{0x02, 88, 0, 4, 8};
// Serves rtrpc_l2_mcastAddr_addByIndex, which sends the key at 4 and the Mcast record at 40 rather
// than at the group's value place. That leaves 116 - 40 = 76 bytes for the record, the same room
// it has in rtrpc_l2_nextValidMcastAddr_get, where it starts at 16 and the next field is at 92. If
// Mcast grows, both have to be checked.
inline constexpr Group kL2_116{0x02, 116, 0, 4, 8};
// For the IPv6 multicast address operations. In the two delete rows the 16-bit field at 44 ends at
// 46, where the first address starts; 16 bytes later, at 62, comes the second, which ends at 78.
// The addresses lie at places that are not multiples of four, so rounding them up to a word
// boundary would move them off the message's layout.
inline constexpr Group kL2_136{0x02, 136, 0, 4, 8};
// Serves the get and set of rtrpc_l2_ip6mcMode, index 29 in one list and 28 in the other. The IPv4
// counterpart, rtrpc_l2_ipmcMode, uses the 48-byte kL2_48. Key and value are at 4 and 8 in both,
// so the size is all that differs between these groups.
inline constexpr Group kL2_352{0x02, 352, 0, 4, 8};
// Serves three get rows that carry raw entries of 100 bytes and name all their places themselves.
// The first entry fills 8 to 108. In rtrpc_l2_conflictAddr_get up to eight more follow, 108 + 8 *
// 100 = 908, and then two words at 908 and 912. rtrpc_l2_hwNextValidAddr_get uses the last two
// words, 916 and 920, so the message ends exactly at 924. A different entry size or number of
// entries moves all the places behind them.
inline constexpr Group kL2_924{0x02, 924, 0, 4, 8};

using Ucast = ::ostrel::rtk::rtrpc_l2::rtk_l2_ucastAddr_s;
using Mcast = ::ostrel::rtk::rtrpc_l2::rtk_l2_mcastAddr_s;

}  // namespace rtrpc::stub

// clang-format off
#define RTRPC_L2_OPERATIONS(X) \
  X(rtrpc_l2_flushLinkDownPortAddrEnable_get, get, 0, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_macLearningCnt_get, get, 1, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_limitLearningNum_get, get, 2, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_limitLearningAction_get, get, 3, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_fidLimitLearningEntry_get, get, 4, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_agingTime_get, get, 5, kL2, l2, In<std::uint32_t, 12>, Out<std::uint32_t, 16>) \
  X(rtrpc_l2_portAgingEnable_get, get, 6, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_trkAgingEnable_get, get, 7, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_bucketHashAlgo_get, get, 8, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_vlanMode_get, get, 9, kL2_48, l2, Key, ValueOut) \
  X(rtrpc_l2_learningFullAction_get, get, 10, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_portNewMacOp_get, get, 11, kL2, l2, In<std::uint32_t, 4>, Out<std::uint32_t, 12>, Out<std::uint32_t, 20>) \
  X(rtrpc_l2_addr_init, get, 12, kL2, l2, In<std::uint32_t, 4>, InRecord<Mac, 8>, Out<Ucast, 16>) \
  X(rtrpc_l2_addr_add, get, 13, kL2, l2, InOut<Ucast, 16>) \
  X(rtrpc_l2_addr_get, get, 14, kL2, l2, InOut<Ucast, 16>) \
  X(rtrpc_l2_addr_set, get, 15, kL2, l2, InOut<Ucast, 16>) \
  X(rtrpc_l2_nextValidAddr_get, get, 16, kL2, l2, InOut<std::int32_t, 112>, In<std::uint32_t, 108>, InOut<Ucast, 16>) \
  X(rtrpc_l2_mcastAddr_init, get, 17, kL2, l2, In<std::uint32_t, 4>, InRecord<Mac, 8>, Out<Mcast, 16>) \
  X(rtrpc_l2_mcastAddr_add, get, 18, kL2, l2, InOut<Mcast, 16>) \
  X(rtrpc_l2_mcastAddr_get, get, 19, kL2, l2, InOut<Mcast, 16>) \
  X(rtrpc_l2_mcastAddr_set, get, 20, kL2, l2, InOut<Mcast, 16>) \
  X(rtrpc_l2_mcastAddr_setByIndex, get, 21, kL2, l2, InOut<Mcast, 16>) \
  X(rtrpc_l2_nextValidMcastAddr_get, get, 22, kL2, l2, InOut<std::int32_t, 92>, InOut<Mcast, 16>) \
  X(rtrpc_l2_ipmcMode_get, get, 23, kL2_48, l2, Key, ValueOut) \
  X(rtrpc_l2_ipMcastAddrExt_init, get, 24, kL2_88, l2, Key, ValueOut) \
  X(rtrpc_l2_ipMcastAddr_get, get, 25, kL2_88, l2, Key, ValueOut) \
  X(rtrpc_l2_nextValidIpMcastAddr_get, get, 26, kL2_88, l2, Key, ValueOut) \
  X(rtrpc_l2_ipMcastAddrChkEnable_get, get, 27, kL2_48, l2, Key, ValueOut) \
  X(rtrpc_l2_ipMcstFidVidCompareEnable_get, get, 28, kL2_12, l2, Key, ValueOut) \
  X(rtrpc_l2_ip6mcMode_get, get, 29, kL2_352, l2, Key, ValueOut) \
  X(rtrpc_l2_ip6CareByte_get, get, 30, kL2_12, l2, Key, ValueOut) \
  X(rtrpc_l2_ip6McastAddrExt_init, get, 31, kL2_136, l2, Key, ValueOut) \
  X(rtrpc_l2_ip6McastAddr_get, get, 32, kL2_136, l2, Key, ValueOut) \
  X(rtrpc_l2_nextValidIp6McastAddr_get, get, 33, kL2_136, l2, Key, ValueOut) \
  X(rtrpc_l2_mcastFwdIndex_alloc, get, 34, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_mcastFwdIndexFreeCount_get, get, 35, kL2_24, l2, Key, ValueOut) \
  X(rtrpc_l2_mcastFwdPortmaskEntry_get, get, 36, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_portMoveAction_get, get, 37, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_portMoveLearn_get, get, 38, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_legalPortMoveFlushAddrEnable_get, get, 39, kL2_12, l2, Key, ValueOut) \
  X(rtrpc_l2_staticPortMoveAction_get, get, 40, kL2_12, l2, Key, ValueOut) \
  X(rtrpc_l2_lookupMissFloodPortMask_get, get, 41, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_lookupMissFloodPortMaskIdx_get, get, 42, kL2_36, l2, Key, ValueOut) \
  X(rtrpc_l2_portLookupMissAction_get, get, 43, kL2_36, l2, Key, ValueOut) \
  X(rtrpc_l2_portUcastLookupMissAction_get, get, 44, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_srcPortEgrFilterMask_get, get, 45, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_exceptionAddrAction_get, get, 46, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_addrEntry_get, get, 47, kL2_924, l2, In<std::uint32_t, 4>, Out<Bytes<100>, 8>) \
  X(rtrpc_l2_conflictAddr_get, get, 48, kL2_924, l2, InRecord<Bytes<100>, 8>, RecordArrayOut<108, 100, 8, 2>, In<std::uint32_t, 908>, Out<std::uint32_t, 912>) \
  X(rtrpc_l2_zeroSALearningEnable_get, get, 49, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_secureMacMode_get, get, 50, kL2_12, l2, Key, ValueOut) \
  X(rtrpc_l2_portDynamicPortMoveForbidEnable_get, get, 51, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_trkDynamicPortMoveForbidEnable_get, get, 52, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_portMacFilterEnable_get, get, 53, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_hwNextValidAddr_get, get, 54, kL2_924, l2, InOut<std::int32_t, 916>, In<std::uint32_t, 920>, Out<Bytes<100>, 8>) \
  X(rtrpc_l2_portCtrl_get, get, 55, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_status_get, get, 56, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_stkLearningEnable_get, get, 57, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_stkKeepUcastEntryValid_get, get, 58, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_entryCnt_get, get, 59, kL2, l2, Key, ValueOut) \
  X(rtrpc_l2_hashIdx_get, get, 60, kL2, l2, HashIndexRecord<112>) \
  X(rtrpc_l2_init, set, 0, kL2, none, Key, Value) \
  X(rtrpc_l2_flushLinkDownPortAddrEnable_set, set, 1, kL2, l2, Key, Value) \
  X(rtrpc_l2_ucastAddr_flush, set, 2, kL2, l2, Key, Value) \
  X(rtrpc_l2_limitLearningNum_set, set, 3, kL2, l2, Key, Value) \
  X(rtrpc_l2_limitLearningAction_set, set, 4, kL2, l2, Key, Value) \
  X(rtrpc_l2_fidLimitLearningEntry_set, set, 5, kL2, l2, Key, Value) \
  X(rtrpc_l2_fidLearningCnt_reset, set, 6, kL2, l2, Key, Value) \
  X(rtrpc_l2_agingTime_set, set, 7, kL2, l2, Key, Value) \
  X(rtrpc_l2_portAgingEnable_set, set, 8, kL2, l2, Key, Value) \
  X(rtrpc_l2_trkAgingEnable_set, set, 9, kL2, l2, Key, Value) \
  X(rtrpc_l2_bucketHashAlgo_set, set, 10, kL2, l2, Key, Value) \
  X(rtrpc_l2_vlanMode_set, set, 11, kL2_48, l2, Key, Value) \
  X(rtrpc_l2_learningFullAction_set, set, 12, kL2, l2, Key, Value) \
  X(rtrpc_l2_portNewMacOp_set, set, 13, kL2, l2, Key, Value) \
  X(rtrpc_l2_addr_del, set, 14, kL2, l2, In<std::uint32_t, 4>, InRecord<Mac, 8>) \
  X(rtrpc_l2_addr_delAll, set, 15, kL2, l2, Key, Value) \
  X(rtrpc_l2_mcastAddr_del, set, 16, kL2, l2, In<std::uint32_t, 4>, InRecord<Mac, 8>) \
  X(rtrpc_l2_mcastAddr_delIgnoreIndex, set, 17, kL2, l2, Key, Value) \
  X(rtrpc_l2_mcastAddr_addByIndex, set, 18, kL2_116, l2, Key, InRecord<Mcast, 40>) \
  X(rtrpc_l2_ipmcMode_set, set, 19, kL2_48, l2, Key, Value) \
  X(rtrpc_l2_ipMcastAddr_add, set, 20, kL2_88, l2, Key, Value) \
  X(rtrpc_l2_ipMcastAddr_del, set, 21, kL2_88, l2, In<std::uint32_t, 28>, In<std::uint32_t, 24>, In<std::uint16_t, 20>) \
  X(rtrpc_l2_ipMcastAddr_delIgnoreIndex, set, 22, kL2_88, l2, In<std::uint32_t, 28>, In<std::uint32_t, 24>, In<std::uint16_t, 20>) \
  X(rtrpc_l2_ipMcastAddr_set, set, 23, kL2_88, l2, Key, Value) \
  X(rtrpc_l2_ipMcastAddr_setByIndex, set, 24, kL2_88, l2, Key, Value) \
  X(rtrpc_l2_ipMcastAddr_addByIndex, set, 25, kL2_88, l2, Key, Value) \
  X(rtrpc_l2_ipMcastAddrChkEnable_set, set, 26, kL2_48, l2, Key, Value) \
  X(rtrpc_l2_ipMcstFidVidCompareEnable_set, set, 27, kL2_12, l2, Key, Value) \
  X(rtrpc_l2_ip6mcMode_set, set, 28, kL2_352, l2, Key, Value) \
  X(rtrpc_l2_ip6CareByte_set, set, 29, kL2_12, l2, Key, Value) \
  X(rtrpc_l2_ip6McastAddr_add, set, 30, kL2_136, l2, Key, Value) \
  X(rtrpc_l2_ip6McastAddr_del, set, 31, kL2_136, l2, In<Ip6Address, 62>, In<Ip6Address, 46>, In<std::uint16_t, 44>) \
  X(rtrpc_l2_ip6McastAddr_delIgnoreIndex, set, 32, kL2_136, l2, In<Ip6Address, 62>, In<Ip6Address, 46>, In<std::uint16_t, 44>) \
  X(rtrpc_l2_ip6McastAddr_set, set, 33, kL2_136, l2, Key, Value) \
  X(rtrpc_l2_ip6McastAddr_setByIndex, set, 34, kL2_136, l2, Key, Value) \
  X(rtrpc_l2_ip6McastAddr_addByIndex, set, 35, kL2_136, l2, Key, Value) \
  X(rtrpc_l2_mcastFwdIndex_free, set, 36, kL2, l2, Key, Value) \
  X(rtrpc_l2_mcastFwdPortmaskEntry_set, set, 37, kL2, l2, Key, Value) \
  X(rtrpc_l2_cpuMacAddr_add, set, 38, kL2, l2, Key, Value) \
  X(rtrpc_l2_cpuMacAddr_del, set, 39, kL2, l2, Key, Value) \
  X(rtrpc_l2_portMoveAction_set, set, 40, kL2, l2, Key, Value) \
  X(rtrpc_l2_portMoveLearn_set, set, 41, kL2, l2, Key, Value) \
  X(rtrpc_l2_legalPortMoveFlushAddrEnable_set, set, 42, kL2_12, l2, Key, Value) \
  X(rtrpc_l2_staticPortMoveAction_set, set, 43, kL2_12, l2, Key, Value) \
  X(rtrpc_l2_lookupMissFloodPortMask_set, set, 44, kL2, l2, Key, Value) \
  X(rtrpc_l2_lookupMissFloodPortMask_add, set, 45, kL2, l2, Key, Value) \
  X(rtrpc_l2_lookupMissFloodPortMask_del, set, 46, kL2, l2, Key, Value) \
  X(rtrpc_l2_lookupMissFloodPortMask_setByIndex, set, 47, kL2_36, l2, Key, Value) \
  X(rtrpc_l2_lookupMissFloodPortMaskIdx_set, set, 48, kL2_36, l2, Key, Value) \
  X(rtrpc_l2_portLookupMissAction_set, set, 49, kL2_36, l2, Key, Value) \
  X(rtrpc_l2_portUcastLookupMissAction_set, set, 50, kL2, l2, Key, Value) \
  X(rtrpc_l2_srcPortEgrFilterMask_set, set, 51, kL2, l2, Key, Value) \
  X(rtrpc_l2_srcPortEgrFilterMask_add, set, 52, kL2, l2, Key, Value) \
  X(rtrpc_l2_srcPortEgrFilterMask_del, set, 53, kL2, l2, Key, Value) \
  X(rtrpc_l2_exceptionAddrAction_set, set, 54, kL2, l2, Key, Value) \
  X(rtrpc_l2_zeroSALearningEnable_set, set, 55, kL2, l2, Key, Value) \
  X(rtrpc_l2_secureMacMode_set, set, 56, kL2_12, l2, Key, Value) \
  X(rtrpc_l2_portDynamicPortMoveForbidEnable_set, set, 57, kL2, l2, Key, Value) \
  X(rtrpc_l2_trkDynamicPortMoveForbidEnable_set, set, 58, kL2, l2, Key, Value) \
  X(rtrpc_l2_portMacFilterEnable_set, set, 59, kL2, l2, Key, Value) \
  X(rtrpc_l2_portCtrl_set, set, 60, kL2, l2, Key, Value) \
  X(rtrpc_l2_stkLearningEnable_set, set, 61, kL2, l2, Key, Value) \
  X(rtrpc_l2_stkKeepUcastEntryValid_set, set, 62, kL2, l2, Key, Value) \
  X(rtrpc_l2_addr_delByMac, set, 63, kL2, l2, Key, Value)
// clang-format on

RTRPC_L2_OPERATIONS(RTRPC_DECLARE_STUB)

// Stores the module's stubs into the SDK's dispatch table, in row order; returns 0.
std::int32_t rtrpc_l2Mapper_init(rtrpc_dispatch_slot* table);
