// The VLAN backend against the datastore stand-in with the device's modules.
#include "configuring/native/vlan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sysrepo.h>

#include <fmt/format.h>

#include <map>
#include <set>
#include <thread>

#include "datastore_fixture.hpp"
#include "json/json.hpp"

namespace ostrel::configuring::native::vlan {
namespace {

using models::vlan::VLAN;
using models::vlan::VLANState;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string port_path(int port) {
  return fmt::format(
      "/openconfig-interfaces:interfaces/interface[name='lan{}']/openconfig-if-ethernet:ethernet/"
      "openconfig-vlan:switched-vlan",
      port);
}
std::string mode(int port) { return port_path(port) + "/config/interface-mode"; }
std::string access(int port) { return port_path(port) + "/config/access-vlan"; }
std::string native(int port) { return port_path(port) + "/config/native-vlan"; }
std::string trunk(int port) { return port_path(port) + "/config/trunk-vlans"; }

// The JSON answer of a result, or its error's text.
std::string answer_of(const VlansResult& result) {
  if (!result) return result.error().text();
  return json::write_compact(*result).value();
}

// One VLAN's "ports" entries: the given ports in their states, the others "No".
std::string ports_json(std::initializer_list<std::pair<int, VLANState>> members) {
  std::vector<std::string> names(28, "\"No\"");
  for (const auto& [port, state] : members)
    names[static_cast<std::size_t>(port)] = state == VLANState::Tagged ? "\"Tagged\"" : "\"Untagged\"";
  return fmt::format("[{}]", fmt::join(names, ","));
}
std::string vlan_json(int id, std::initializer_list<std::pair<int, VLANState>> members) {
  return fmt::format(R"({{"id":{},"ports":{}}})", id, ports_json(members));
}

VLAN vlan_of(std::uint16_t id, std::initializer_list<std::pair<int, VLANState>> members) {
  VLAN vlan{.id = id};
  vlan.ports.fill(VLANState::No);
  for (const auto& [port, state] : members) vlan.ports[static_cast<std::size_t>(port)] = state;
  return vlan;
}

constexpr auto Tagged = VLANState::Tagged;
constexpr auto Untagged = VLANState::Untagged;

class NativeVlan : public test::DatastoreFixture {
 protected:
  // The four settings of a port as the running datastore holds them: mode, access, native, trunk list.
  std::string port_settings(int port) {
    return fmt::format("mode={} access={} native={} trunk=[{}]", stored(mode(port)).value_or("-"),
                       stored(access(port)).value_or("-"), stored(native(port)).value_or("-"),
                       fmt::join(stored_list(trunk(port)), ","));
  }
};

TEST_F(NativeVlan, ADatastoreWithoutModesHasNoVlans) {
  EXPECT_EQ(answer_of(get_vlans_config(holder_)), R"({"vlans":[]})");
}

TEST_F(NativeVlan, ReadsVlansInTheOrderOfFirstMentionAndLaterMarksWin) {
  seed({{mode(0), "ACCESS"},
        {access(0), "20"},
        {mode(1), "ACCESS"},
        {access(1), "20"},
        {mode(2), "TRUNK"},
        {trunk(2), "10"},
        {trunk(2), "30"},
        {native(2), "10"},
        {mode(3), "TRUNK"},
        {trunk(3), "30"}});
  EXPECT_EQ(answer_of(get_vlans_config(holder_)),
            fmt::format(R"({{"vlans":[{},{},{}]}})", vlan_json(20, {{0, Untagged}, {1, Untagged}}),
                        vlan_json(10, {{2, Untagged}}), vlan_json(30, {{2, Tagged}, {3, Tagged}})));
}

TEST_F(NativeVlan, ATextThatIsNoVlanIdCountsAsVlanOne) {
  seed({{mode(4), "TRUNK"}, {trunk(4), "100..200"}, {trunk(4), "7"}});
  EXPECT_EQ(answer_of(get_vlans_config(holder_)),
            fmt::format(R"({{"vlans":[{},{}]}})", vlan_json(1, {{4, Tagged}}), vlan_json(7, {{4, Tagged}})));
}

TEST_F(NativeVlan, AFailedReadIsTheDatastoresCode) {
  seed({{mode(0), "ACCESS"}, {access(0), "20"}});
  test::datastore_calls::fail_reads(
      [](std::string_view path) { return path.ends_with("access-vlan") ? SR_ERR_LOCKED : 0; });
  EXPECT_EQ(answer_of(get_vlans_config(holder_)), "Sysrepo error: 12");
}

// One membership added to port 0 as it stands: the staging calls in their order, and the port after.
struct SetCase {
  std::string name;
  test::DatastoreFixture::Leaves before;
  VLAN vlan;
  std::vector<std::string> staged;
  std::string after;
};
void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }

const std::string p0 = port_path(0) + "/config";

const std::vector<SetCase> kSetCases{
    {"UntaggedOnAPortWithoutMode",
     {},
     vlan_of(30, {{0, Untagged}}),
     {"set " + p0 + "/interface-mode = ACCESS", "set " + p0 + "/access-vlan = 30", "apply"},
     "mode=ACCESS access=30 native=- trunk=[]"},
    {"UntaggedOnAnAccessPortReplacesItsVlan",
     {{mode(0), "ACCESS"}, {access(0), "10"}},
     vlan_of(30, {{0, Untagged}}),
     {"set " + p0 + "/access-vlan = 30", "apply"},
     "mode=ACCESS access=30 native=- trunk=[]"},
    {"UntaggedOnATrunkBecomesItsNativeVlan",
     {{mode(0), "TRUNK"}, {trunk(0), "30"}, {trunk(0), "40"}},
     vlan_of(30, {{0, Untagged}}),
     {"set " + p0 + "/native-vlan = 30", "delete " + p0 + "/trunk-vlans[.='30']", "apply"},
     "mode=TRUNK access=- native=30 trunk=[40]"},
    {"TaggedOnAnAccessPortKeepsItsVlanAsNative",
     {{mode(0), "ACCESS"}, {access(0), "10"}},
     vlan_of(20, {{0, Tagged}}),
     {"set " + p0 + "/native-vlan = 10", "delete " + p0 + "/access-vlan", "set " + p0 + "/interface-mode = TRUNK",
      "set " + p0 + "/trunk-vlans = 20", "apply"},
     "mode=TRUNK access=- native=10 trunk=[20]"},
    {"TaggedWithTheAccessVlanItself",
     {{mode(0), "ACCESS"}, {access(0), "10"}},
     vlan_of(10, {{0, Tagged}}),
     {"delete " + p0 + "/access-vlan", "set " + p0 + "/interface-mode = TRUNK", "set " + p0 + "/trunk-vlans = 10",
      "apply"},
     "mode=TRUNK access=- native=- trunk=[10]"},
    {"TaggedOnAPortWithoutMode",
     {},
     vlan_of(20, {{0, Tagged}}),
     {"set " + p0 + "/interface-mode = TRUNK", "set " + p0 + "/trunk-vlans = 20", "apply"},
     "mode=TRUNK access=- native=- trunk=[20]"},
    {"TaggedOnATrunkAddsAnEntry",
     {{mode(0), "TRUNK"}, {trunk(0), "10"}, {native(0), "5"}},
     vlan_of(20, {{0, Tagged}}),
     {"set " + p0 + "/trunk-vlans = 20", "apply"},
     "mode=TRUNK access=- native=5 trunk=[10,20]"},
    {"TaggedAlreadyListedStillTakesItOffTheNativeVlan",
     {{mode(0), "TRUNK"}, {trunk(0), "20"}, {native(0), "20"}},
     vlan_of(20, {{0, Tagged}}),
     {"delete " + p0 + "/native-vlan", "apply"},
     "mode=TRUNK access=- native=- trunk=[20]"},
    {"VlanOneIsSkipped",
     {{mode(0), "ACCESS"}, {access(0), "10"}},
     vlan_of(1, {{0, Tagged}}),
     {"apply"},
     "mode=ACCESS access=10 native=- trunk=[]"},
    {"PortsMarkedNoAreLeftAlone",
     {{mode(0), "ACCESS"}, {access(0), "10"}},
     vlan_of(20, {}),
     {"apply"},
     "mode=ACCESS access=10 native=- trunk=[]"},
};

class SetMembership : public NativeVlan, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetMembership, StagesTheActionsOfEntryAndModeInOrder) {
  const auto& row = GetParam();
  seed(row.before);
  const auto result = set_vlans_config({row.vlan}, holder_);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_THAT(test::datastore_calls::staged(), ElementsAreArray(row.staged));
  EXPECT_EQ(port_settings(0), row.after);
  // The answer is the configuration read back.
  EXPECT_EQ(answer_of(result), answer_of(get_vlans_config(holder_)));
}

