// The L2 table's reads against the chip simulator, through the real chip client and the interposer
// (preloaded, see CMakeLists.txt): entries in chip order, the static/dynamic split, the learning
// configuration, each read failure with its text, and walks whose chip never answers the end code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "configuring/native/l2_table.hpp"
#include "unit/log_capture.hpp"
#include "rtrpc/l2.hpp"
#include "support/chip_simulator.hpp"

namespace ostrel::configuring::native::l2_table {
namespace {

using models::l2_table::EntryPortState;
using models::l2_table::MulticastItem;
using models::l2_table::PortState;
using models::l2_table::UnicastItem;

// Helpers that place entries straight into the simulated chip through the client. Their ASSERT_EQ
// ends just the helper on a failure, not the calling test, which then continues with the failure
// recorded.
class NativeL2Table : public test::ChipSimulatorTest {
 protected:
  static void add_unicast(std::uint32_t vid, models::MacAddress mac, std::uint32_t port, std::uint32_t flags) {
    // Value initialisation leaves the fields not set here at zero, so an entry differs from others
    // just in what the test passes in.
    rtk_l2_ucastAddr_s entry{};
    entry.vid = vid;
    std::memcpy(entry.mac, mac.data(), 6);
    entry.port = port;
    entry.flags = flags;
    ASSERT_EQ(rtrpc_l2_addr_add(0, &entry), 0);
  }
  static void add_multicast(std::uint16_t vid, models::MacAddress mac, std::uint32_t word0) {
    rtk_l2_mcastAddr_s entry{};
    entry.vid = vid;
    std::memcpy(entry.mac, mac.data(), 6);
    entry.portmask[0] = word0;
    ASSERT_EQ(rtrpc_l2_mcastAddr_add(0, &entry), 0);
  }
};

// Reduces the items to their ports, which lets one comparison check both which entries were
// returned and their order.
std::vector<std::uint8_t> ports_of(const std::vector<UnicastItem>& items) {
  std::vector<std::uint8_t> ports;
  for (const auto& item : items) ports.push_back(item.port);
  return ports;
}

// The seeded chip holds three learned entries, on ports 1, 2 and 5.
TEST_F(NativeL2Table, StaticAndDynamicEntriesAreSplitByTheStaticFlagInChipOrder) {
  // Without added entries the static list is a success with no items, since the seeded entries are
  // all dynamic.
  EXPECT_THAT(*get_static_unicast_macs(), ::testing::IsEmpty());
  add_unicast(10, {0, 0x11, 0x22, 0x33, 0x44, 0x55}, 3, 0x08);
  add_unicast(0x7000B, {0, 0x11, 0x22, 0x33, 0x44, 0x66}, 0x104, 0x08);  // bits above the item's width
  add_unicast(20, {2, 0, 0, 0, 0, 9}, 9, 0);

  const auto statics = get_static_unicast_macs();
  ASSERT_TRUE(statics) << statics.error().text();
  ASSERT_EQ(statics->size(), 2u);
  EXPECT_EQ((*statics)[0].vlan, 10);
  EXPECT_EQ((*statics)[0].mac, (models::MacAddress{0, 0x11, 0x22, 0x33, 0x44, 0x55}));
  // The item keeps the low bits of the chip's wider words: 0x7000B becomes VLAN 11 (0x000B) and
  // port 0x104 becomes 4.
  EXPECT_EQ((*statics)[1].vlan, 11);
  EXPECT_EQ((*statics)[1].port, 4);
  EXPECT_EQ(ports_of(*statics), (std::vector<std::uint8_t>{3, 4}));
  const auto records = static_ucast();
  ASSERT_TRUE(records);
  EXPECT_EQ((*records)[1].vid, 0x7000Bu);  // the records as the chip gave them

  const auto dynamics = get_dynamic_unicast_macs();
  ASSERT_TRUE(dynamics);
  // The seeded ports 1, 2 and 5 come before the added 9, and the two static entries on 3 and 4 are
  // left out.
  EXPECT_EQ(ports_of(*dynamics), (std::vector<std::uint8_t>{1, 2, 5, 9}));
}

TEST_F(NativeL2Table, MulticastEntriesShowPortsZeroTo27) {
  EXPECT_THAT(*get_multicast_macs(), ::testing::IsEmpty());
  // Bits 0, 2 and 28 are set. Bit 28 lies past the last port and must not show in the item, while
  // the next entry's 0x08000000 is bit 27, the highest port that does.
  add_multicast(1, {1, 0, 0x5E, 0, 0, 1}, 0x10000005);
  add_multicast(7, {1, 0, 0x5E, 0, 0, 2}, 0x08000000);
  const auto items = get_multicast_macs();
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 2u);
  models::PortArray<EntryPortState> expected;
  expected.fill(EntryPortState::No);
  expected[0] = expected[2] = EntryPortState::Yes;
  EXPECT_EQ((*items)[0].ports, expected);
  EXPECT_EQ((*items)[0].vlan, 1);
  expected.fill(EntryPortState::No);
  expected[27] = EntryPortState::Yes;
  EXPECT_EQ((*items)[1].ports, expected);
  EXPECT_EQ((*items)[1].mac, (models::MacAddress{1, 0, 0x5E, 0, 0, 2}));
  // The raw record keeps bit 28, so the narrowing to 28 ports happens when the item is made and
  // not when the table is read.
  EXPECT_EQ((*mcast_entries())[0].portmask[0], 0x10000005u);
}

// A simulator command that makes one call of a walk fail, the reading function to run, and the
// complete error text expected from it.
struct WalkFailure {
  const char* name;
  const char* inject;
  std::function<tl::expected<void, SwitchConfigError>()> read;
  std::string text;
};

// The reading functions return lists of different types. Mapping the value to void gives them a
// common signature for one table and leaves the error untouched.
template <typename Read>
std::function<tl::expected<void, SwitchConfigError>()> discarding(Read read) {
  return [read] { return read().map([](const auto&) {}); };
}

// The failing call is the fifth: four entries were read and are dropped.
TEST_F(NativeL2Table, AWalkThatFailsAnswersTheKindTableAndSignedCode) {
  // The three seeded entries and these two make five unicast entries, so the fifth call is still
  // within the table. With the four multicast entries below, the fifth call is the one that would
  // otherwise answer the end.
  add_unicast(30, {2, 0, 0, 0, 0, 0x30}, 7, 0);
  add_unicast(31, {2, 0, 0, 0, 0, 0x31}, 8, 0x08);
  add_multicast(1, {1, 0, 0x5E, 0, 0, 1}, 1);
  add_multicast(2, {1, 0, 0x5E, 0, 0, 2}, 1);
  add_multicast(3, {1, 0, 0x5E, 0, 0, 3}, 1);
  add_multicast(4, {1, 0, 0x5E, 0, 0, 4}, 1);
  // The code appears in the text as a signed 32-bit number: 0xF031 is 61489, 0xFFFFFFFF is -1 and
  // 0x6000B is 393227. A call that fails with errno 5 instead of a chip code is reported as 61489
  // too. The functions returning records and those returning items must give the same kind of
  // error.
  const std::vector<WalkFailure> cases{
      {"dynamic", "inject get rtrpc_l2_nextValidAddr_get 5 code 0xF031", discarding(get_dynamic_unicast_macs),
       "Error while get config: L2 table error while getting dynamic unicast MAC value: 61489"},
      {"static", "inject get rtrpc_l2_nextValidAddr_get 5 code -7", discarding(static_ucast),
       "Error while get config: L2 table error while getting static unicast MAC value: -7"},
      {"static items", "inject get rtrpc_l2_nextValidAddr_get 1 errno 5", discarding(get_static_unicast_macs),
       "Error while get config: L2 table error while getting static unicast MAC value: 61489"},
      {"multicast", "inject get rtrpc_l2_nextValidMcastAddr_get 5 code 0xFFFFFFFF", discarding(mcast_entries),
       "Error while get config: L2 table error while getting  multicast MAC value: -1"},
      {"multicast items", "inject get rtrpc_l2_nextValidMcastAddr_get 2 code 0x6000B", discarding(get_multicast_macs),
       "Error while get config: L2 table error while getting  multicast MAC value: 393227"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each failure is armed right before its own read, and the command must be accepted; otherwise
    // the walk could succeed and the case would test nothing.
    ASSERT_EQ(chip(c.inject), "ok\n");
    const auto result = c.read();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.text);
    EXPECT_EQ(result.error().status(), 400u);
  }
}

TEST_F(NativeL2Table, TheSecondEndCodeEndsAWalkToo) {
  add_multicast(1, {1, 0, 0x5E, 0, 0, 1}, 1);
  add_multicast(2, {1, 0, 0x5E, 0, 0, 2}, 1);
  // 0x6000A on the second call must count as the end and not as a failure, in contrast to 0x6000B
  // in the test above. The entry from the first call is kept, and the second one in the chip is
  // not reached, so one item remains.
  ASSERT_EQ(chip("inject get rtrpc_l2_nextValidMcastAddr_get 2 code 0x6000A"), "ok\n");
  const auto items = get_multicast_macs();
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 1u);
}

