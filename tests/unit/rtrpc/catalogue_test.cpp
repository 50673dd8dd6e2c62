/*
 * Checks the client's operation catalogue against itself, against fixed sample values and against
 * the stubs that build the messages. The catalogue tests verify totals, numbering and both
 * lookups. The stub tests then run each probe with a sender that records the call instead of
 * reaching a driver, and compare the recorded direction, command and bytes with the catalogue
 * entry of the same name. The remaining tests cover the dispatch tables and the argument limits of
 * single stubs. Each test creates its own capture, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "probe.hpp"
#include "rtrpc/catalogue.hpp"
#include "rtrpc/result.hpp"

namespace rtrpc::test {
namespace {

// Scans the whole catalogue on each call and counts entries that match both the direction and the
// module.
std::size_t count(Direction direction, std::uint32_t module) {
  return static_cast<std::size_t>(std::count_if(catalogue().begin(), catalogue().end(), [&](const CatalogueEntry& e) {
    return e.direction == direction && e.module == module;
  }));
}

TEST(CatalogueTest, HasEveryOperationOfTheSevenModules) {
  // The per-module counts below also add up to 429, so an entry in an eighth module would break
  // either this total or one of those counts.
  EXPECT_EQ(catalogue().size(), 429U);
  struct ModuleCount {
    std::uint32_t module;
    std::size_t get;
    std::size_t set;
  };
  for (const ModuleCount& m : {ModuleCount{0x02, 61, 64}, ModuleCount{0x07, 72, 71}, ModuleCount{0x0F, 20, 20},
                               ModuleCount{0x10, 11, 10}, ModuleCount{0x14, 21, 23}, ModuleCount{0x1D, 27, 28},
                               ModuleCount{0x2D, 0, 1}}) {
    EXPECT_EQ(count(Direction::get, m.module), m.get) << m.module;
    EXPECT_EQ(count(Direction::set, m.module), m.set) << m.module;
  }
}

TEST(CatalogueTest, CommandNumbersFollowModuleAndIndexAndAreUniquePerDirection) {
  // Keyed by the pair because a get and a set may share a number, as 0xF27E8 does. Names, in
  // contrast, must be unique across both directions.
  std::set<std::pair<Direction, std::uint32_t>> commands;
  std::set<std::string_view> names;
  for (const CatalogueEntry& e : catalogue()) {
    // For rtrpc_port_adminEnable_set, module 7 and index 14 give 0x70000 + 0x27E8 + 0xE = 0x727F6.
    EXPECT_EQ(e.command, (e.module << 16) + 0x27E8 + e.index) << e.name;
    EXPECT_TRUE(commands.insert({e.direction, e.command}).second) << e.name;
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    // The rule runs one way only: a name ending in _get must be a get, but other names prove
    // nothing, as rtrpc_l2_addr_add is a get too.
    const bool verb_matches = e.name.ends_with("_get") ? e.direction == Direction::get : true;
    EXPECT_TRUE(verb_matches) << e.name;
  }
}

TEST(CatalogueTest, NamedCommandNumbers) {
  struct Named {
    const char* name;
    Direction direction;
    std::uint32_t command;
    std::uint32_t size;
    std::int32_t unit_at;
  };
  const Named named[] = {
      {"rtrpc_port_adminEnable_set", Direction::set, 0x727F6, 696, 16},
      {"rtrpc_l2_addr_add", Direction::get, 0x227F5, 148, 0},
      {"rtrpc_rt_log_config_get", Direction::get, 0x1D27EE, 24, stub::kNoUnit},
      {"rtrpc_l2_addr_init", Direction::get, 0x227F4, 148, 0},
      {"rtrpc_l2_mcastAddr_init", Direction::get, 0x227F9, 148, 0},
      {"rtrpc_l2_addr_get", Direction::get, 0x227F6, 148, 0},
      {"rtrpc_l2_mcastAddr_setByIndex", Direction::get, 0x227FD, 148, 0},
      {"rtrpc_l2_mcastAddr_addByIndex", Direction::set, 0x227FA, 116, 0},
      {"rtrpc_l2_ipMcastAddr_del", Direction::set, 0x227FD, 88, 0},
      {"rtrpc_l2_ip6McastAddr_delIgnoreIndex", Direction::set, 0x22808, 136, 0},
      {"rtrpc_l2_conflictAddr_get", Direction::get, 0x22818, 924, 0},
      {"rtrpc_l2_hwNextValidAddr_get", Direction::get, 0x2281E, 924, 0},
      {"rtrpc_l2_addrEntry_get", Direction::get, 0x22817, 924, 0},
      {"rtrpc_l2_hashIdx_get", Direction::get, 0x22824, 148, 0},
      {"rtrpc_port_phyForceFlowctrlMode_set", Direction::set, 0x72817, 16, 0},
      {"rtrpc_port_phyEyeMonitorInfo_get", Direction::get, 0x72829, 696, 16},
      {"rtrpc_port_imageFlash_load", Direction::set, 0x72814, 696, 16},
      {"rtrpc_port_linkMedia_get", Direction::get, 0x72803, 696, 16},
      {"rtrpc_macsec_sc_create", Direction::set, 0x7282A, 256, 240},
      {"rtrpc_trunk_srcPortMap_get", Direction::get, 0xF27FC, 212, 0},
      {"rtrpc__dal_phy_debug_cmd", Direction::get, 0x1D2801, 64, 0},
      {"rtrpc_phy_debug_patch_check", Direction::get, 0x1D2803, 696, 16},
      {"hal_setWatchdogMonitorEnable", Direction::set, 0x1D2802, 352, stub::kNoUnit},
      {"rtrpc_mac_debug_sds_rxCali_debugEnable_set", Direction::set, 0x1D2801, 212, stub::kNoUnit},
      {"rtrpc_mac_debug_sds_rxCali", Direction::set, 0x1D2800, 212, 84},
      {"rtrpc_phy_8390_10gMedia_set", Direction::set, 0x2D27EC, 696, 16},
      {"rtrpc_switch_flexTblFmt_get", Direction::get, 0x1427FC, 8, 0},
      {"drv_watchdog_kick", Direction::set, 0x1427F5, 48, 0},
      {"drv_tc_counterValue_get", Direction::get, 0x1427F9, 20, 0},
      {"rtrpc_dal_linkMonPolling_stop", Direction::set, 0x72824, 696, 16},
      {"rtrpc_debug_mem_show", Direction::set, 0x1D27EF, 312, 0},
  };
  for (const Named& n : named) {
    const CatalogueEntry* e = find_operation(n.name);
    ASSERT_NE(e, nullptr) << n.name;
    EXPECT_EQ(e->direction, n.direction) << n.name;
    EXPECT_EQ(e->command, n.command) << n.name;
    EXPECT_EQ(e->size, n.size) << n.name;
    EXPECT_EQ(e->unit_at, n.unit_at) << n.name;
    // Compares addresses, so lookup by number and lookup by name must reach the very same entry,
    // not just equal ones.
    EXPECT_EQ(find_operation(n.direction, n.command), e) << n.name;
  }
}

TEST(CatalogueTest, ThirtyTwoOperationsCheckTheirPointers) {
  std::size_t checked = 0;
  std::map<std::string_view, std::uint32_t> twice;
  for (const CatalogueEntry& e : catalogue()) {
    if (e.null_checks > 0) ++checked;
    // Keeps the count as well as the name, so an operation rising from two checks to three would
    // also fail.
    if (e.null_checks > 1) twice.emplace(e.name, e.null_checks);
  }
  EXPECT_EQ(checked, 32U);
  EXPECT_EQ(twice, (std::map<std::string_view, std::uint32_t>{{"rtrpc_macsec_sc_create", 2},
                                                              {"rtrpc_trunk_srcPortMap_get", 2}}));
}

TEST(CatalogueTest, EveryStubSendsItsCatalogueMessageZeroedButForTheUnit) {
  // Equals 0x5A5A0102. No byte is zero, so a unit that is cut short or misplaced shows up against
  // the zeroed message.
  constexpr std::uint32_t kUnit = 0x5A5A0000 | 0x0102;
  // Exactly one catalogue entry has no probe, so a new operation needs a probe as well to keep the
  // difference at one.
  ASSERT_EQ(probes().size(), catalogue().size() - 1);
  for (const Probe& p : probes()) {
    const CatalogueEntry* e = find_operation(p.name);
    ASSERT_NE(e, nullptr) << p.name;
    Captured captured;
    EXPECT_EQ(p.probe(CapturingSender{&captured}, kUnit, false), kOk) << p.name;
    ASSERT_EQ(captured.calls, 1) << p.name;
    EXPECT_EQ(captured.direction, e->direction) << p.name;
    EXPECT_EQ(captured.command, e->command) << p.name;
    ASSERT_EQ(captured.message.size(), e->size) << p.name;
    std::vector<std::uint8_t> expected(e->size, 0);
    // Copies the unit in host byte order at the entry's offset; with unit_at 16, bytes 16 to 19
    // are set and the rest stay zero.
    if (e->unit_at != stub::kNoUnit) std::memcpy(expected.data() + e->unit_at, &kUnit, sizeof kUnit);
    EXPECT_EQ(captured.message, expected) << p.name;
  }
}

// The last probe argument is true here and false in the previous test; with it, the stub has to
// answer before the sender is called.
TEST(CatalogueTest, NullCheckedPointersAnswerF007WithoutSending) {
  for (const Probe& p : probes()) {
    const CatalogueEntry* e = find_operation(p.name);
    if (e->null_checks == 0) continue;
    Captured captured;
    EXPECT_EQ(p.probe(CapturingSender{&captured}, 0, true), kNullPointer) << p.name;
    EXPECT_EQ(captured.calls, 0) << p.name;
  }
}

// Mappers do not coincide with modules: the port mapper has 139 slots although module 0x07 has 143
// operations, and the switch mapper has 30 against 44.
TEST(CatalogueTest, MappersFillTheirSlotCounts) {
  struct MapperCase {
    std::int32_t (*init)(rtrpc_dispatch_slot*);
    stub::Mapper mapper;
    std::size_t slots;
  };
  for (const MapperCase& m : {MapperCase{rtrpc_l2Mapper_init, stub::Mapper::l2, 124},
                              MapperCase{rtrpc_portMapper_init, stub::Mapper::port, 139},
                              MapperCase{rtrpc_trunkMapper_init, stub::Mapper::trunk, 40},
                              MapperCase{rtrpc_mirrorMapper_init, stub::Mapper::mirror, 21},
                              MapperCase{rtrpc_switchMapper_init, stub::Mapper::switch_, 30}}) {
    // The init functions receive a bare pointer without a length, so the array must be larger than
    // the biggest mapper. Zeroing it lets filled slots be counted as non-null pointers.
    std::array<rtrpc_dispatch_slot, 200> table{};
    EXPECT_EQ(m.init(table.data()), 0);
    const auto filled = static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [](auto s) { return s; }));
    EXPECT_EQ(filled, m.slots);
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(catalogue().begin(), catalogue().end(),
                                                     [&](const CatalogueEntry& e) { return e.mapper == m.mapper; })),
              m.slots);
  }
  std::array<rtrpc_dispatch_slot, 200> table{};
  rtrpc_switchMapper_init(table.data());
  EXPECT_EQ(table[0], reinterpret_cast<rtrpc_dispatch_slot>(&rtrpc_switch_cpuMaxPktLen_get));
}

// Pins the limit from both sides: nine entries are refused before sending, eight go through. The
// capture is shared, so the final count of one also shows that the refused call added nothing.
TEST(CatalogueTest, ConflictListLongerThanTheMessageIsRefused) {
  Captured captured;
  Bytes<100> entry{};
  std::array<Bytes<100>, 9> found{};
  std::uint32_t count = 0;
  EXPECT_EQ(stubs::rtrpc_l2_conflictAddr_get::run(CapturingSender{&captured}, 0, &entry, found.data(), 9, &count),
            0xF001);  // the SDK's code for an invalid input
  EXPECT_EQ(captured.calls, 0);
  EXPECT_EQ(stubs::rtrpc_l2_conflictAddr_get::run(CapturingSender{&captured}, 0, &entry, found.data(), 8, &count), kOk);
  EXPECT_EQ(captured.calls, 1);
}

TEST(CatalogueTest, DebugCommandTextMustFitItsField) {
  Captured captured;
  const WordPair pair{};
  const std::string longest(31, 'x');
  EXPECT_EQ(stubs::rtrpc__dal_phy_debug_cmd::run(CapturingSender{&captured}, 0, longest.c_str(), &pair, 0, 0, 0, 0, 0), kOk);
  // The text starts at byte 4, after the unit. Its 31 characters end at byte 34 and the terminator
  // takes byte 35, which makes a 32-byte field.
  EXPECT_EQ(captured.message[4 + 30], 'x');
  EXPECT_EQ(captured.message[4 + 31], 0);
  const std::string too_long(32, 'x');
  // The accepted call left the call count at one, so it is reset before checking that the refused
  // one sends nothing.
  captured = {};
  EXPECT_EQ(stubs::rtrpc__dal_phy_debug_cmd::run(CapturingSender{&captured}, 0, too_long.c_str(), &pair, 0, 0, 0, 0, 0),
            0xF001);  // the SDK's code for an invalid input
  EXPECT_EQ(captured.calls, 0);
}

TEST(CatalogueTest, MacsecCreateWritesTheIndexOnSuccessOnly) {
  Captured captured;
  const Bytes<36> record{};
  // A recognisable start value: if the sender's error 0x1234 is passed back, the index must still
  // be 7.
  std::uint32_t index = 7;
  const auto driver_fails = CapturingSender{&captured, 0x1234};
  EXPECT_EQ(stubs::rtrpc_macsec_sc_create::run(driver_fails, 0, 3, 1, &record, &index), 0x1234);
  EXPECT_EQ(index, 7U);
  // The record and the index are each passed as null in turn, matching the two null checks the
  // catalogue lists for this operation.
  EXPECT_EQ(stubs::rtrpc_macsec_sc_create::run(CapturingSender{&captured}, 0, 3, 1, nullptr, &index), kNullPointer);
  EXPECT_EQ(stubs::rtrpc_macsec_sc_create::run(CapturingSender{&captured}, 0, 3, 1, &record, nullptr), kNullPointer);
}

}  // namespace
}  // namespace rtrpc::test