INSTANTIATE_TEST_SUITE_P(NativeVlan, SetMembership, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return info.param.name; });

// Several records changing port 0 in one operation: each acts on the port as the earlier ones left it.
struct SequenceCase {
  std::string name;
  test::DatastoreFixture::Leaves before;
  std::vector<VLAN> vlans;
  std::vector<std::string> staged;
  std::string after;
};
void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

const std::vector<SequenceCase> kSequenceCases{
    {"ModeChangesAreSeenByLaterRecords",
     {},
     {vlan_of(10, {{0, Untagged}}), vlan_of(20, {{0, Tagged}}), vlan_of(30, {{0, Untagged}}),
      vlan_of(30, {{0, Tagged}})},
     {"set " + p0 + "/interface-mode = ACCESS", "set " + p0 + "/access-vlan = 10", "set " + p0 + "/native-vlan = 10",
      "delete " + p0 + "/access-vlan", "set " + p0 + "/interface-mode = TRUNK", "set " + p0 + "/trunk-vlans = 20",
      "set " + p0 + "/native-vlan = 30", "set " + p0 + "/trunk-vlans = 30", "delete " + p0 + "/native-vlan", "apply"},
     "mode=TRUNK access=- native=- trunk=[20,30]"},
    {"DuplicateRecordsStageWhatEachOneAsks",
     {{mode(0), "TRUNK"}, {trunk(0), "10"}, {native(0), "5"}},
     {vlan_of(10, {{0, Tagged}}), vlan_of(10, {{0, Tagged}}), vlan_of(20, {{0, Untagged}}),
      vlan_of(20, {{0, Untagged}})},
     {"set " + p0 + "/native-vlan = 20", "set " + p0 + "/native-vlan = 20", "apply"},
     "mode=TRUNK access=- native=20 trunk=[10]"},
    {"AnEntryTakenOffIsAddedAgain",
     {{mode(0), "TRUNK"}, {trunk(0), "30"}, {trunk(0), "40"}},
     {vlan_of(30, {{0, Untagged}}), vlan_of(30, {{0, Tagged}}), vlan_of(30, {{0, Tagged}})},
     {"set " + p0 + "/native-vlan = 30", "delete " + p0 + "/trunk-vlans[.='30']", "set " + p0 + "/trunk-vlans = 30",
      "delete " + p0 + "/native-vlan", "apply"},
     "mode=TRUNK access=- native=- trunk=[40,30]"},
    {"AnAccessPortTurnedTrunkKeepsNoAccessVlan",
     {{mode(0), "ACCESS"}, {access(0), "7"}},
     {vlan_of(7, {{0, Tagged}}), vlan_of(8, {{0, Untagged}}), vlan_of(8, {{0, Tagged}})},
     {"delete " + p0 + "/access-vlan", "set " + p0 + "/interface-mode = TRUNK", "set " + p0 + "/trunk-vlans = 7",
      "set " + p0 + "/native-vlan = 8", "set " + p0 + "/trunk-vlans = 8", "delete " + p0 + "/native-vlan", "apply"},
     "mode=TRUNK access=- native=- trunk=[7,8]"},
};

