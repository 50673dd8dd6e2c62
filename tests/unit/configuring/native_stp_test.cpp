// The spanning-tree backend against the datastore stand-in with the device's modules.
#include "configuring/native/stp.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "datastore_fixture.hpp"
#include "json/json.hpp"

namespace ostrel::configuring::native::stp {
namespace {

using models::ProtocolState;
using models::stp::AdminEdge;
using models::stp::BPDUGuard;
using models::stp::STPConfig;
using models::stp::STPPortConfig;
using models::stp::STPPtP;
using models::stp::STPVersion;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

const std::string root = "/openconfig-spanning-tree:stp";
// Used in two roles: as the module prefix of leaf names and as the prefix of some identity values,
// such as the NONE and STP checked further down.
const std::string augments = "velthorn-openconfig-spanning-tree-augments";
// This one leaf carries both the on/off state and the version. Off is stored as NONE, which is why
// a version cannot outlive switching off.
const std::string enabled_protocol = root + "/global/config/" + augments + ":enabled-protocol";
// Ports count from zero, so index 3 is lan3. A name leaf in this entry is what makes a port read
// as on.
std::string interface(int port) { return fmt::format("{}/interfaces/interface[name='lan{}']", root, port); }
// A second list, separate from the one above, with the cost and priority of each port. Deleting a
// port's entry in the first list leaves this one untouched.
std::string rstp_interface(int port) { return fmt::format("{}/rstp/interfaces/interface[name='lan{}']", root, port); }

// Folds success and failure into one string, so a single comparison covers both, and an unexpected
// error shows its text in the test output instead of a bare false.
template <class T>
std::string answer_of(const Result<T>& result) {
  if (!result) return result.error().text();
  return json::write_compact(*result).value();
}

// What a port without an interface entry reads as, whatever cost or priority is still stored for
// it in the RSTP list.
const std::string kPortOff =
    R"({"state":"Disable","path_cost":20000,"path_cost_auto":false,"priority":128,"admin_edge":"NonEdge","edge_port":false,"bpdu_guard":"NonActive","point_to_point":"Auto"})";

// The configuration's JSON with `ports` given for the first ports and the others off.
std::string config_json(std::string_view bridge, std::vector<std::string> first_ports = {}) {
  // Fills up to the 28 ports of the device. A list longer than that would be cut without notice.
  first_ports.resize(28, kPortOff);
  // Doubled braces print as single ones, so the bridge text goes in without braces of its own.
  return fmt::format(R"({{{},"ports":[{}]}})", bridge, fmt::join(first_ports, ","));
}

// The version reads as STP even though the state is off. The transmit count of 4 differs from the
// 6 in rstp_config, which lets a test tell defaults from written values.
const std::string kEmptyBridge =
    R"("state":"Disable","version":"STP","bridge_priority":32768,"hello_time":2,"forward_delay":15,"max_age":20,"max_hop":20,"transmit_count":4)";

// Fixes everything but cost and priority, the two numbers with port limits, so a case built with
// it can be refused for nothing else. With 20000 and 128 it reads back as kPort0.
STPPortConfig port_on(std::uint32_t cost, std::uint8_t priority) {
  return {.state = ProtocolState::Enable,
          .path_cost = cost,
          .path_cost_auto = false,
          .priority = priority,
          .admin_edge = AdminEdge::NonEdge,
          .edge_port = false,
          .bpdu_guard = BPDUGuard::NonActive,
          .point_to_point = STPPtP::Auto};
}

// RSTP on, port 0 on with the usual values, port 1 on with the other value of every field, the rest off
// (with values that would be refused on a port that is on).
STPConfig rstp_config() {
  // The timers satisfy the max age rule with room on both sides: 2(2+1) = 6 <= 20 <= 2(15-1) = 28.
  // The cases that change one field start from this valid state.
  STPConfig config{.state = ProtocolState::Enable,
                   .version = STPVersion::RSTP,
                   .bridge_priority = 32768,
                   .hello_time = 2,
                   .forward_delay = 15,
                   .max_age = 20,
                   .max_hop = 20,
                   .transmit_count = 6};
  // Fills all the ports first, as the two assignments after it replace ports 0 and 1.
  config.ports.fill(STPPortConfig{.state = ProtocolState::Disable, .path_cost = 0, .priority = 7});
  config.ports[0] = port_on(20000, 128);
  // NonExistant counts as on for a port. For the bridge as a whole the same value counts as off.
  config.ports[1] = {.state = ProtocolState::NonExistant,
                     .path_cost = 4,
                     .path_cost_auto = true,
                     .priority = 240,
                     .admin_edge = AdminEdge::Edge,
                     .edge_port = true,
                     .bpdu_guard = BPDUGuard::Active,
                     .point_to_point = STPPtP::True};
  return config;
}

const std::string kRstpBridge =
    R"("state":"Enable","version":"RSTP","bridge_priority":32768,"hello_time":2,"forward_delay":15,"max_age":20,"max_hop":20,"transmit_count":6)";
const std::string kPort0 =
    R"({"state":"Enable","path_cost":20000,"path_cost_auto":false,"priority":128,"admin_edge":"NonEdge","edge_port":false,"bpdu_guard":"NonActive","point_to_point":"Auto"})";
// Differs from what rstp_config sends in two fields: the state NonExistant comes back as Enable,
// and path_cost_auto comes back false although true was sent. The other fields return as sent.
const std::string kPort1 =
    R"({"state":"Enable","path_cost":4,"path_cost_auto":false,"priority":240,"admin_edge":"Edge","edge_port":true,"bpdu_guard":"Active","point_to_point":"True"})";

class NativeStp : public test::DatastoreFixture {};

TEST_F(NativeStp, AnEmptyDatastoreReadsAsTheDefaults) {
  EXPECT_EQ(answer_of(get_stp_config(holder_)), config_json(kEmptyBridge));
}

TEST_F(NativeStp, WritesLeavesInOrderAndAnswersWhatIsReadBack) {
  const auto result = set_stp_config(rstp_config(), holder_);
  EXPECT_EQ(answer_of(result), config_json(kRstpBridge, {kPort0, kPort1}));
  // The order is part of the expectation. The bridge priority goes to two places, the RSTP
  // settings and MST instance 0, and the max hop goes under MSTP even while RSTP is chosen. The
  // protocol leaf is the last of the bridge's own.
  std::vector<std::string> staged{
      "set " + root + "/rstp/config/bridge-priority = 32768",
      "set " + root + "/mstp/mst-instances/mst-instance[mst-id='0']/config/bridge-priority = 32768",
      "set " + root + "/rstp/config/hello-time = 2",
      "set " + root + "/rstp/config/forwarding-delay = 15",
      "set " + root + "/rstp/config/max-age = 20",
      "set " + root + "/mstp/config/max-hop = 20",
      "set " + root + "/rstp/config/hold-count = 6",
      "set " + enabled_protocol + " = openconfig-spanning-tree-types:RSTP"};
  // Columns follow the order of the writes below: name, cost, priority, edge-port, auto-edge,
  // bpdu-guard, link-type. The model's admin_edge belongs to edge-port, and its edge_port belongs
  // to auto-edge.
  const std::vector<std::vector<std::string>> port_values{{"lan0", "20000", "128", "false", "false", "false", "AUTO"},
                                                          {"lan1", "4", "240", "true", "true", "true", "FORCE_P2P"}};
  for (int port = 0; port < 2; ++port) {
    const auto& values = port_values[static_cast<std::size_t>(port)];
    staged.push_back(fmt::format("set {}/config/name = {}", interface(port), values[0]));
    staged.push_back(fmt::format("set {}/config/cost = {}", rstp_interface(port), values[1]));
    staged.push_back(fmt::format("set {}/config/port-priority = {}", rstp_interface(port), values[2]));
    staged.push_back(fmt::format("set {}/config/{}:edge-port = {}", interface(port), augments, values[3]));
    staged.push_back(fmt::format("set {}/config/{}:auto-edge = {}", interface(port), augments, values[4]));
    staged.push_back(fmt::format("set {}/config/bpdu-guard = {}", interface(port), values[5]));
    staged.push_back(fmt::format("set {}/config/{}:link-type = {}", interface(port), augments, values[6]));
  }
  // Ports that are off are deleted even though the datastore never had them. With 8 bridge leaves,
  // 2 * 7 port leaves, 26 deletes and one apply, the list has 49 entries.
  for (int port = 2; port < 28; ++port) staged.push_back("delete " + interface(port));
  // One apply at the very end makes the change all or nothing.
  staged.push_back("apply");
  EXPECT_THAT(test::datastore_calls::staged(), ElementsAreArray(staged));
}

TEST_F(NativeStp, APortSwitchedOffLosesItsEntryAndKeepsItsRstpSettings) {
  // The first write gives port 1 an entry and a cost of 4, so there is something to remove and
  // something to keep.
  ASSERT_TRUE(set_stp_config(rstp_config(), holder_));
  STPConfig config = rstp_config();
  config.ports[1].state = ProtocolState::Disable;
  EXPECT_EQ(answer_of(set_stp_config(config, holder_)), config_json(kRstpBridge, {kPort0, kPortOff}));
  EXPECT_EQ(stored(interface(1) + "/config/name"), std::nullopt);
  // The cost is still stored, yet the port was just read back with 20000: without its name entry
  // the RSTP settings are not consulted.
  EXPECT_EQ(stored(rstp_interface(1) + "/config/cost"), "4");
}

// One value changed from the RSTP configuration, and the refusal it earns.
struct Refusal {
  std::string name;
  // Applied to a fresh rstp_config, so the cases do not affect each other.
  std::function<void(STPConfig&)> change;
  // The text after the "Error while configuring: " prefix, which the test adds.
  std::string text;
};
// googletest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

// The sixteen multiples of 4096, up to 15 * 4096 = 61440. Refusal texts are compared letter for
// letter.
const std::string kBridgePriorityText =
    "Bridge proirity must be in: 0, 4096, 8192, 12288, 16384, 20480, 24576, 28672, 32768, 36864, 40960, 45056, "
    "49152, 53248, 57344, 61440";
// Both ranges must hold. With hello 2 and forward delay 15 the timers allow 6..28, so 29 is
// refused though it is below 40. With hello 10 and forward delay 30 they allow 22..58, so 21 fails
// the timers and 41 fails the fixed limit.
const std::string kMaxAgeText = "Max age must be in: 6..40 or 2(hello time+1) <= max age <= 2(forward delay-1)";
// The upper limit of 40 holds under RSTP too, where 41 is refused. The lower limit of 6 applies
// under MSTP: 5 is refused there but accepted under RSTP.
const std::string kMaxHopText = "Max hop must be in: 6..40 and stp version must be MSTP";

// The limits are tried just outside the range, and kAccepted holds the matching values just
// inside. Port cases use port 5, which is off in rstp_config and so is not checked until port_on
// switches it on. The port number in the text is the zero-based index.
const std::vector<Refusal> kRefusals{
    {"BridgePriority4095", [](STPConfig& c) { c.bridge_priority = 4095; }, kBridgePriorityText},
    {"BridgePriority65535", [](STPConfig& c) { c.bridge_priority = 65535; }, kBridgePriorityText},
    {"HelloTime0", [](STPConfig& c) { c.hello_time = 0; }, "Hello time must be in: 1..10"},
    {"HelloTime11", [](STPConfig& c) { c.hello_time = 11; }, "Hello time must be in: 1..10"},
    {"ForwardDelay3", [](STPConfig& c) { c.forward_delay = 3; }, "Forward delay must be in: 4..30"},
    {"ForwardDelay31", [](STPConfig& c) { c.forward_delay = 31; }, "Forward delay must be in: 4..30"},
    {"MaxAge5", [](STPConfig& c) { c.max_age = 5; }, kMaxAgeText},
    {"MaxAge29", [](STPConfig& c) { c.max_age = 29; }, kMaxAgeText},
    {"MaxAge21WithSlowTimers", [](STPConfig& c) { c.hello_time = 10, c.forward_delay = 30, c.max_age = 21; },
     kMaxAgeText},
    {"MaxAge41WithSlowTimers", [](STPConfig& c) { c.hello_time = 10, c.forward_delay = 30, c.max_age = 41; },
     kMaxAgeText},
    {"MaxHop41", [](STPConfig& c) { c.max_hop = 41; }, kMaxHopText},
    {"MaxHop5UnderMstp", [](STPConfig& c) { c.version = STPVersion::MSTP, c.max_hop = 5; }, kMaxHopText},
    {"PathCost0OnPort5", [](STPConfig& c) { c.ports[5] = port_on(0, 128); },
     "On port 5 Path cost must be in: 1..200000000"},
    {"PathCostAboveTheLimitOnPort5", [](STPConfig& c) { c.ports[5] = port_on(200000001, 128); },
     "On port 5 Path cost must be in: 1..200000000"},
    {"Priority8OnPort5", [](STPConfig& c) { c.ports[5] = port_on(100, 8); },
     "On port 5 Priority must be in: 0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240"},
};

// Inherits the datastore fixture and the parameter interface, so one test body has both holder_
// and GetParam().
class StpRefusal : public NativeStp, public ::testing::WithParamInterface<Refusal> {};

// The activation at the end is the probe: it applies whatever is still staged. Its answer shows a
// transmit count of 4 and 28 ports off, the defaults, where leftovers of the refused write could
// have shown 6 or a port that is on.
TEST_P(StpRefusal, IsAnsweredAndTheDatastoreIsUnchanged) {
  STPConfig config = rstp_config();
  GetParam().change(config);
  EXPECT_EQ(answer_of(set_stp_config(config, holder_)), "Error while configuring: " + GetParam().text);
  // Leaves may already be staged when a later value is refused, so the test rules out the apply
  // and does not ask for an empty list.
  EXPECT_THAT(test::datastore_calls::staged(), Not(Contains("apply")));
  // What was staged before the refusal is gone: the next apply carries nothing of it.
  EXPECT_EQ(
      answer_of(activate_or_deactivate_stp_config(true, holder_)),
      config_json(
          R"("state":"Enable","version":"STP","bridge_priority":32768,"hello_time":2,"forward_delay":15,"max_age":20,"max_hop":20,"transmit_count":4)"));
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(NativeStp, StpRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

struct Accepted {
  std::string name;
  std::function<void(STPConfig&)> change;
};
void PrintTo(const Accepted& c, std::ostream* out) { *out << c.name; }

// Values on the edge of what is taken. Max age 22 and 40 go with hello 10 and forward delay 30,
// where 2(10+1) = 22 is the lowest allowed. Transmit count is taken at both 0 and 255. The last
// case also puts port priority at its lowest, 0.
const std::vector<Accepted> kAccepted{
    {"BridgePriority0", [](STPConfig& c) { c.bridge_priority = 0; }},
    {"BridgePriority61440", [](STPConfig& c) { c.bridge_priority = 61440; }},
    {"MaxAge6", [](STPConfig& c) { c.max_age = 6; }},
    {"MaxAge28", [](STPConfig& c) { c.max_age = 28; }},
    {"MaxAge22WithSlowTimers", [](STPConfig& c) { c.hello_time = 10, c.forward_delay = 30, c.max_age = 22; }},
    {"MaxAge40WithSlowTimers", [](STPConfig& c) { c.hello_time = 10, c.forward_delay = 30, c.max_age = 40; }},
    {"MaxHop5UnderRstp", [](STPConfig& c) { c.max_hop = 5; }},
    {"MaxHop0UnderStp", [](STPConfig& c) { c.version = STPVersion::STP, c.max_hop = 0; }},
    {"MaxHop40UnderMstp", [](STPConfig& c) { c.version = STPVersion::MSTP, c.max_hop = 40; }},
    {"TransmitCount0", [](STPConfig& c) { c.transmit_count = 0; }},
    {"TransmitCount255", [](STPConfig& c) { c.transmit_count = 255; }},
    {"PathCostAtTheLimit", [](STPConfig& c) { c.ports[0] = port_on(200000000, 0); }},
};

class StpAccepted : public NativeStp, public ::testing::WithParamInterface<Accepted> {};

// Only the fields that the cases change are compared, along with the rest of the bridge numbers.
// Comparing whole configurations would fail, because port 1 does not come back exactly as sent.
TEST_P(StpAccepted, IsWrittenAndReadBackAsSent) {
  STPConfig config = rstp_config();
  GetParam().change(config);
  const auto result = set_stp_config(config, holder_);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(
      std::tuple(result->bridge_priority, result->version, result->hello_time, result->forward_delay, result->max_age,
                 result->max_hop, result->transmit_count, result->ports[0].path_cost, result->ports[0].priority),
      std::tuple(config.bridge_priority, config.version, config.hello_time, config.forward_delay, config.max_age,
                 config.max_hop, config.transmit_count, config.ports[0].path_cost, config.ports[0].priority));
}

INSTANTIATE_TEST_SUITE_P(NativeStp, StpAccepted, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return info.param.name; });

TEST_F(NativeStp, TheVersionIsNotKeptWhileSpanningTreeIsOff) {
  // Both values mean off for the bridge, and both are reported back as Disable.
  for (const ProtocolState state : {ProtocolState::Disable, ProtocolState::NonExistant}) {
    STPConfig config = rstp_config();
    config.state = state;
    // MSTP is sent, but the protocol leaf receives NONE in its place, so the version falls back to
    // STP on reading.
    config.version = STPVersion::MSTP;
    const auto result = set_stp_config(config, holder_);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, ProtocolState::Disable);
    EXPECT_EQ(result->version, STPVersion::STP);
    EXPECT_EQ(stored(enabled_protocol), augments + ":NONE");
  }
}

TEST_F(NativeStp, SwitchingOnAndOffRefusesTheStateInForce) {
  // An empty datastore already counts as off, so switching off is refused before anything has been
  // configured.
  EXPECT_EQ(answer_of(activate_or_deactivate_stp_config(false, holder_)),
            "STP config error: this is already deactivated");
  ASSERT_TRUE(set_stp_config(rstp_config(), holder_));
  // Drops the calls recorded by the write above, so the empty list checked next belongs to the
  // refused activation alone.
  test::datastore_calls::clear();
  EXPECT_EQ(answer_of(activate_or_deactivate_stp_config(true, holder_)), "STP config error: this is already activated");
  EXPECT_THAT(test::datastore_calls::staged(), ::testing::IsEmpty());
  // Off and on again: the version is not kept while off.
  const auto off = activate_or_deactivate_stp_config(false, holder_);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->state, ProtocolState::Disable);
  // Switching off replaced RSTP in the protocol leaf with NONE, so switching on chooses STP. The
  // transmit count of 6 and the settings of both ports lie in other leaves and survive.
  const auto on = activate_or_deactivate_stp_config(true, holder_);
  EXPECT_EQ(
      answer_of(on),
      config_json(
          R"("state":"Enable","version":"STP","bridge_priority":32768,"hello_time":2,"forward_delay":15,"max_age":20,"max_hop":20,"transmit_count":6)",
          {kPort0, kPort1}));
  // STP is an identity of the augments module, while RSTP and MSTP are written with the openconfig
  // types module as prefix.
  EXPECT_EQ(stored(enabled_protocol), augments + ":STP");
}

TEST_F(NativeStp, AnEnabledPortLackingLeavesTakesTheirDefaults) {
  // Port 3 gets nothing but its name, which is enough to switch it on. Port 4 also gets two leaves
  // whose values differ from the defaults.
  seed({{interface(3) + "/config/name", "lan3"},
        {enabled_protocol, "openconfig-spanning-tree-types:MSTP"},
        {interface(4) + "/config/name", "lan4"},
        {interface(4) + "/config/" + augments + ":link-type", "FORCE_SHARED"},
        {interface(4) + "/config/" + augments + ":auto-edge", "false"}});
  const auto result = get_stp_config(holder_);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, ProtocolState::Enable);
  EXPECT_EQ(result->version, STPVersion::MSTP);
  // An absent auto-edge leaf reads as true, so edge_port is true here, although a port that is off
  // shows false.
  EXPECT_EQ(
      json::write_compact(result->ports[3]).value(),
      R"({"state":"Enable","path_cost":20000,"path_cost_auto":false,"priority":128,"admin_edge":"NonEdge","edge_port":true,"bpdu_guard":"NonActive","point_to_point":"Auto"})");
  // Link types map to three values: AUTO to Auto, FORCE_P2P to True and FORCE_SHARED to False.
  EXPECT_EQ(result->ports[4].point_to_point, STPPtP::False);
  EXPECT_FALSE(result->ports[4].edge_port);
}