// A registered unit-translation hook that settles every call answers success without data: the chip
// never answers the end code, and each walk stops at its bound.
TEST_F(NativeL2Table, WalksWhoseChipNeverAnswersTheEndStopAtTheBound) {
  // The hook is global to the client, so the destructor removes it however the test ends; left in
  // place it would settle the calls of later tests as well. The lambda captures nothing, which
  // lets it convert to the plain function pointer the client takes.
  struct SettleEveryCall {
    SettleEveryCall() {
      rtrpc_unitIdTranslateFunc_reg([](std::uint32_t, std::uint32_t*, std::uintptr_t, std::uintptr_t) {
        return std::int32_t{1};
      });
    }
    ~SettleEveryCall() { rtrpc_unitIdTranslateFunc_reg(nullptr); }
  } const settle;
  // Taking the number from kWalkBound keeps the expected texts in step if the bound is changed.
  const std::string bound = std::to_string(kWalkBound);
  EXPECT_EQ(get_static_unicast_macs().error().text(),
            "Error while get config: L2 table error while getting static unicast MAC value: no end of the table after " +
                bound + " entries");
  EXPECT_EQ(get_dynamic_unicast_macs().error().text(),
            "Error while get config: L2 table error while getting dynamic unicast MAC value: no end of the table "
            "after " + bound + " entries");
  EXPECT_EQ(get_multicast_macs().error().text(),
            "Error while get config: L2 table error while getting  multicast MAC value: no end of the table after " +
                bound + " entries");
}

