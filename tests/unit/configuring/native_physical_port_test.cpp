// The physical-ports backend against the chip simulator: the chip calls of a read and of a change, the
// derivations, the ports beyond the chip's count, and a failure at every step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chip_backend_fixture.hpp"
#include "configuring/native/physical_port.hpp"
#include "json/json.hpp"
#include "rtrpc/port.hpp"
#include "support/at_once.hpp"

namespace ostrel::configuring::native::physical_port {
namespace {

using models::PortArray;
using models::port::FlowControl;
using models::port::LinkStatus;
using models::port::MediaType;
using models::port::PhysicalPort;
using models::port::Speed;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The seven reads of one port, in order. The frame length is read twice, first for fast ethernet
// and then for gigabit.
const std::vector<std::string> kPortReads{
    "rtrpc_switch_portMaxPktLenLinkSpeed_get", "rtrpc_switch_portMaxPktLenLinkSpeed_get",
    "rtrpc_port_link_get",                     "rtrpc_port_phyAutoNegoEnable_get",
    "rtrpc_port_adminEnable_get",              "rtrpc_port_phyAutoNegoAbility_get",
    "rtrpc_port_phyForceModeAbility_get"};
// These two end the work on each port the chip has, even when nothing was asked of it. Tests that
// count calls have to include them.
const std::vector<std::string> kFinalWrites{"rtrpc_port_phyAutoNegoAbility_set", "rtrpc_port_phyForceModeAbility_set"};

// Joins two call lists, so the expected logs below read as a sum. The left side is taken by value
// and the argument passed in stays unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The log of one whole read: the device information, then seven calls per port. For 28 ports that
// is 1 + 28 * 7 = 197 calls, for 26 ports 183.
std::vector<std::string> full_read(unsigned ports) {
  std::vector<std::string> calls{"rtrpc_switch_deviceInfo_get"};
  for (unsigned port = 0; port < ports; ++port) calls = calls + kPortReads;
  return calls;
}

// A request that changes nothing but writes each port's ability and forced mode as they are.
PortArray<PhysicalPort> unchanged_ports() {
  PortArray<PhysicalPort> ports;
  // NonExisted fits none of the speed steps, so neither the admin state, the negotiation nor the
  // forced speed is touched before the two final writes.
  ports.fill(PhysicalPort{.speed = Speed::NonExisted});
  return ports;
}

// Builds the word from its bytes in memory order through memcpy, so it matches what the chip call
// sees whatever the byte order of the machine. On a little-endian one {0x00, 0x00, 0x00, 0xFF}
// becomes 0xFF000000.
std::uint32_t ability_word(std::array<std::uint8_t, 4> bytes) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data(), sizeof word);
  return word;
}

// One port as compact JSON, used both for fixed expected texts and for comparing an answer with a
// fresh read.
std::string port_json(const PhysicalPort& port) { return json::write_compact(port).value(); }

// The tests compare the backend's answer with the logged chip calls and with one port's part of
// the dump. Seeding the chip again starts a new log, which tests with several chips or cases
// depend on.
class PhysicalPortBackend : public test::ChipBackendTest {};

TEST_F(PhysicalPortBackend, ReadsEveryPortInSevenCallsAfterTheDeviceInformation) {
  const auto config = get_ports_config();
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_THAT(calls(), ElementsAreArray(full_read(28)));
  EXPECT_EQ(port_json(config->ports[0]),
            R"({"link_status":"Up","media_type":"Copper","speed":"Auto","mtu_fe":1522,"mtu_ge":1522,"flow_control":"Enable"})");
  // The link is down, yet the speed is Auto: the speed follows from the admin state and the
  // negotiation, not from the link.
  EXPECT_EQ(port_json(config->ports[4]),
            R"({"link_status":"Down","media_type":"Copper","speed":"Auto","mtu_fe":1522,"mtu_ge":1522,"flow_control":"Enable"})");
  EXPECT_EQ(config->ports[27].media_type, MediaType::Fiber);
}