class SetSequence : public NativeVlan, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SetSequence, StagesWhatEachRecordAsksOfThePortAsLeftBefore) {
  const auto& row = GetParam();
  seed(row.before);
  const auto result = set_vlans_config(row.vlans, holder_);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_THAT(test::datastore_calls::staged(), ElementsAreArray(row.staged));
  EXPECT_EQ(port_settings(0), row.after);
}

INSTANTIATE_TEST_SUITE_P(NativeVlan, SetSequence, ::testing::ValuesIn(kSequenceCases),
                         [](const auto& info) { return info.param.name; });

// However many records a change carries, it reads each port's items once; the read-back reads them again.
TEST_F(NativeVlan, AChangeReadsEachItemOnceWhateverItsSize) {
  Leaves trunks;
  for (int port = 0; port < 28; ++port) {
    trunks.insert(trunks.end(), {{mode(port), "TRUNK"}, {trunk(port), "2"}, {native(port), "3"}});
  }
  seed(trunks);
  std::vector<VLAN> vlans;
  for (std::uint16_t id = 2; id < 60; ++id) {
    VLAN& vlan = vlans.emplace_back(vlan_of(id, {}));
    vlan.ports.fill(id % 3 == 0 ? Untagged : Tagged);
  }
  ASSERT_TRUE(set_vlans_config(vlans, holder_));
  std::map<std::string, int> reads;
  for (const std::string& path : test::datastore_calls::reads()) ++reads[path];
  EXPECT_THAT(reads, ::testing::Each(::testing::Field(&std::pair<const std::string, int>::second, ::testing::Le(2))));

  test::datastore_calls::clear();
  std::set<std::uint16_t> ids;
  for (std::uint16_t id = 2; id < 60; ++id) ids.insert(id);
  ASSERT_TRUE(destroy_vlans(ids, holder_));
  reads.clear();
  for (const std::string& path : test::datastore_calls::reads()) ++reads[path];
  EXPECT_THAT(reads, ::testing::Each(::testing::Field(&std::pair<const std::string, int>::second, ::testing::Le(2))));
}

