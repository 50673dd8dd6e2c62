// Every operation of four whole SDK modules (trunk, mirror, switch, debug) as the catalogue of chip
// operations lists it: name, direction, command number, message size, unit place and the number of
// null-checked pointers; the client's catalogue must hold exactly these rows for those modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>

#include "rtrpc/catalogue.hpp"

namespace rtrpc::test {
namespace {

// One row holds the expected values for one catalogue entry. Rows are aggregates filled by
// position, so swapping command and size would still compile: both are unsigned 32-bit numbers. An
// entry's index and mapper have no member here, and its module is worked out from the command by
// module_of.
struct GoldenRow {
  // Lookup key for find_operation, so it has to match the catalogue's spelling exactly, including
  // the double underscore in rtrpc__dal_phy_debug_cmd. It must also be unique across both
  // directions, because the second test compares the number of distinct names with the number of
  // rows.
  std::string_view name;
  // Needed beside the command, because one number can serve once in each direction: 0xF27E8 is
  // rtrpc_trunk_mode_get as a get and rtrpc_trunk_mode_set as a set. The name does not always
  // reveal it either, since rtrpc_mirror_group_init and rtrpc_switch_deviceCapability_print are
  // listed as get.
  Direction direction;
  // The module sits above the low 16 bits, which hold 0x27E8 plus the entry's index. For 0x1D2804
  // that gives module 0x1D and index 0x2804 - 0x27E8 = 28. A get and its matching set need not
  // share a number: rtrpc_switch_chksumFailAction is 0x1427F0 as a get but 0x1427EE as a set.
  std::uint32_t command;
  // Message length in bytes. It cannot be derived from the module: the switch rows range from 8 to
  // 1088, and rtrpc_rt_log_config_get has 24 where the other log rows have 352.
  std::uint32_t size;
  // Byte offset of the 32-bit unit number inside the message, or kNoUnit when the message carries
  // none. Zero is a real offset, so it must not be used to mean that there is no unit. With 84 in
  // a 212-byte message, the unit fills bytes 84 to 87.
  std::int32_t unit_at;
  // A count and not a flag: rtrpc_trunk_srcPortMap_get has 2, while the set of the same name has
  // 0.
  std::uint32_t null_checks;
};

// Short aliases keep every table row on one line. Inside this namespace a bare get or set means
// these constants, which is why the container used further down has to be spelled std::set.
constexpr Direction get = Direction::get;
constexpr Direction set = Direction::set;
// Taken from the stub code rather than written as a number, so the rows follow if the marker's
// value changes.
constexpr std::int32_t kNoUnit = stub::kNoUnit;

// The 160 rows are grouped by module, gets before sets, with commands rising inside each group.
// The tests do not depend on that order, but it makes gaps visible, and the gaps are part of the
// expected data: 0xF27F4 appears in neither direction, the mirror gets start at 0x1027E9, and the
// debug module has 0x1D27EE only as a get and 0x1D27EF only as a set. Do not renumber rows to
// close them.
constexpr GoldenRow kGolden[] = {
    {"rtrpc_trunk_mode_get", get, 0xF27E8, 212, 0, 0},
    {"rtrpc_trunk_port_get", get, 0xF27E9, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmBind_get", get, 0xF27EA, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmTypeBind_get", get, 0xF27EB, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmParam_get", get, 0xF27EC, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmTypeParam_get", get, 0xF27ED, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmShift_get", get, 0xF27EE, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmShiftGbl_get", get, 0xF27EF, 212, 0, 0},
    {"rtrpc_trunk_trafficSeparate_get", get, 0xF27F0, 212, 0, 0},
    {"rtrpc_trunk_localPort_get", get, 0xF27F1, 212, 0, 0},
    {"rtrpc_trunk_egrPort_get", get, 0xF27F2, 212, 0, 0},
    {"rtrpc_trunk_tunnelHashSrc_get", get, 0xF27F3, 212, 0, 0},
    {"rtrpc_trunk_trafficSeparateEnable_get", get, 0xF27F5, 212, 0, 0},
    {"rtrpc_trunk_trafficSeparateDivision_get", get, 0xF27F6, 212, 0, 0},
    {"rtrpc_trunk_stkTrkPort_get", get, 0xF27F7, 212, 0, 0},
    {"rtrpc_trunk_stkTrkHash_get", get, 0xF27F8, 212, 0, 0},
    {"rtrpc_trunk_stkDistributionAlgorithmTypeBind_get", get, 0xF27F9, 212, 0, 0},
    {"rtrpc_trunk_localFirst_get", get, 0xF27FA, 212, 0, 0},
    {"rtrpc_trunk_localFirstFailOver_get", get, 0xF27FB, 212, 0, 0},
    {"rtrpc_trunk_srcPortMap_get", get, 0xF27FC, 212, 0, 2},
    {"rtrpc_trunk_mode_set", set, 0xF27E8, 212, 0, 0},
    {"rtrpc_trunk_port_set", set, 0xF27E9, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmBind_set", set, 0xF27EA, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmTypeBind_set", set, 0xF27EB, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmParam_set", set, 0xF27EC, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmTypeParam_set", set, 0xF27ED, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmShift_set", set, 0xF27EE, 212, 0, 0},
    {"rtrpc_trunk_distributionAlgorithmShiftGbl_set", set, 0xF27EF, 212, 0, 0},
    {"rtrpc_trunk_trafficSeparate_set", set, 0xF27F0, 212, 0, 0},
    {"rtrpc_trunk_localPort_set", set, 0xF27F1, 212, 0, 0},
    {"rtrpc_trunk_egrPort_set", set, 0xF27F2, 212, 0, 0},
    {"rtrpc_trunk_tunnelHashSrc_set", set, 0xF27F3, 212, 0, 0},
    {"rtrpc_trunk_trafficSeparateEnable_set", set, 0xF27F5, 212, 0, 0},
    {"rtrpc_trunk_trafficSeparateDivision_set", set, 0xF27F6, 212, 0, 0},
    {"rtrpc_trunk_stkTrkPort_set", set, 0xF27F7, 212, 0, 0},
    {"rtrpc_trunk_stkTrkHash_set", set, 0xF27F8, 212, 0, 0},
    {"rtrpc_trunk_stkDistributionAlgorithmTypeBind_set", set, 0xF27F9, 212, 0, 0},
    {"rtrpc_trunk_localFirst_set", set, 0xF27FA, 212, 0, 0},
    {"rtrpc_trunk_localFirstFailOver_set", set, 0xF27FB, 212, 0, 0},
    {"rtrpc_trunk_srcPortMap_set", set, 0xF27FC, 212, 0, 0},
    {"rtrpc_mirror_group_init", get, 0x1027E9, 124, 0, 0},
    {"rtrpc_mirror_group_get", get, 0x1027EA, 124, 0, 0},
    {"rtrpc_mirror_rspanIgrMode_get", get, 0x1027EB, 124, 0, 0},
    {"rtrpc_mirror_rspanEgrMode_get", get, 0x1027EC, 124, 0, 0},
    {"rtrpc_mirror_rspanTag_get", get, 0x1027ED, 124, 0, 0},
    {"rtrpc_mirror_sflowMirrorSampleRate_get", get, 0x1027EE, 124, 0, 0},
    {"rtrpc_mirror_egrQueue_get", get, 0x1027EF, 124, 0, 0},
    {"rtrpc_mirror_sflowPortIgrSampleRate_get", get, 0x1027F0, 124, 0, 0},
    {"rtrpc_mirror_sflowPortEgrSampleRate_get", get, 0x1027F1, 124, 0, 0},
    {"rtrpc_mirror_sflowSampleCtrl_get", get, 0x1027F2, 124, 0, 0},
    {"rtrpc_mirror_sflowSampleTarget_get", get, 0x1027F3, 124, 0, 1},
    {"rtrpc_mirror_group_set", set, 0x1027E8, 124, 0, 0},
    {"rtrpc_mirror_rspanIgrMode_set", set, 0x1027E9, 124, 0, 0},
    {"rtrpc_mirror_rspanEgrMode_set", set, 0x1027EA, 124, 0, 0},
    {"rtrpc_mirror_rspanTag_set", set, 0x1027EB, 124, 0, 0},
    {"rtrpc_mirror_sflowMirrorSampleRate_set", set, 0x1027EC, 124, 0, 0},
    {"rtrpc_mirror_egrQueue_set", set, 0x1027ED, 124, 0, 0},
    {"rtrpc_mirror_sflowPortIgrSampleRate_set", set, 0x1027EE, 124, 0, 0},
    {"rtrpc_mirror_sflowPortEgrSampleRate_set", set, 0x1027EF, 124, 0, 0},
    {"rtrpc_mirror_sflowSampleCtrl_set", set, 0x1027F0, 124, 0, 0},
    {"rtrpc_mirror_sflowSampleTarget_set", set, 0x1027F1, 124, 0, 0},
    {"rtrpc_switch_cpuMaxPktLen_get", get, 0x1427E8, 28, 0, 0},
    {"rtrpc_switch_maxPktLenLinkSpeed_get", get, 0x1427E9, 28, 0, 0},
    {"rtrpc_switch_portMaxPktLenLinkSpeed_get", get, 0x1427EA, 28, 0, 1},
    {"rtrpc_switch_maxPktLenTagLenCntIncEnable_get", get, 0x1427EB, 28, 0, 0},
    {"rtrpc_switch_snapMode_get", get, 0x1427EC, 28, 0, 0},
    {"rtrpc_switch_portMaxPktLenTagLenCntIncEnable_get", get, 0x1427ED, 28, 0, 1},
    {"rtrpc_switch_deviceInfo_get", get, 0x1427EE, 1088, 0, 0},
    {"rtrpc_switch_deviceCapability_print", get, 0x1427EF, 28, 0, 0},
    {"rtrpc_switch_chksumFailAction_get", get, 0x1427F0, 36, 0, 0},
    {"rtrpc_switch_recalcCRCEnable_get", get, 0x1427F1, 36, 0, 0},
    {"rtrpc_switch_mgmtMacAddr_get", get, 0x1427F2, 48, 0, 0},
    {"rtrpc_switch_IPv4Addr_get", get, 0x1427F3, 48, 0, 0},
    {"rtrpc_switch_pkt2CpuTypeFormat_get", get, 0x1427F4, 48, 0, 0},
    {"rtrpc_switch_pppoeIpParseEnable_get", get, 0x1427F5, 48, 0, 0},
    {"drv_watchdog_enable_get", get, 0x1427F6, 48, 0, 0},
    {"drv_watchdog_threshold_get", get, 0x1427F7, 16, 0, 0},
    {"drv_watchdog_scale_get", get, 0x1427F8, 16, 0, 0},
    {"drv_tc_counterValue_get", get, 0x1427F9, 20, 0, 0},
    {"rtrpc_switch_cpuPktTruncateEnable_get", get, 0x1427FA, 36, 0, 0},
    {"rtrpc_switch_cpuPktTruncateLen_get", get, 0x1427FB, 36, 0, 0},
    {"rtrpc_switch_flexTblFmt_get", get, 0x1427FC, 8, 0, 1},
    {"rtrpc_switch_cpuMaxPktLen_set", set, 0x1427E8, 28, 0, 0},
    {"rtrpc_switch_maxPktLenLinkSpeed_set", set, 0x1427E9, 28, 0, 0},
    {"rtrpc_switch_portMaxPktLenLinkSpeed_set", set, 0x1427EA, 28, 0, 0},
    {"rtrpc_switch_maxPktLenTagLenCntIncEnable_set", set, 0x1427EB, 28, 0, 0},
    {"rtrpc_switch_snapMode_set", set, 0x1427EC, 28, 0, 0},
    {"rtrpc_switch_portMaxPktLenTagLenCntIncEnable_set", set, 0x1427ED, 28, 0, 0},
    {"rtrpc_switch_chksumFailAction_set", set, 0x1427EE, 36, 0, 0},
    {"rtrpc_switch_recalcCRCEnable_set", set, 0x1427EF, 36, 0, 0},
    {"rtrpc_switch_mgmtMacAddr_set", set, 0x1427F0, 48, 0, 0},
    {"rtrpc_switch_IPv4Addr_set", set, 0x1427F1, 48, 0, 0},
    {"rtrpc_switch_pkt2CpuTypeFormat_set", set, 0x1427F2, 48, 0, 0},
    {"rtrpc_switch_pppoeIpParseEnable_set", set, 0x1427F3, 48, 0, 0},
    {"drv_watchdog_enable_set", set, 0x1427F4, 48, 0, 0},
    {"drv_watchdog_kick", set, 0x1427F5, 48, 0, 0},
    {"drv_watchdog_threshold_set", set, 0x1427F6, 16, 0, 0},
    {"drv_watchdog_scale_set", set, 0x1427F7, 16, 0, 0},
    {"drv_tc_enable_set", set, 0x1427F8, 20, 0, 0},
    {"drv_tc_mode_set", set, 0x1427F9, 20, 0, 0},
    {"drv_tc_divFactor_set", set, 0x1427FA, 20, 0, 0},
    {"drv_tc_dataInitValue_set", set, 0x1427FB, 20, 0, 0},
    {"rtrpc_switch_cpuPktTruncateEnable_set", set, 0x1427FC, 36, 0, 0},
    {"rtrpc_switch_cpuPktTruncateLen_set", set, 0x1427FD, 36, 0, 0},
    {"rtrpc_switch_flexTblFmt_set", set, 0x1427FE, 8, 0, 0},
    {"rtrpc_rt_log_enable_get", get, 0x1D27E8, 352, kNoUnit, 0},
    {"rtrpc_rt_log_level_get", get, 0x1D27E9, 352, kNoUnit, 0},
    {"rtrpc_rt_log_mask_get", get, 0x1D27EA, 352, kNoUnit, 0},
    {"rtrpc_rt_log_type_get", get, 0x1D27EB, 352, kNoUnit, 0},
    {"rtrpc_rt_log_format_get", get, 0x1D27EC, 352, kNoUnit, 0},
    {"rtrpc_rt_log_moduleMask_get", get, 0x1D27ED, 352, kNoUnit, 0},
    {"rtrpc_rt_log_config_get", get, 0x1D27EE, 24, kNoUnit, 0},
    {"rtrpc_hal_getDbgCntr", get, 0x1D27F0, 352, 0, 0},
    {"rtrpc_hal_getDbgEncapCntr", get, 0x1D27F1, 352, 0, 0},
    {"rtrpc_hal_getFlowCtrlIgrPortUsedPageCnt", get, 0x1D27F2, 352, 0, 0},
    {"rtrpc_hal_getFlowCtrlEgrPortUsedPageCnt", get, 0x1D27F3, 352, 0, 0},
    {"rtrpc_hal_getFlowCtrlPortIgrQueueUsedPageCnt", get, 0x1D27F4, 352, 0, 0},
    {"rtrpc_hal_getFlowCtrlPortQueueUsedPageCnt", get, 0x1D27F5, 352, 0, 0},
    {"rtrpc_hal_getFlowCtrlSystemUsedPageCnt", get, 0x1D27F6, 352, 0, 0},
    {"rtrpc_hal_getFlowCtrlSystemPublicUsedPageCnt", get, 0x1D27F7, 352, 0, 0},
    {"rtrpc_hal_getFlowCtrlSystemPublicResource_get", get, 0x1D27F8, 352, 0, 0},
    {"rtrpc_hal_getFlowCtrlSystemIgrQueueUsedPageCnt", get, 0x1D27F9, 352, 0, 0},
    {"rtrpc_hal_getFlowCtrlRepctQueueCntrInfo", get, 0x1D27FA, 352, 0, 0},
    {"rtrpc_hal_getWatchdogCnt", get, 0x1D27FB, 352, 0, 0},
    {"rtrpc_hal_repctQueueEmptyStatus_get", get, 0x1D27FC, 352, 0, 0},
    {"rtrpc_hal_repctQueueStickEnable_get", get, 0x1D27FD, 352, 0, 0},
    {"rtrpc_hal_repctQueueFetchEnable_get", get, 0x1D27FE, 352, 0, 0},
    {"rtrpc_mac_debug_sds_rxCaliEnable_get", get, 0x1D27FF, 212, 84, 0},
    {"rtrpc_mac_debug_sds_rxCaliStatus_get", get, 0x1D2800, 212, 84, 0},
    {"rtrpc__dal_phy_debug_cmd", get, 0x1D2801, 64, 0, 0},
    {"rtrpc_phy_debug_get", get, 0x1D2802, 696, 16, 0},
    {"rtrpc_phy_debug_patch_check", get, 0x1D2803, 696, 16, 0},
    {"rtrpc_rt_log_enable_set", set, 0x1D27E8, 352, kNoUnit, 0},
    {"rtrpc_rt_log_level_set", set, 0x1D27E9, 352, kNoUnit, 0},
    {"rtrpc_rt_log_mask_set", set, 0x1D27EA, 352, kNoUnit, 0},
    {"rtrpc_rt_log_type_set", set, 0x1D27EB, 352, kNoUnit, 0},
    {"rtrpc_rt_log_format_set", set, 0x1D27EC, 352, kNoUnit, 0},
    {"rtrpc_rt_log_moduleMask_set", set, 0x1D27ED, 352, kNoUnit, 0},
    {"rtrpc_debug_mem_show", set, 0x1D27EF, 312, 0, 0},
    {"rtrpc_hal_dumpHsb", set, 0x1D27F0, 352, 0, 0},
    {"rtrpc_hal_dumpPmi", set, 0x1D27F1, 352, 0, 0},
    {"rtrpc_hal_dumpPpi", set, 0x1D27F2, 352, 0, 0},
    {"rtrpc_hal_dumpHsa", set, 0x1D27F3, 352, 0, 0},
    {"rtrpc_hal_dumpHsm", set, 0x1D27F4, 352, 0, 0},
    {"rtrpc_hal_dumpHsb_openflow", set, 0x1D27F5, 352, 0, 0},
    {"rtrpc_hal_dumpHsa_openflow", set, 0x1D27F6, 352, 0, 0},
    {"rtrpc_hal_dumpHsm_openflow", set, 0x1D27F7, 352, 0, 0},
    {"rtrpc_hal_dumpHsmIdx", set, 0x1D27F8, 352, 0, 0},
    {"rtrpc_hal_resetFlowCtrlIgrPortUsedPageCnt", set, 0x1D27F9, 352, 0, 0},
    {"rtrpc_hal_resetFlowCtrlEgrPortUsedPageCnt", set, 0x1D27FA, 352, 0, 0},
    {"rtrpc_hal_resetFlowCtrlSystemUsedPageCnt", set, 0x1D27FB, 352, 0, 0},
    {"rtrpc_hal_resetFlowCtrlRepctQueueUsedPageCnt", set, 0x1D27FC, 352, 0, 0},
    {"rtrpc_hal_repctQueueStickEnable_set", set, 0x1D27FD, 352, 0, 0},
    {"rtrpc_hal_repctQueueFetchEnable_set", set, 0x1D27FE, 352, 0, 0},
    {"rtrpc_mac_debug_sds_rxCaliEnable_set", set, 0x1D27FF, 212, 84, 0},
    {"rtrpc_mac_debug_sds_rxCali", set, 0x1D2800, 212, 84, 0},
    {"rtrpc_mac_debug_sds_rxCali_debugEnable_set", set, 0x1D2801, 212, kNoUnit, 0},
    {"hal_setWatchdogMonitorEnable", set, 0x1D2802, 352, kNoUnit, 0},
    {"rtrpc_phy_debug_batch_op_set", set, 0x1D2803, 696, 16, 0},
    {"rtrpc_phy_debug_batch_port_set", set, 0x1D2804, 696, 16, 0},
};

// Dropping the low 16 bits leaves the module: 0xF27E8 gives 0x0F and 0x1427FE gives 0x14. Passing
// from 0x1D27FF to 0x1D2800 changes only the low half, so both remain in module 0x1D.
constexpr std::uint32_t module_of(std::uint32_t command) { return command >> 16; }

// Covers one direction of the comparison, from table to catalogue: each row must be found by name
// and agree in every listed value. Extra catalogue entries go unnoticed here and are left to the
// next test.
TEST(CatalogueModulesTest, RowsMatchTheTranscribedTable) {
  for (const GoldenRow& golden : kGolden) {
    const CatalogueEntry* entry = find_operation(golden.name);
    // A fatal check, because the lines below dereference entry. An unknown name therefore ends the
    // whole test and leaves later rows unchecked, whereas a wrong value is only recorded and the
    // loop goes on. The streamed name tells which row failed.
    ASSERT_NE(entry, nullptr) << golden.name;
    EXPECT_EQ(entry->direction, golden.direction) << golden.name;
    EXPECT_EQ(entry->command, golden.command) << golden.name;
    // The catalogue stores the module separately from the command, so this catches an entry whose
    // two values disagree even when its command is right.
    EXPECT_EQ(entry->module, module_of(golden.command)) << golden.name;
    EXPECT_EQ(entry->size, golden.size) << golden.name;
    EXPECT_EQ(entry->unit_at, golden.unit_at) << golden.name;
    EXPECT_EQ(entry->null_checks, golden.null_checks) << golden.name;
  }
}

// Covers the other direction, from catalogue to table. Together with the previous test it makes
// the two lists equal for these modules, so adding an operation to one of them needs a new row
// here.
TEST(CatalogueModulesTest, TheModulesHoldNoOtherOperation) {
  // Collected from the rows instead of being listed by hand, so a single row is enough to bring
  // its whole module under the completeness check below.
  std::set<std::uint32_t> modules;
  std::set<std::string_view> golden_names;
  for (const GoldenRow& golden : kGolden) {
    modules.insert(module_of(golden.command));
    golden_names.insert(golden.name);
  }
  // Guards the collected set itself: a mistyped high digit in a command would add a stray module,
  // and deleting all rows of a module would silently drop it from the loop below. The extra
  // parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(modules, (std::set<std::uint32_t>{0x0F, 0x10, 0x14, 0x1D}));
  // A set drops duplicates, so a name pasted twice among the 160 rows would leave 159 names and
  // fail here.
  EXPECT_EQ(golden_names.size(), std::size(kGolden));
  for (const CatalogueEntry& entry : catalogue()) {
    // Entries of other modules are skipped, since the table makes no statement about them.
    if (modules.contains(entry.module)) {
      EXPECT_TRUE(golden_names.contains(entry.name)) << entry.name;
    }
  }
}

}  // namespace
}  // namespace rtrpc::test
