// The LACP backend against the chip simulator: the reads and writes in their order, the trunk masks both
// ways, the member limit before any member is written, and a failure at every chip call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chip_backend_fixture.hpp"
#include "configuring/native/lacp.hpp"
#include "json/json.hpp"
#include "rtrpc/trunk.hpp"
#include "support/at_once.hpp"

namespace ostrel::configuring::native::lacp {
namespace {

using models::lacp::Algorithm;
using models::lacp::LACPConfig;
using models::lacp::LACPState;
using models::lacp::PortState;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// These strings are compared with the names in the call log and also tell inject which call to
// fail, so they must be spelled exactly like the rtrpc functions.
const std::string kBindGet = "rtrpc_trunk_distributionAlgorithmTypeBind_get";
const std::string kParamGet = "rtrpc_trunk_distributionAlgorithmTypeParam_get";
const std::string kBindSet = "rtrpc_trunk_distributionAlgorithmTypeBind_set";
const std::string kParamSet = "rtrpc_trunk_distributionAlgorithmTypeParam_set";

// Builds the expected log of one whole read: the mode, then for trunks 0 to 7 the members followed
// by a binding read and a hash-input read for three traffic types. That makes 1 + 8 * (1 + 3 * 2)
// = 57 calls. The n-th binding read therefore belongs to trunk (n - 1) / 3, which the failure
// table below depends on.
std::vector<std::string> full_read() {
  std::vector<std::string> calls{"rtrpc_trunk_mode_get"};
  for (int trunk = 0; trunk < 8; ++trunk) {
    calls.push_back("rtrpc_trunk_localPort_get");
    for (int type = 0; type < 3; ++type) calls.insert(calls.end(), {kBindGet, kParamGet});
  }
  return calls;
}

// Comparing JSON text checks the whole record at once and shows both sides readably when they
// differ.
std::string json_of(const LACPConfig& config) { return json::write_compact(config).value(); }

// A request that leaves all eight trunks empty and asks for no hash input. Tests start from it and
// name just the ports they need.
LACPConfig no_trunks() {
  LACPConfig config{.state = LACPState::StandAlone};
  config.port_states.fill(PortState::No);
  return config;
}

// The tests call the backend and then judge it three ways: by its answer, by the call log in
// calls(), and by the chip state printed by chip("dump"). Direct rtrpc calls inside a test prepare
// the chip behind the backend's back.
class LACPBackend : public test::ChipBackendTest {};

TEST_F(LACPBackend, ReadsTheModeThenEachTrunksMembersAndItsThreeAlgorithms) {
  const auto config = get_lacp_config();
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_THAT(calls(), ElementsAreArray(full_read()));
  EXPECT_EQ(json_of(*config), json_of(LACPConfig{.state = LACPState::Disable}));
}

TEST_F(LACPBackend, WritesModeHashInputsThenEachTrunkAndAnswersTheChipsReading) {
  LACPConfig wanted = no_trunks();
  for (int port = 0; port < 8; ++port) wanted.port_states[port] = PortState::Trunk1;
  wanted.port_states[9] = PortState::Trunk3;
  wanted.port_states[10] = PortState::Trunk3;
  wanted.port_states[27] = PortState::Trunk8;
  wanted.load_sharing = {Algorithm::SrcPhyPort, Algorithm::DstMAC, Algorithm::SrcIP};

  const auto answer = set_lacp_config(wanted);
  ASSERT_TRUE(answer) << answer.error().text();

  // The mode comes first, then one hash-input write for layer 3 and one for layer 2, in that
  // order.
  std::vector<std::string> expected{"rtrpc_trunk_mode_set", kParamSet, kParamSet};
  // Trunks without ports are written as well, so members left from an earlier configuration are
  // cleared. Eight trunks take 8 * 4 = 32 writes, 35 with the three before them, and the 57 calls
  // of a full read follow.
  for (int trunk = 0; trunk < 8; ++trunk) expected.insert(expected.end(), {"rtrpc_trunk_localPort_set", kBindSet, kBindSet, kBindSet});
  const auto reads = full_read();
  expected.insert(expected.end(), reads.begin(), reads.end());
  EXPECT_THAT(calls(), ElementsAreArray(expected));

  // The source port bit is written to the chip but the read does not report it, so SrcPhyPort is
  // missing from the answer.
  wanted.load_sharing = {Algorithm::DstMAC, Algorithm::SrcIP};
  EXPECT_EQ(json_of(*answer), json_of(wanted));
  const std::string dump = chip("dump");
  EXPECT_THAT(dump, HasSubstr(R"("trunk_mode":1,)"));
  // Layer 3 hashes on every input asked for and the source port; layer 2 on its four inputs only.
  EXPECT_THAT(dump, HasSubstr(fmt::format(R"("hash_params":[[{},0],[{},0],)", 0x1 | 0x4, 0x1 | 0x4 | 0x10)));
  // Ports 0 to 7 fill bits 0 to 7, which is 255. PortState::Trunk1 is trunk 0 on the chip, and the
  // empty trunk 1 must follow it directly.
  EXPECT_THAT(dump, HasSubstr(R"({"members":[255,0],"bind":[0,0,0,0]},{"members":[0,0],)"));
  EXPECT_THAT(dump, HasSubstr(fmt::format(R"({{"members":[{},0],)", (1U << 9) | (1U << 10))));
  // The closing bracket after the entry ties this match to the last trunk, so Trunk8 has to be
  // index 7.
  EXPECT_THAT(dump, HasSubstr(fmt::format(R"({{"members":[{},0],"bind":[0,0,0,0]}}],)", 1U << 27)));
}

// All bindings are first moved to algorithm 1 behind the backend's back, so the test fails if a
// change skips one of them.
TEST_F(LACPBackend, BindsEveryTrunkAndTrafficTypeToAlgorithm0) {
  for (std::uint32_t trunk = 0; trunk < 8; ++trunk) {
    for (std::uint32_t type = 0; type < 3; ++type) {
      ASSERT_EQ(rtrpc_trunk_distributionAlgorithmTypeBind_set(0, trunk, type, 1), 0);
    }
  }
  ASSERT_TRUE(set_lacp_config(no_trunks()));
  // The three searches together find the first leftover 1 in any of the three positions: a list
  // starting 0,1 escapes the first search and is caught by the second.
  EXPECT_EQ(chip("dump").find(R"("bind":[1)"), std::string::npos);
  EXPECT_EQ(chip("dump").find(R"("bind":[0,1)"), std::string::npos);
  EXPECT_EQ(chip("dump").find(R"("bind":[0,0,1)"), std::string::npos);
}

// Ports 10 to 18 are nine members for one trunk. The limit is checked after the mode and hash
// inputs are written and before the first member write, so a refusal leaves those earlier writes
// on the chip.
TEST_F(LACPBackend, NinePortsInATrunkAreRefusedBeforeAnyMemberIsWritten) {
  LACPConfig wanted = no_trunks();
  for (int port = 10; port < 19; ++port) wanted.port_states[port] = PortState::Trunk3;
  wanted.load_sharing = {Algorithm::SrcIP};
  const auto answer = set_lacp_config(wanted);
  ASSERT_FALSE(answer);
  // The text counts trunks from 0 as the chip does, so PortState::Trunk3 appears as trunk 2.
  EXPECT_EQ(answer.error().text(),
            "Error while configuring: Error while set LACP trunk 2 members: members in trunk must be  lesser than 8");
  EXPECT_THAT(calls(), ::testing::ElementsAre("rtrpc_trunk_mode_set", kParamSet, kParamSet));
  EXPECT_THAT(chip("dump"), HasSubstr(R"("trunk_mode":1,)"));
  // Layer 2 holds just the source port bit, 1. Layer 3 adds SrcIP: 1 + 16 = 17.
  EXPECT_THAT(chip("dump"), HasSubstr(R"("hash_params":[[1,0],[17,0],)"));

  // Without port 18 the trunk has ports 10 to 17, exactly eight, and the same request passes.
  wanted.port_states[18] = PortState::No;
  const auto eight = set_lacp_config(wanted);
  ASSERT_TRUE(eight) << eight.error().text();
  EXPECT_EQ(eight->port_states[17], PortState::Trunk3);
}

TEST_F(LACPBackend, ChipValuesOutsideTheRecordReadAsTheirNeighbours) {
  // A port in two trunks, member bits beyond port 27 and in word 1, a mode and hash bits unknown here.
  const rtrpc::PortMask low{{(1U << 4) | (1U << 30), 0xFFFFFFFF}};
  const rtrpc::PortMask high{{1U << 4 | 1U << 5, 0}};
  ASSERT_EQ(rtrpc_trunk_localPort_set(0, 6, &low), 0);
  ASSERT_EQ(rtrpc_trunk_localPort_set(0, 2, &high), 0);
  ASSERT_EQ(rtrpc_trunk_mode_set(0, 5), 0);
  ASSERT_EQ(rtrpc_trunk_distributionAlgorithmTypeParam_set(0, 0, 0, 0x1003), 0);

  const auto config = get_lacp_config();
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->state, LACPState::NonExistant);
  // Port 4 is a member of trunks 2 and 6. The lower index wins, although trunk 6 was written
  // first.
  EXPECT_EQ(config->port_states[4], PortState::Trunk3);
  EXPECT_EQ(config->port_states[5], PortState::Trunk3);
  // Of the 28 ports just 4 and 5 are in a trunk. Bit 30 and the whole of word 1 leave no trace in
  // the record.
  EXPECT_EQ(std::count(config->port_states.begin(), config->port_states.end(), PortState::No), 26);
  // 0x1003 splits into 0x1000, which has no name here and reads as NonExistant, 0x2 for SrcMAC,
  // and 0x1 for the source port, which is left out.
  EXPECT_EQ(config->load_sharing, (std::set<Algorithm>{Algorithm::NonExistant, Algorithm::SrcMAC}));
}

struct Failure {
  const char* name;
  const char* direction;
  std::string operation;
  // Counts the calls of this one operation from 1, not all calls of the change.
  unsigned nth;
  SwitchConfigError error;
};
// Lets GoogleTest print the case name in messages instead of the raw bytes of the struct.
void PrintTo(const Failure& c, std::ostream* out) { *out << c.name; }

// The text goes in without the prefix that error.text() puts before it.
SwitchConfigError reading(std::string text) { return SwitchConfigError::GetConfigFailed{std::move(text)}; }
SwitchConfigError writing(std::string text) { return SwitchConfigError::ConfigureFailed{std::move(text)}; }

// The table copies the name constants, so it has to stand below them: globals of one file are
// initialised in order of definition. The counts follow from the loops: the fourth member write is
// trunk 3, the sixth binding write is the last of trunk 1, and binding read 24 = 8 * 3 is the last
// of trunk 7.
const std::vector<Failure> kFailures{
    {"ModeWrite", "set", "rtrpc_trunk_mode_set", 1, writing("Error while set LACP state information")},
    {"Layer3Inputs", "set", kParamSet, 1, writing("Error while set LACP algorithm parameters")},
    {"Layer2Inputs", "set", kParamSet, 2, writing("Error while set LACP algorithm parameters")},
    {"MembersOfTrunk3", "set", "rtrpc_trunk_localPort_set", 4, writing("Error while set LACP trunk 3 members")},
    {"FirstBinding", "set", kBindSet, 1, writing("Error while set LACP algorithm setting on trunk 0")},
    {"LastBindingOfTrunk1", "set", kBindSet, 6, writing("Error while set LACP algorithm setting on trunk 1")},
    {"ModeRead", "get", "rtrpc_trunk_mode_get", 1, reading("Error while get LACP state information")},
    {"MembersOfTrunk2", "get", "rtrpc_trunk_localPort_get", 3,
     reading("Error while get LACP ports states information on trunk: 2")},
    {"Layer2Binding", "get", kBindGet, 1, reading("Error while get LACP l2 algorithm information on trunk: 0")},
    {"Ipv4Binding", "get", kBindGet, 2, reading("Error while get LACP l3ipv4 algorithm information on trunk: 0")},
    {"Ipv6BindingOfTrunk7", "get", kBindGet, 24, reading("Error while get LACP l3ipv6 algorithm information on trunk: 7")},
    {"Layer2Inputs", "get", kParamGet, 1, reading("Error while get LACP l2 algorithm information on trunk: 0")},
    {"Ipv6InputsOfTrunk1", "get", kParamGet, 6, reading("Error while get LACP l3 algorithm information on trunk: 1")},
};

class LACPFailure : public test::ChipBackendTest, public ::testing::WithParamInterface<Failure> {};

// A change meets the failure on its way, or in its read-back (which then answers the read's error).
TEST_P(LACPFailure, EndsTheOperationWithItsText) {
  const Failure& failure = GetParam();
  inject(failure.direction, failure.operation, failure.nth, 0xF001);
  LACPConfig wanted = no_trunks();
  wanted.port_states[0] = PortState::Trunk4;
  const auto answer = set_lacp_config(wanted);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), failure.error);
  // The failing call is logged too, and being last proves that nothing was sent after it.
  EXPECT_EQ(calls().back(), failure.operation);
}