TEST_F(NativeStp, WithoutASessionReadsGiveDefaultsAndChangesCodeSeven) {
  // A default-constructed holder has no session. Reading then answers like an empty datastore,
  // while both changing calls report error 7 and do not pretend to succeed.
  rtk::sysrepo_session::SessionHolder empty;
  EXPECT_EQ(answer_of(get_stp_config(empty)), config_json(kEmptyBridge));
  EXPECT_EQ(answer_of(set_stp_config(rstp_config(), empty)), "Sysrepo error: 7");
  EXPECT_EQ(answer_of(activate_or_deactivate_stp_config(true, empty)), "Sysrepo error: 7");
}

// The state reports with nothing seeded: neutral values, never invented ones.
TEST_F(NativeStp, StateReportsOfAnEmptyDatastoreAreNeutral) {
  EXPECT_EQ(
      answer_of(get_status(holder_)),
      R"({"msti":"CIST","bridge_id":[32768,[0,0,0,0,0,0]],"root_id":[32768,[0,0,0,0,0,0]],"root_port":0,"root_path_cost":0,"changes":0,"uptime":{"secs":0,"nanos":0}})");
  // All 28 ports are listed even with nothing stored, each Disabled and Discarding with zero
  // uptime.
  const std::vector<std::string> ports(28,
                                       R"({"role":"Disabled","status":"Discarding","uptime":{"secs":0,"nanos":0}})");
  EXPECT_EQ(answer_of(get_ports_status(holder_)), fmt::format(R"({{"ports":[{}]}})", fmt::join(ports, ",")));
  // Three counters in each direction. The first rx slot comes from bpdu-input and the third tx
  // slot from mstp-output, as the next test shows.
  const std::vector<std::string> counters(28, R"({"rx":[0,0,0],"tx":[0,0,0]})");
  EXPECT_EQ(answer_of(get_statistics(holder_)), fmt::format(R"({{"ports":[{}]}})", fmt::join(counters, ",")));
}