TEST_F(NativeL2Table, ConfigurationHasTheAgingTimeAndEachPortsLearningMode) {
  // Modes 0, 1 and 2 are auto learning, suspend and no learning. The values 3, 7 and 0xFFFFFFFF
  // test that everything else tried here maps to NonExistant, and port 27 checks that the last
  // port is read.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> modes{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 7}, {27, 0xFFFFFFFF}};
  for (const auto& [port, mode] : modes) ASSERT_EQ(rtrpc_l2_portNewMacOp_set(0, port, mode), 0);
  const logging::test::LogCapture capture("ostrel=info");
  const auto config = get_l2_table_config();
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->age, 300u);
  models::PortArray<PortState> expected;
  // Ports the test did not set still have mode 0 in the simulator, so they are expected as
  // AutoLearning.
  expected.fill(PortState::AutoLearning);
  expected[1] = PortState::Suspend;
  expected[2] = PortState::NoLearning;
  expected[3] = expected[4] = expected[27] = PortState::NonExistant;
  EXPECT_EQ(config->port_states, expected);
  // The log shows the modes as the chip gave them, signed, so 0xFFFFFFFF appears as -1. Ports 3, 4
  // and 27 can be told apart here although all three become NonExistant in the result.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                " INFO ostrel::configuring::native::l2_table: age: 300",
                " INFO ostrel::configuring::native::l2_table: modes: [0, 1, 2, 3, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
                "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1]"}));
}

TEST_F(NativeL2Table, ConfigurationFailuresNameTheirStep) {
  {
    // The aging time is read first. When it fails, nothing has been logged yet, and the capture
    // must be empty.
    ASSERT_EQ(chip("inject get rtrpc_l2_agingTime_get 1 code 0xF031"), "ok\n");
    const logging::test::LogCapture capture("ostrel=info");
    const auto config = get_l2_table_config();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().text(), "Error while get config: L2 table config error while getting aging time");
    EXPECT_THAT(capture.lines(), ::testing::IsEmpty());
  }
  {
    // Port 5's read is the sixth call; ports after it are not read.
    ASSERT_EQ(chip("inject get rtrpc_l2_portNewMacOp_get 6 code 0xF004"), "ok\n");
    const logging::test::LogCapture capture("ostrel=info");
    const auto config = get_l2_table_config();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().text(), "Error while get config: L2 table config error while getting mode on port 5");
    // The age was read and logged before the ports, so its line remains. The line with the modes
    // is missing because the list was never completed.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{" INFO ostrel::configuring::native::l2_table: age: 300"}));
    const std::string log = chip("log");
    // 61444 is 0xF004, the injected code. Searching on from its last occurrence in the simulator's
    // log must find no further mode read, which shows that the loop stops at port 5.
    EXPECT_EQ(log.find("rtrpc_l2_portNewMacOp_get", log.rfind("\"result\":61444")), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace ostrel::configuring::native::l2_table