TEST_F(NativeVlan, AnEmptyListAppliesAndAnswersTheUnchangedConfiguration) {
  seed({{mode(0), "ACCESS"}, {access(0), "10"}});
  EXPECT_EQ(answer_of(set_vlans_config({}, holder_)),
            fmt::format(R"({{"vlans":[{}]}})", vlan_json(10, {{0, Untagged}})));
  EXPECT_THAT(test::datastore_calls::staged(), ElementsAre("apply"));
}

TEST_F(NativeVlan, RecordsAreAppliedInOrderAcrossPorts) {
  const auto result =
      set_vlans_config({vlan_of(10, {{0, Untagged}, {1, Tagged}}), vlan_of(20, {{1, Untagged}, {0, Tagged}})}, holder_);
  EXPECT_EQ(answer_of(result), fmt::format(R"({{"vlans":[{},{}]}})", vlan_json(20, {{0, Tagged}, {1, Untagged}}),
                                           vlan_json(10, {{0, Untagged}, {1, Tagged}})));
  EXPECT_EQ(port_settings(0), "mode=TRUNK access=- native=10 trunk=[20]");
  EXPECT_EQ(port_settings(1), "mode=TRUNK access=- native=20 trunk=[10]");
}

TEST_F(NativeVlan, AFailedReadAtTheFifthPortLeavesNothingStaged) {
  seed({{mode(7), "ACCESS"}, {access(7), "3"}});
  test::datastore_calls::fail_reads([](std::string_view path) {
    return path.find("[name='lan5']") != std::string_view::npos ? SR_ERR_OPERATION_FAILED : 0;
  });
  EXPECT_EQ(answer_of(set_vlans_config(
                {vlan_of(40, {{0, Untagged}, {1, Tagged}, {2, Untagged}, {3, Tagged}, {4, Untagged}, {5, Untagged}})},
                holder_)),
            "Sysrepo error: 10");
  EXPECT_THAT(test::datastore_calls::staged(), ::testing::Not(::testing::Contains("apply")));
  test::datastore_calls::fail_reads({});
  // The next operation's apply carries nothing of it.
  EXPECT_EQ(answer_of(set_vlans_config({}, holder_)),
            fmt::format(R"({{"vlans":[{}]}})", vlan_json(3, {{7, Untagged}})));
  for (int port = 0; port < 5; ++port) EXPECT_EQ(port_settings(port), "mode=- access=- native=- trunk=[]");
}