TEST_F(NativeStp, StateReportsConvertWhatTheProtocolProgramKeeps) {
  const std::string bridge = root + "/rstp/state";
  const std::string global = root + "/global/state/" + augments;
  const std::string port2 = rstp_interface(2) + "/state";
  const std::string counters = interface(2) + "/state/counters";
  // The two uptimes use different units: the global one is in microseconds, the port's in seconds.
  // The MAC address mixes upper and lower case, and the last counter is the largest 32-bit value.
  seed({{bridge + "/bridge-address", "aa:bb:cc:0D:0e:0F"},
        {bridge + "/root-port", "300"},
        {global + ":uptime", "1500000"},
        {port2 + "/port-role", "openconfig-spanning-tree-types:ROOT"},
        {port2 + "/port-state", "openconfig-spanning-tree-types:BLOCKING"},
        {port2 + "/" + augments + ":uptime", "1500"},
        {rstp_interface(3) + "/state/port-state", "openconfig-spanning-tree-types:LEARNING"},
        {counters + "/bpdu-input", "10"},
        {counters + "/" + augments + ":mstp-output", "4294967295"}});
  const auto status = get_status(holder_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->bridge_id.second, (models::MacAddress{0xaa, 0xbb, 0xcc, 0x0d, 0x0e, 0x0f}));
  // The port number is reduced to eight bits: 300 - 256 = 44.
  EXPECT_EQ(status->root_port, 44);
  // 1500000 microseconds split into one second and the remaining half second as 500000000
  // nanoseconds.
  EXPECT_EQ(json::write_compact(status->uptime).value(), R"({"secs":1,"nanos":500000000})");
  const auto ports = get_ports_status(holder_);
  ASSERT_TRUE(ports);
  // BLOCKING is reported as Discarding, while LEARNING on port 3 keeps its own value. The uptime
  // of 1500 becomes whole seconds.
  EXPECT_EQ(json::write_compact(ports->ports[2]).value(),
            R"({"role":"Root","status":"Discarding","uptime":{"secs":1500,"nanos":0}})");
  EXPECT_EQ(ports->ports[3].status, models::stp::STPPortState::Learning);
  const auto statistics = get_statistics(holder_);
  ASSERT_TRUE(statistics);
  // The values land at opposite ends of the two arrays, which would expose swapped directions or
  // slots. The largest 32-bit value comes through without wrapping or turning negative.
  EXPECT_EQ(json::write_compact(statistics->ports[2]).value(), R"({"rx":[10,0,0],"tx":[0,0,4294967295]})");
}