TEST_F(PhysicalPortBackend, DerivesSpeedAndFlowControlFromStateNegotiationAndForcedMode) {
  // Port 4: down while negotiating, no pause advertised. Port 5: forced 100M half, forced pause on.
  // Port 6: forced with codes outside the table. Port 7: negotiating with pause.
  const std::uint32_t no_pause = ability_word({0x00, 0x00, 0x00, 0xFF});
  ASSERT_EQ(rtrpc_port_adminEnable_set(0, 4, 0), 0);
  ASSERT_EQ(rtrpc_port_phyAutoNegoAbility_set(0, 4, &no_pause), 0);
  ASSERT_EQ(rtrpc_port_phyAutoNegoEnable_set(0, 5, 0), 0);
  ASSERT_EQ(rtrpc_port_phyForceModeAbility_set(0, 5, 1, 0, 1), 0);
  ASSERT_EQ(rtrpc_port_phyAutoNegoEnable_set(0, 6, 0), 0);
  ASSERT_EQ(rtrpc_port_phyForceModeAbility_set(0, 6, 11, 1, 7), 0);
  ASSERT_EQ(rtrpc_port_phyAutoNegoEnable_set(0, 8, 0), 0);
  // Port 8 has a speed code from the table but a duplex code of 2, and one unknown half is enough
  // to make the speed NonExisted. Its pause code 0 is still read on its own as Disable.
  ASSERT_EQ(rtrpc_port_phyForceModeAbility_set(0, 8, 7, 2, 0), 0);

  const auto config = get_ports_config();
  ASSERT_TRUE(config) << config.error().text();
  const auto& ports = config->ports;
  // The disabled admin state comes before negotiation, which is still on for this port.
  EXPECT_EQ(ports[4].speed, Speed::Down);
  EXPECT_EQ(ports[4].flow_control, FlowControl::Disable);
  EXPECT_EQ(ports[5].speed, Speed::HalfDuplex100m);
  // On a forced port the pause setting comes from the forced mode, here 1, and not from the
  // advertised ability.
  EXPECT_EQ(ports[5].flow_control, FlowControl::Enable);
  // The speed codes of the table run from 0 to 10, so 11 has no name, and neither has pause code
  // 7.
  EXPECT_EQ(ports[6].speed, Speed::NonExisted);
  EXPECT_EQ(ports[6].flow_control, FlowControl::NonExisted);
  EXPECT_EQ(ports[7].speed, Speed::Auto);
  EXPECT_EQ(ports[7].flow_control, FlowControl::Enable);
  EXPECT_EQ(ports[8].speed, Speed::NonExisted);
  EXPECT_EQ(ports[8].flow_control, FlowControl::Disable);
}

// The number of ports read is the smaller of the chip's count and 28. With 26 ports the last two
// entries are filled without any chip call, and with 30 the ports 28 and 29 are not read.
TEST_F(PhysicalPortBackend, ChipsOfOtherPortCountsStillGiveExactly28Entries) {
  ASSERT_EQ(chip("seed ports 26"), "ok\n");
  auto config = get_ports_config();
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_THAT(calls(), ElementsAreArray(full_read(26)));
  // The fixed entry given for a port the chip lacks. It looks like a real port with its link down,
  // so callers can't tell it apart by a special value.
  const std::string placeholder =
      R"({"link_status":"Down","media_type":"Fiber","speed":"FullDuplex100m","mtu_fe":1500,"mtu_ge":1500,"flow_control":"Disable"})";
  EXPECT_EQ(port_json(config->ports[26]), placeholder);
  EXPECT_EQ(port_json(config->ports[27]), placeholder);
  EXPECT_EQ(config->ports[25].speed, Speed::Auto);

  ASSERT_EQ(chip("seed ports 30"), "ok\n");
  config = get_ports_config();
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_THAT(calls(), ElementsAreArray(full_read(28)));
  EXPECT_EQ(config->ports[27].speed, Speed::Auto);
}