// The direction is part of the name because Layer2Inputs occurs once for writing and once for
// reading, and GoogleTest needs unique names.
INSTANTIATE_TEST_SUITE_P(Calls, LACPFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.direction) + info.param.name; });

// Sixteen changes at once, change k putting port p in trunk (p + k) mod 8, with a mode and hash input by k:
// the trunks end as one change left them, never a mix, and each answer reads back its own change.
TEST_F(LACPBackend, ConcurrentChangesEndAsOneOfThem) {
  constexpr std::size_t kChanges = 16;
  const auto change = [](std::size_t k) {
    LACPConfig config{.state = k % 2 == 0 ? LACPState::StandAlone : LACPState::Disable};
    for (std::size_t port = 0; port < config.port_states.size(); ++port) {
      // Adding 1 steps past No to the trunk values: port 3 under change 6 gives 9 mod 8 = 1, so
      // value 2. No trunk gets more than four of the 28 ports, well within the limit of eight.
      config.port_states[port] = static_cast<PortState>((port + k) % 8 + 1);
    }
    // The list may hold just inputs that read back as themselves. The source port would break the
    // comparison of answers below.
    config.load_sharing = {models::lacp::hash_algorithms[k % models::lacp::hash_algorithms.size()]};
    return config;
  };
  const auto answers = test::at_once(kChanges, [&](std::size_t k) { return set_lacp_config(change(k)); });
  std::set<std::string> changes;
  for (std::size_t k = 0; k < kChanges; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(answers[k]) << answers[k].error().text();
    // This holds only if no other change slips in between a change's writes and its read-back.
    EXPECT_EQ(json_of(*answers[k]), json_of(change(k)));
    changes.insert(json_of(change(k)));
  }
  const auto final_config = get_lacp_config();
  ASSERT_TRUE(final_config) << final_config.error().text();
  EXPECT_TRUE(changes.contains(json_of(*final_config))) << json_of(*final_config);
}

}  // namespace
}  // namespace ostrel::configuring::native::lacp