struct MacCase {
  std::string text;
  models::MacAddress mac;
};
void PrintTo(const MacCase& c, std::ostream* out) { *out << c.text; }

class ParseMac : public ::testing::TestWithParam<MacCase> {};

// parse_mac has no failure result: an unreadable part becomes zero without disturbing its
// neighbours, and missing parts at the end are zero too.
TEST_P(ParseMac, TakesEachReadablePartAndZeroForTheRest) { EXPECT_EQ(parse_mac(GetParam().text), GetParam().mac); }

// Parts are hexadecimal, so 2B is 43. In the fourth text 100 is 256 and too big for a byte, so it
// gives 0, one plus sign and leading zeros are accepted (15 and 255), and the empty part and -1
// give 0. In the fifth "++1", "+" and "1 " all give 0. Parts after the sixth are ignored. The
// cases go by index, since colons and spaces are not allowed in test names.
INSTANTIATE_TEST_SUITE_P(NativeStp, ParseMac,
                         ::testing::Values(MacCase{"00:1a:2B:03:04:05", {0, 26, 43, 3, 4, 5}},
                                           MacCase{"1:2:3", {1, 2, 3, 0, 0, 0}},
                                           MacCase{"aa:bb:cc", {170, 187, 204, 0, 0, 0}},
                                           MacCase{"100:zz:+0f:000ff::-1", {0, 0, 15, 255, 0, 0}},
                                           MacCase{"++1:+:1 :1:2:3:4:5", {0, 0, 0, 1, 2, 3}}, MacCase{"", {}},
                                           MacCase{"1:2:3:4:5:6:7", {1, 2, 3, 4, 5, 6}}));

}  // namespace
}  // namespace ostrel::configuring::native::stp