// Values the device's modules refuse: the datastore's code, and nothing of the request stays.
TEST_F(NativeVlan, TheDatastoresRefusalIsAnsweredAndNothingStays) {
  for (const std::uint16_t id : {0, 4095, 65535}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(answer_of(set_vlans_config({vlan_of(10, {{1, Untagged}}), vlan_of(id, {{0, Untagged}})}, holder_)),
              fmt::format("Sysrepo error: {}", SR_ERR_LY));
    EXPECT_EQ(answer_of(set_vlans_config({}, holder_)), R"({"vlans":[]})");
    EXPECT_EQ(answer_of(set_vlans_config({vlan_of(id, {{0, Tagged}})}, holder_)),
              fmt::format("Sysrepo error: {}", SR_ERR_LY));
    EXPECT_EQ(port_settings(0), "mode=- access=- native=- trunk=[]");
  }
}

TEST_F(NativeVlan, WithoutASessionEveryOperationIsCodeSeven) {
  rtk::sysrepo_session::SessionHolder empty;
  EXPECT_EQ(answer_of(get_vlans_config(empty)), "Sysrepo error: 7");
  EXPECT_EQ(answer_of(set_vlans_config({}, empty)), "Sysrepo error: 7");
  EXPECT_EQ(answer_of(destroy_vlans({10}, empty)), "Sysrepo error: 7");
}

TEST_F(NativeVlan, DestroyRemovesVlansAndEmptiedPortsLoseTheirSettings) {
  seed({{mode(0), "ACCESS"},
        {access(0), "10"},
        {mode(1), "ACCESS"},
        {access(1), "11"},
        {mode(2), "TRUNK"},
        {trunk(2), "10"},
        {trunk(2), "20"},
        {native(2), "30"},
        {mode(3), "TRUNK"},
        {trunk(3), "10"},
        {native(3), "20"},
        {mode(4), "TRUNK"},
        {trunk(4), "10"},
        {trunk(4), "100..200"}});
  const auto result = destroy_vlans({10, 20, 0, 1, 4096}, holder_);
  EXPECT_EQ(port_settings(0), "mode=- access=- native=- trunk=[]");
  EXPECT_EQ(port_settings(1), "mode=ACCESS access=11 native=- trunk=[]");
  EXPECT_EQ(port_settings(2), "mode=TRUNK access=- native=30 trunk=[]");
  EXPECT_EQ(port_settings(3), "mode=- access=- native=- trunk=[]");
  // A text that is no VLAN id is never deleted.
  EXPECT_EQ(port_settings(4), "mode=TRUNK access=- native=- trunk=[100..200]");
  EXPECT_EQ(answer_of(result), fmt::format(R"({{"vlans":[{},{},{}]}})", vlan_json(11, {{1, Untagged}}),
                                           vlan_json(30, {{2, Untagged}}), vlan_json(1, {{4, Tagged}})));
}

TEST_F(NativeVlan, DestroyWithoutRemovableIdsAnswersWithoutApplying) {
  seed({{mode(0), "ACCESS"}, {access(0), "1"}});
  for (const std::set<std::uint16_t>& ids : {std::set<std::uint16_t>{}, {0, 1, 4096, 65535}}) {
    EXPECT_EQ(answer_of(destroy_vlans(ids, holder_)),
              fmt::format(R"({{"vlans":[{}]}})", vlan_json(1, {{0, Untagged}})));
  }
  EXPECT_THAT(test::datastore_calls::staged(), IsEmpty());
}

TEST_F(NativeVlan, ConcurrentChangesAreSerialisedAndNoneIsLost) {
  std::vector<std::thread> threads;
  for (int port = 0; port < 16; ++port) {
    threads.emplace_back([this, port] {
      EXPECT_TRUE(set_vlans_config({vlan_of(static_cast<std::uint16_t>(100 + port), {{port, Untagged}})}, holder_));
    });
  }
  for (auto& thread : threads) thread.join();
  for (int port = 0; port < 16; ++port) EXPECT_EQ(stored(access(port)), std::to_string(100 + port));
}

}  // namespace
}  // namespace ostrel::configuring::native::vlan