TEST_F(PhysicalPortBackend, FailedReadsNameTheValueAndThePort) {
  struct Case {
    const char* operation;
    // Counted per operation from 1. The frame length is read twice a port, so port 3 has calls 3 *
    // 2 + 1 = 7 and 8. The others are read once a port, which makes port 3 the fourth call.
    unsigned nth;  // port 3's call
    std::string text;
  };
  const Case cases[] = {
      {"rtrpc_switch_portMaxPktLenLinkSpeed_get", 7, "Error while get port 3 mtu on fe speed information"},
      {"rtrpc_switch_portMaxPktLenLinkSpeed_get", 8, "Error while get port 3 mtu on ge speed information"},
      {"rtrpc_port_link_get", 4, "Error while get port 3 link information"},
      {"rtrpc_port_phyAutoNegoEnable_get", 4, "Error while get port 3 auto negotiation information"},
      {"rtrpc_port_adminEnable_get", 4, "Error while get port 3 state information"},
      {"rtrpc_port_phyAutoNegoAbility_get", 4, "Error while get port 3 auto negotiation ability information"},
      {"rtrpc_port_phyForceModeAbility_get", 4, "Error while get port 3 speed/duplex information"},
      {"rtrpc_switch_deviceInfo_get", 1, "Error while get device information"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts each case with an empty log and without the previous case's writes or failures.
    ASSERT_EQ(chip("seed"), "ok\n");
    inject("get", c.operation, c.nth, 0xF001);
    const auto config = get_ports_config();
    ASSERT_FALSE(config);
    // A failed read gives an error for the whole configuration, not a list with the ports read so
    // far.
    EXPECT_EQ(config.error(), SwitchConfigError(SwitchConfigError::GetConfigFailed{c.text}));
    EXPECT_EQ(calls().back(), c.operation);  // nothing after the failure
  }
}

// One port's change: what the chip held, what was asked, the calls it makes and its state afterwards.
struct ChangeCase {
  const char* name;
  std::vector<std::string> prepare;  // chip writes on port 2 before the change, as "admin 0" / "autoneg 0"
  PhysicalPort wanted;
  // Just the writes between the port's seven reads and its two final writes.
  std::vector<std::string> writes;
  std::vector<std::string> state;  // fragments of port 2 in the dump
};
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

// Brings a port into its starting state by direct chip calls. Two step texts have an effect, and
// any other is passed over. The calls are logged, so a test has to allow for them.
void prepare_port(const std::vector<std::string>& steps, std::uint32_t port) {
  for (const auto& step : steps) {
    if (step == "admin 0") {
      ASSERT_EQ(rtrpc_port_adminEnable_set(0, port, 0), 0);
    }
    if (step == "autoneg 0") {
      ASSERT_EQ(rtrpc_port_phyAutoNegoEnable_set(0, port, 0), 0);
    }
  }
}

// The operations a change may add between a port's reads and its final writes. kSetForced is also
// the second final write, so one port can make that call twice.
const std::string kSetAdmin = "rtrpc_port_adminEnable_set";
const std::string kSetAutoneg = "rtrpc_port_phyAutoNegoEnable_set";
const std::string kSetForced = "rtrpc_port_phyForceModeAbility_set";
const std::string kSetFrame = "rtrpc_switch_portMaxPktLenLinkSpeed_set";

// Auto writes the negotiation even if it is already on, while a forced speed turns it off only if
// it is on. A disabled port is enabled first in both cases. Down still lets the frame lengths,
// ability and pause setting through. Frame lengths from 65 to 16382 are written, and 64 and 16383
// are passed over without an error. Designated initialisers leave the other fields at their
// defaults.
const std::vector<ChangeCase> kChanges{
    {"AutoOnADisabledPort",
     {"admin 0", "autoneg 0"},
     {.speed = Speed::Auto, .flow_control = FlowControl::Disable},
     {kSetAdmin, kSetAutoneg},
     {R"("admin":1,"autoneg":1,)", fmt::format(R"("ability":{},)", ability_word({0x00, 0x00, 0x00, 0xFF})),
      R"("forced_flow_control":0,)"}},
    {"AutoOnAnEnabledPort", {}, {.speed = Speed::Auto}, {kSetAutoneg}, {R"("admin":1,"autoneg":1,)"}},
    {"DownStillWritesFrameLengthsAbilityAndForcedMode",
     {},
     {.speed = Speed::Down, .mtu_fe = 9000, .mtu_ge = 9216, .flow_control = FlowControl::Enable},
     {kSetAdmin, kSetFrame, kSetFrame},
     {R"("admin":0,"autoneg":1,)", R"("forced_speed":2,"forced_duplex":1,"forced_flow_control":1,)",
      R"("max_frame":[9000,9216])"}},
    {"ForcedOnANegotiatingPort",
     {},
     {.speed = Speed::FullDuplex1g, .flow_control = FlowControl::Enable},
     {kSetAutoneg, kSetForced},
     {R"("admin":1,"autoneg":0,)", R"("forced_speed":2,"forced_duplex":1,"forced_flow_control":1,)"}},
    {"ForcedOnADisabledForcedPort",
     {"admin 0", "autoneg 0"},
     {.speed = Speed::HalfDuplex10gLite},
     {kSetAdmin, kSetForced},
     {R"("admin":1,"autoneg":0,)", R"("forced_speed":10,"forced_duplex":0,"forced_flow_control":0,)"}},
    {"FrameLengthsOnlyWithinTheirRange",
     {},
     {.speed = Speed::NonExisted, .mtu_fe = 64, .mtu_ge = 16383},
     {},
     {R"("max_frame":[1522,1522])"}},
    {"FrameLengthsAtTheEdgesOfTheRange",
     {},
     {.mtu_fe = 65, .mtu_ge = 16382},
     {kSetFrame, kSetFrame},
     {R"("admin":1,"autoneg":1,)", R"("max_frame":[65,16382])"}},
};

class PortChange : public test::ChipBackendTest, public ::testing::WithParamInterface<ChangeCase> {};

// Checks the complete log of a change to port 2, so a missing, extra or misplaced call on any port
// fails the test.
TEST_P(PortChange, WritesOnlyTheStepsItNeedsThenAbilityAndForcedModeAndReadsBack) {
  const ChangeCase& change = GetParam();
  prepare_port(change.prepare, 2);
  // The preparation's calls are logged too; the change's follow them.
  const std::size_t before = calls().size();
  auto ports = unchanged_ports();
  ports[2] = change.wanted;

  const auto answer = set_ports_config(ports);
  ASSERT_TRUE(answer) << answer.error().text();

  std::vector<std::string> expected;
  for (unsigned port = 0; port < 28; ++port) {
    // Each port is finished before the next one starts: seven reads, the steps it needs, then two
    // final writes. Without extra steps that is 28 * 9 = 252 calls, with the 197 of the read-back
    // after them.
    expected = expected + kPortReads + (port == 2 ? change.writes : std::vector<std::string>{}) + kFinalWrites;
  }
  expected = expected + full_read(28);
  const auto all = calls();
  EXPECT_THAT(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              ElementsAreArray(expected));
  // The log proves the calls but not their values, so the values are looked up in the chip's own
  // state.
  const std::string port = test::dumped_port(chip("dump"), 2);
  for (const auto& fragment : change.state) EXPECT_THAT(port, HasSubstr(fragment));
  const auto read_back = get_ports_config();
  ASSERT_TRUE(read_back);
  // The answer has to be what the chip now holds, not a copy of the request.
  EXPECT_EQ(port_json(answer->ports[2]), port_json(read_back->ports[2]));
}

INSTANTIATE_TEST_SUITE_P(Steps, PortChange, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The table lists half before full duplex for codes 0 to 10, so entry i has speed code i / 2 and
// duplex i % 2: entry 5 is FullDuplex1g with {2, 1}.
TEST_F(PhysicalPortBackend, EveryForcedSpeedTravelsAsItsCodesAndReadsBackAsItself) {
  const std::vector<std::pair<Speed, std::array<unsigned, 2>>> forced{
      {Speed::HalfDuplex10m, {0, 0}},      {Speed::FullDuplex10m, {0, 1}},      {Speed::HalfDuplex100m, {1, 0}},
      {Speed::FullDuplex100m, {1, 1}},     {Speed::HalfDuplex1g, {2, 0}},       {Speed::FullDuplex1g, {2, 1}},
      {Speed::HalfDuplex500m, {3, 0}},     {Speed::FullDuplex500m, {3, 1}},     {Speed::HalfDuplex2g, {4, 0}},
      {Speed::FullDuplex2g, {4, 1}},       {Speed::HalfDuplex2_5g, {5, 0}},     {Speed::FullDuplex2_5g, {5, 1}},
      {Speed::HalfDuplex5g, {6, 0}},       {Speed::FullDuplex5g, {6, 1}},       {Speed::HalfDuplex10g, {7, 0}},
      {Speed::FullDuplex10g, {7, 1}},      {Speed::HalfDuplex2_5gLite, {8, 0}}, {Speed::FullDuplex2_5gLite, {8, 1}},
      {Speed::HalfDuplex5gLite, {9, 0}},   {Speed::FullDuplex5gLite, {9, 1}},   {Speed::HalfDuplex10gLite, {10, 0}},
      {Speed::FullDuplex10gLite, {10, 1}},
  };
  auto ports = unchanged_ports();
  // The 22 speeds go to ports 0 to 21 in one request, so a mistake in one port's codes can't be
  // covered by a later write to the same port.
  for (std::size_t i = 0; i < forced.size(); ++i) ports[i].speed = forced[i].first;
  const auto answer = set_ports_config(ports);
  ASSERT_TRUE(answer) << answer.error().text();
  const std::string dump = chip("dump");
  for (std::size_t i = 0; i < forced.size(); ++i) {
    SCOPED_TRACE(i);
    // The answer proves the way back from codes to speed, and the dump proves the codes
    // themselves. A table wrong in both directions would pass the first check alone.
    EXPECT_EQ(answer->ports[i].speed, forced[i].first);
    EXPECT_THAT(test::dumped_port(dump, static_cast<unsigned>(i)),
                HasSubstr(fmt::format(R"("forced_speed":{},"forced_duplex":{},)", forced[i].second[0],
                                      forced[i].second[1])));
  }
}

// A change does not ask for the port count before writing. It finds a missing port by its refused
// first read, goes on to the next, and still succeeds.
TEST_F(PhysicalPortBackend, PortsTheChipDoesNotHaveAreSkippedWithoutAWrite) {
  ASSERT_EQ(chip("seed ports 26"), "ok\n");
  auto ports = unchanged_ports();
  for (auto& port : ports) port.speed = Speed::Down;
  const auto answer = set_ports_config(ports);
  ASSERT_TRUE(answer) << answer.error().text();
  std::vector<std::string> expected;
  for (unsigned port = 0; port < 26; ++port) {
    // Ten calls for each of the 26 ports: seven reads, one write that disables the port, and the
    // two final writes.
    expected = expected + kPortReads + std::vector<std::string>{kSetAdmin} + kFinalWrites;
  }
  // Ports 26 and 27: the first read is refused and the port is left alone.
  expected = expected + std::vector<std::string>{kPortReads[0], kPortReads[0]} + full_read(26);
  EXPECT_THAT(calls(), ElementsAreArray(expected));
  EXPECT_EQ(answer->ports[25].speed, Speed::Down);
  // The missing ports answer with the fixed entry and not with the requested Down.
  EXPECT_EQ(answer->ports[26].speed, Speed::FullDuplex100m);
}

// A failure at each write step of port 2, after port 0 changed its frame length: the change ends there,
// with earlier writes left on the chip and the answer naming the step.
struct WriteFailure {
  const char* name;
  std::vector<std::string> prepare;
  PhysicalPort wanted;
  std::string operation;
  // Counts the calls of this operation over all ports, starting when the failure is injected.
  unsigned nth;
  std::string text;
};
void PrintTo(const WriteFailure& c, std::ostream* out) { *out << c.name; }

// Ports 0 and 1 each write their ability and forced mode once, so port 2's first such write is the
// third. Port 0's frame length is the first kSetFrame, which makes port 2's fast ethernet value
// the second and its gigabit value the third. Ports 0 and 1 leave the admin state and negotiation
// alone, so those steps fail at count 1.
const std::vector<WriteFailure> kWriteFailures{
    {"EnableForAuto", {"admin 0"}, {.speed = Speed::Auto}, kSetAdmin, 1,
     "Port 2 speed configuring error: error while port enabling in port speed auto setting"},
    {"AutoNegotiation", {}, {.speed = Speed::Auto}, kSetAutoneg, 1,
     "Port 2 speed configuring error: error while port auto negotiation setting"},
    {"Disable", {}, {.speed = Speed::Down}, kSetAdmin, 1, "Port 2 speed configuring error: error while port disabling"},
    {"EnableForForced", {"admin 0"}, {.speed = Speed::FullDuplex100m}, kSetAdmin, 1,
     "Port 2 speed configuring error: error while port enabling in port speed setting"},
    {"AutoNegotiationOff", {}, {.speed = Speed::FullDuplex100m}, kSetAutoneg, 1,
     "Port 2 speed configuring error: error while port auto negotiation disabling in port speed setting"},
    {"ForcedSpeed", {}, {.speed = Speed::FullDuplex100m}, kSetForced, 3,
     "Port 2 speed configuring error: error while native speed setting"},
    {"FastEthernetFrame", {}, {.speed = Speed::NonExisted, .mtu_fe = 2000}, kSetFrame, 2,
     "Port 2 MTU configuring error: error while configuring for fast ethernet"},
    {"GigabitFrame", {}, {.speed = Speed::NonExisted, .mtu_fe = 2000, .mtu_ge = 2000}, kSetFrame, 3,
     "Port 2 MTU configuring error: error while configuring for gigabit ethernet"},
    {"Ability", {}, {.speed = Speed::NonExisted}, "rtrpc_port_phyAutoNegoAbility_set", 3,
     "Port 2 flow control configuring error: error while configuring auto negotiated flow control"},
    {"FinalForcedMode", {}, {.speed = Speed::NonExisted}, kSetForced, 3,
     "Port 2 flow control configuring error: error while configuring native speed flow control"},
};

class PortWriteFailure : public test::ChipBackendTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(PortWriteFailure, EndsTheChangeAtTheFailedStepAndKeepsEarlierWrites) {
  const WriteFailure& failure = GetParam();
  prepare_port(failure.prepare, 2);
  // Injected after the preparation, whose own admin write would otherwise be counted as the first.
  inject("set", failure.operation, failure.nth, 0xF001);
  auto ports = unchanged_ports();
  // Port 0 is handled before port 2. Its new value shows afterwards that a failed change is not
  // rolled back.
  ports[0].mtu_fe = 1600;
  ports[2] = failure.wanted;

  const auto answer = set_ports_config(ports);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), SwitchConfigError(SwitchConfigError::ConfigureFailed{failure.text}));
  // The record holds the bare text, and text() puts the prefix for a failed change before it.
  EXPECT_EQ(answer.error().text(), "Error while configuring: " + failure.text);
  EXPECT_EQ(calls().back(), failure.operation);  // no port after it, no read-back
  // Just the fast ethernet value was asked for, so the gigabit one keeps its 1522.
  EXPECT_THAT(test::dumped_port(chip("dump"), 0), HasSubstr(R"("max_frame":[1600,1522])"));
  // Wrapping the literal in std::string compares the characters. Comparing two char pointers would
  // compare addresses.
  if (failure.name == std::string("GigabitFrame")) {
    // Within one port, too, the steps before the failure stay: the first frame length is already
    // 2000.
    EXPECT_THAT(test::dumped_port(chip("dump"), 2), HasSubstr(R"("max_frame":[2000,1522])"));
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, PortWriteFailure, ::testing::ValuesIn(kWriteFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The calls go from negotiation to link to speed, and each answer decides whether the next call is
// made.
TEST_F(PhysicalPortBackend, NegotiatedSpeedNeedsNegotiationAndAnUpLink) {
  EXPECT_EQ(get_current_auto_negotiated_speed(0), Speed::FullDuplex1g);
  EXPECT_EQ(get_current_auto_negotiated_speed(4), Speed::Down);
  // Port 4's link is down: its speed is not read.
  EXPECT_THAT(calls(), ::testing::ElementsAre("rtrpc_port_phyAutoNegoEnable_get", "rtrpc_port_link_get",
                                              "rtrpc_port_speedDuplex_get", "rtrpc_port_phyAutoNegoEnable_get",
                                              "rtrpc_port_link_get"));

  ASSERT_EQ(rtrpc_port_phyAutoNegoEnable_set(0, 1, 0), 0);
  // A port with negotiation turned off gives a ConfigureFailed error although nothing is written.
  // Failed chip calls give GetConfigFailed.
  EXPECT_EQ(get_current_auto_negotiated_speed(1),
            tl::unexpected(SwitchConfigError(
                SwitchConfigError::ConfigureFailed{"Port 1. speed error, must be enabled auto negotiation"})));
  // Port 30 has no check of its own here: the error is that of the first chip read, which is
  // refused.
  EXPECT_EQ(get_current_auto_negotiated_speed(30),
            tl::unexpected(SwitchConfigError(
                SwitchConfigError::GetConfigFailed{"Error while get port 30 auto negotiation information"})));
  // Calls from earlier in this test do not count towards the injected one, so 1 means the very
  // next link read.
  inject("get", "rtrpc_port_link_get", 1, 0xF001);
  EXPECT_EQ(get_current_auto_negotiated_speed(0),
            tl::unexpected(SwitchConfigError(SwitchConfigError::GetConfigFailed{"Error while get port 0 link information"})));
  inject("get", "rtrpc_port_speedDuplex_get", 1, 0xF001);
  EXPECT_EQ(get_current_auto_negotiated_speed(0),
            tl::unexpected(
                SwitchConfigError(SwitchConfigError::GetConfigFailed{"Error while get port 0 speed/duplex information"})));
}

// Sixteen changes at once, change k giving every port the frame lengths 1000 + k and 2000 + k: the ports
// end as one change left them, never a mix, and each answer reads back its own change.
TEST_F(PhysicalPortBackend, ConcurrentChangesEndAsOneOfThem) {
  constexpr std::size_t kChanges = 16;
  // Collects the pairs of frame lengths of all ports. Equal pairs fall together, so one element
  // means that the ports agree, while ports from two different changes give two. A missing length
  // counts as 0 and would show up as a pair of its own.
  const auto frame_lengths = [](const models::port::PhysicalPortsConfig& config) {
    std::set<std::pair<std::uint16_t, std::uint16_t>> lengths;
    for (const auto& port : config.ports) lengths.emplace(port.mtu_fe.value_or(0), port.mtu_ge.value_or(0));
    return lengths;
  };
  const auto answers = test::at_once(kChanges, [](std::size_t k) {
    PortArray<PhysicalPort> ports = unchanged_ports();
    for (auto& port : ports) {
      // The values from 1000 to 1015 and from 2000 to 2015 lie inside the accepted range, so none
      // of them is passed over.
      port.mtu_fe = static_cast<std::uint16_t>(1000 + k);
      port.mtu_ge = static_cast<std::uint16_t>(2000 + k);
    }
    return set_ports_config(ports);
  });
  for (std::size_t k = 0; k < kChanges; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(answers[k]) << answers[k].error().text();
    const std::set<std::pair<std::uint16_t, std::uint16_t>> own{{1000 + k, 2000 + k}};
    // Each answer showing just its own pair means that a change keeps the chip to itself from its
    // first write to the end of its read-back.
    EXPECT_EQ(frame_lengths(*answers[k]), own);
  }
  const auto final_ports = get_ports_config();
  ASSERT_TRUE(final_ports);
  const auto lengths = frame_lengths(*final_ports);
  ASSERT_EQ(lengths.size(), 1u);
  // Both lengths must come from the same change: with k = 3 they are 1003 and 2003. The initial
  // 1522 and 1522 would fail here, so the test also notices if no change got through.
  EXPECT_EQ(lengths.begin()->second, lengths.begin()->first + 1000);
}

}  // namespace
}  // namespace ostrel::configuring::native::physical_port
