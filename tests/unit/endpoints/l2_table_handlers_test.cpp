// The L2 table handlers against the chip simulator, through the real chip client and the interposer
// (preloaded, see CMakeLists.txt): item checks, replacement by MAC, the old entry written back when an
// update's add fails, deletes by MAC, and each failure point with its exact answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "endpoints/l2_table_endpoints.hpp"
#include "http/router_core.hpp"
#include "models/user/records.hpp"
#include "support/at_once.hpp"
#include "support/chip_simulator.hpp"

namespace ostrel::endpoints::l2_table_endpoints {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds a JSON array that holds the same quoted value 28 times, one for each port 0 to 27. With
// "No" it gives ["No","No",...] without spaces, the form in which the tests compare answers.
std::string ports_of(std::string_view value) {
  std::string list;
  for (int i = 0; i < 28; ++i) list += fmt::format("{}\"{}\"", i == 0 ? "" : ",", value);
  return "[" + list + "]";
}

// Serves both as a request body and as the expected answer, so key order and spacing must match
// what the handlers write, byte for byte. The doubled braces are fmt escapes for single ones, and
// empty items give an empty list.
std::string static_body(std::string_view items) {
  return fmt::format(R"({{"unicast_items":[{}],"multicast_items":[]}})", items);
}
std::string multicast_body(std::string_view items) {
  return fmt::format(R"({{"unicast_items":[],"multicast_items":[{}]}})", items);
}

// Paths as the router takes them in these tests, with no prefix in front.
constexpr std::string_view kStatic = "/unicast/static/items";
constexpr std::string_view kMulticast = "/multicast/items";

class L2TableHandlers : public test::ChipSimulatorTest {
 protected:
  // Runs before each test and again for each failure point. The base set-up comes first because
  // the two seeding requests already need the chip. Seeding goes through the handlers themselves,
  // so a broken add shows up here before any test body runs.
  void SetUp() override {
    ChipSimulatorTest::SetUp();
    // One static entry (VLAN 10, 00:11:22:33:44:55, port 3) and one group (VLAN 1, 01:00:5e:00:00:01, port 0).
    ASSERT_EQ(call("POST", kStatic, static_body(R"({"port":3,"vlan":10,"mac":[0,17,34,51,68,85]})")).status, 200u);
    ASSERT_EQ(call("POST", kMulticast, multicast_body(group(1, "[1,0,94,0,0,1]", "Yes"))).status, 200u);
  }

  // Makes a multicast item in which just port 0 can differ from "No". The replace covers the four
  // characters of the first "No" with its quotes, right after the opening bracket: with "Yes" the
  // list becomes ["Yes","No",...]. The MAC is pasted in as JSON text, so it must come with its
  // brackets.
  static std::string group(int vlan, std::string_view mac, std::string_view first_port) {
    std::string ports = ports_of("No");
    ports.replace(1, 4, fmt::format("\"{}\"", first_port));
    return fmt::format(R"({{"ports":{},"vlan":{},"mac":{}}})", ports, vlan, mac);
  }

  // Sends one request straight into the router's service, with the rights to view and configure
  // the L2 table. The callback writes into a local, which is read as soon as the service returns,
  // so the handler must have answered by then. Everything but service_ is local to the call, which
  // the concurrent test relies on.
  http::Response call(std::string method, std::string_view path, std::optional<std::string> body = {}) {
    http::Request request;
    request.method = std::move(method);
    const std::string target(path);
    request.set_target(target, target);
    request.extensions.insert(
        models::user::Permissions{.view = {models::user::Permission::L2Table}, .configure = {models::user::Permission::L2Table}});
    // GET requests pass no body and so carry no content type either.
    if (body) {
      request.headers.add("content-type", "application/json");
      request.body = *body;
    }
    std::optional<http::Response> answer;
    service_->call(std::move(request), [&answer](http::Response response) { answer = std::move(response); });
    return *answer;
  }

  // Built with the fixture object, before SetUp, and shared by all calls of a test. Running SetUp
  // again does not rebuild it.
  http::ServicePtr service_ = router().into_service();
};

// The seeded static entry as the answers print it; it must stay equal to the item that SetUp
// posts.
const std::string kFirstStatic = R"({"port":3,"vlan":10,"mac":[0,17,34,51,68,85]})";

// A bad item does not fail the request: the answer is still 200 and the item is simply absent. The
// four skipped ones have VLAN 0, VLAN 4096, port 28, and a MAC whose odd first byte marks a group
// address. The last item sits on the upper limits, port 27 and VLAN 4095, and its even first byte
// 254 makes it unicast, so it is added.
TEST_F(L2TableHandlers, ItemsThatFailTheirCheckAreSkipped) {
  const auto answer = call("POST", kStatic,
                           static_body(R"({"port":1,"vlan":0,"mac":[0,0,0,0,0,1]},{"port":1,"vlan":4096,"mac":[0,0,0,0,0,2]},)"
                                       R"({"port":28,"vlan":5,"mac":[0,0,0,0,0,3]},{"port":1,"vlan":5,"mac":[1,0,0,0,0,4]},)"
                                       R"({"port":27,"vlan":4095,"mac":[254,0,0,0,0,5]})"));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, static_body(kFirstStatic + R"(,{"port":27,"vlan":4095,"mac":[254,0,0,0,0,5]})"));
  // For groups the MAC check is the other way round: first byte 0 is even and so no group address.
  // The second item has a good MAC but VLAN 0. Only the seeded group is left.
  const auto groups = call("POST", kMulticast, multicast_body(group(5, "[0,0,94,0,0,2]", "Yes") + "," +
                                                              group(0, "[1,0,94,0,0,3]", "Yes")));
  EXPECT_EQ(groups.status, 200u);
  EXPECT_EQ(groups.body, multicast_body(group(1, "[1,0,94,0,0,1]", "Yes")));
}

// An existing entry is found by its MAC alone, so posting the MAC with VLAN 20 replaces the entry
// in VLAN 10 and does not add a second one.
TEST_F(L2TableHandlers, AnEntryMovesToTheItemsVlan) {
  const auto answer = call("POST", kStatic, static_body(R"({"port":7,"vlan":20,"mac":[0,17,34,51,68,85]})"));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, static_body(R"({"port":7,"vlan":20,"mac":[0,17,34,51,68,85]})"));
  // Asks the chip itself, so that an old entry left behind is caught even if the answer did not
  // list it.
  EXPECT_THAT(chip("dump"), Not(HasSubstr(R"("vid":10,"mac":"00:11:22:33:44:55")")));
  const auto groups = call("POST", kMulticast, multicast_body(group(9, "[1,0,94,0,0,1]", "No")));
  EXPECT_EQ(groups.body, multicast_body(group(9, "[1,0,94,0,0,1]", "No")));
}

TEST_F(L2TableHandlers, AFailedAddOfAnUpdateWritesTheOldEntryBack) {
  const std::string before = chip("dump");
  // Only the first add call fails. The update deletes the old entry, its add of the new one hits
  // the failure, and the add that writes the old entry back is the second call, which goes
  // through.
  ASSERT_EQ(chip("inject get rtrpc_l2_addr_add 1 code 0xF01D"), "ok\n");
  const auto answer = call("POST", kStatic, static_body(R"({"port":7,"vlan":20,"mac":[0,17,34,51,68,85]})"));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body,
            "Error while configuring: L2 table error while update line: UnicastItem { port: 7, vlan: 20, mac: [0, 17, "
            "34, 51, 68, 85] }");
  EXPECT_EQ(chip("dump"), before);

  // The static half left the chip as it was, so the same dump still serves as the reference for
  // the group.
  ASSERT_EQ(chip("inject get rtrpc_l2_mcastAddr_add 1 code 0xF01D"), "ok\n");
  const auto groups = call("POST", kMulticast, multicast_body(group(9, "[1,0,94,0,0,1]", "No")));
  EXPECT_EQ(groups.status, 400u);
  EXPECT_THAT(groups.body, ::testing::StartsWith("Error while configuring: L2 table error while update line: "
                                                 "MulticastItem { ports: [No, No, "));
  EXPECT_EQ(chip("dump"), before);
}

// One row of the failure table: the fault to set, the request to send and the whole answer
// expected with status 400.
struct FailurePoint {
  const char* name;
  // Simulator command that names the chip call, which call of it fails counted from 1, and the
  // code or errno it fails with.
  std::string inject;
  std::string method;
  std::string_view path;
  std::string body;
  std::string answer;
};

// The seeded chip holds three learned entries: the static walk's first read takes five calls (three
// learned, one static, the end), so its sixth call is the final read's first.
TEST_F(L2TableHandlers, EachFailurePointAnswersItsText) {
  // The first item has the seeded MAC and so takes the update path, delete then add. The second
  // differs in the last byte, 86 for 85, matches no entry and takes the plain add path.
  const std::string moved = R"({"port":7,"vlan":20,"mac":[0,17,34,51,68,85]})";
  const std::string fresh = R"({"port":7,"vlan":20,"mac":[0,17,34,51,68,86]})";
  // Read failures show the chip's code in decimal: 0xF031 is 61489 and 0xF032 is 61490. Change
  // failures name the item or MAC instead, and the code does not appear. The multicast read text
  // has two spaces before "multicast", which the comparison needs. Its request is an empty delete
  // list, since the table is read even when there is nothing to delete.
  const std::vector<FailurePoint> points{
      {"first read", "inject get rtrpc_l2_nextValidAddr_get 1 code 0xF031", "POST", kStatic, static_body(moved),
       "Error while get config: L2 table error while getting static unicast MAC value: 61489"},
      {"delete of the old entry", "inject set rtrpc_l2_addr_del 1 code 0xF01C", "POST", kStatic, static_body(moved),
       "Error while configuring: L2 table error while update line: UnicastItem { port: 7, vlan: 20, mac: [0, 17, "
       "34, 51, 68, 85] }"},
      {"add of a new entry", "inject get rtrpc_l2_addr_add 1 errno 5", "POST", kStatic, static_body(fresh),
       "Error while configuring: L2 table error while adding line: UnicastItem { port: 7, vlan: 20, mac: [0, 17, "
       "34, 51, 68, 86] }"},
      {"final read", "inject get rtrpc_l2_nextValidAddr_get 6 code 0xF032", "POST", kStatic, static_body(fresh),
       "Error while get config: L2 table error while getting static unicast MAC value: 61490"},
      {"delete", "inject set rtrpc_l2_addr_del 1 code 0xF01C", "DELETE", kStatic, "[[0,17,34,51,68,85]]",
       "Error while configuring: L2 table error while delete MAC: [0, 17, 34, 51, 68, 85]"},
      {"multicast first read", "inject get rtrpc_l2_nextValidMcastAddr_get 1 code 0xF031", "DELETE", kMulticast,
       "[]", "Error while get config: L2 table error while getting  multicast MAC value: 61489"},
      {"multicast add", "inject get rtrpc_l2_mcastAddr_add 1 code 0xF01D", "POST", kMulticast,
       multicast_body(group(1, "[1,0,94,0,0,2]", "Yes")),
       "Error while configuring: L2 table error while adding line: MulticastItem { ports: [Yes, No, No, No, No, No, "
       "No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No, No], vlan: 1, mac: [1, 0, "
       "94, 0, 0, 2] }"},
      {"multicast delete", "inject set rtrpc_l2_mcastAddr_del 1 code 0xF01C", "DELETE", kMulticast,
       "[[1,0,94,0,0,1]]", "Error while configuring: L2 table error while delete MAC: [1, 0, 94, 0, 0, 1]"},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    // The call counts and answers are worked out for the seeded tables, so each point seeds again.
    // The fault is set only afterwards, because the seeding requests make the same chip calls and
    // would use it up.
    SetUp();
    ASSERT_EQ(chip(point.inject), "ok\n");
    const auto answer = call(point.method, point.path, point.body);
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.body, point.answer);
  }
  // The final read failed, but the change stays on the chip.
  EXPECT_THAT(chip("dump"), HasSubstr(R"("vid":1,"mac":"01:00:5e:00:00:01")"));
}

// The current entries are read once, before the items: a later item with the MAC of an entry that an
// earlier item replaced deletes by the entry read, whatever now stands there; an item with the MAC of
// an entry that an earlier item added finds nothing and is added beside it.
TEST_F(L2TableHandlers, ItemsWorkFromTheEntriesReadBeforeTheChange) {
  // Both items work from the entry read in VLAN 10. The first deletes it and adds port 4 in VLAN
  // 10 again; the second deletes in VLAN 10, which now removes the first item's entry, and adds
  // port 5 in VLAN 12. Only the second is left.
  const std::string again_in_10 = R"({"port":4,"vlan":10,"mac":[0,17,34,51,68,85]})";
  const std::string in_12 = R"({"port":5,"vlan":12,"mac":[0,17,34,51,68,85]})";
  const auto moved = call("POST", kStatic, static_body(again_in_10 + "," + in_12));
  EXPECT_EQ(moved.status, 200u);
  EXPECT_EQ(moved.body, static_body(in_12));

  // This MAC is not in the table when it is read, so neither item deletes anything and both
  // entries stay, in VLANs 20 and 21.
  const std::string fresh_in_20 = R"({"port":1,"vlan":20,"mac":[0,0,0,0,0,7]})";
  const std::string fresh_in_21 = R"({"port":2,"vlan":21,"mac":[0,0,0,0,0,7]})";
  const auto added = call("POST", kStatic, static_body(fresh_in_20 + "," + fresh_in_21));
  EXPECT_EQ(added.status, 200u);
  EXPECT_EQ(added.body, static_body(in_12 + "," + fresh_in_20 + "," + fresh_in_21));
}

// The second item's delete takes the entry read, which the first item's delete already took: the chip
// refuses it, and the request ends with the first item's change in place.
TEST_F(L2TableHandlers, ASecondItemWhoseEntryIsAlreadyDeletedFailsOnItsDelete) {
  // Unlike an item that stays in VLAN 10, this one leaves that VLAN empty, so the second item's
  // delete in VLAN 10 has nothing to take.
  const std::string in_11 = R"({"port":4,"vlan":11,"mac":[0,17,34,51,68,85]})";
  const std::string in_12 = R"({"port":5,"vlan":12,"mac":[0,17,34,51,68,85]})";
  const auto answer = call("POST", kStatic, static_body(in_11 + "," + in_12));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body,
            "Error while configuring: L2 table error while update line: UnicastItem { port: 5, vlan: 12, mac: [0, 17, "
            "34, 51, 68, 85] }");
  // A failed item does not undo the ones before it: the entry in VLAN 11 stays although the
  // request answered 400.
  EXPECT_EQ(call("GET", kStatic).body, static_body(in_11));

  // The same course for groups: the seeded one moves from VLAN 1 to 11, then the second item's
  // delete in VLAN 1 is refused.
  const auto groups = call("POST", kMulticast, multicast_body(group(11, "[1,0,94,0,0,1]", "No") + "," +
                                                              group(12, "[1,0,94,0,0,1]", "No")));
  EXPECT_EQ(groups.status, 400u);
  EXPECT_THAT(groups.body, ::testing::StartsWith("Error while configuring: L2 table error while update line: "
                                                 "MulticastItem { ports: [No, No, "));
  // VLAN 12 in the text shows that it was the second item that failed.
  EXPECT_THAT(groups.body, ::testing::EndsWith("vlan: 12, mac: [1, 0, 94, 0, 0, 1] }"));
  EXPECT_EQ(call("GET", kMulticast).body, multicast_body(group(11, "[1,0,94,0,0,1]", "No")));
}

// Each MAC deletes the first entry read with it: named twice, the same entry is deleted twice, and the
// chip refuses the second. Entries with the MAC in other VLANs stay.
TEST_F(L2TableHandlers, DeletesTakeTheFirstEntryOfEachMacAndATwiceNamedMacTwice) {
  // Two entries with one MAC can be made in a single request, because neither is in the table read
  // at its start.
  const std::string in_11 = R"({"port":4,"vlan":11,"mac":[0,0,0,0,0,9]})";
  const std::string in_12 = R"({"port":5,"vlan":12,"mac":[0,0,0,0,0,9]})";
  ASSERT_EQ(call("POST", kStatic, static_body(in_11 + "," + in_12)).status, 200u);
  // The MAC ending in 9 removes just its entry in VLAN 11, and the one ending in 99, which no
  // entry has, is passed over without an error.
  const auto first_only = call("DELETE", kStatic, "[[0,0,0,0,0,9],[0,0,0,0,0,99]]");
  EXPECT_EQ(first_only.status, 200u);
  EXPECT_EQ(first_only.body, static_body(kFirstStatic + "," + in_12));

  // The first of the two deletes has taken effect by the time the second is refused, so the seeded
  // entry is gone despite the 400.
  const auto twice = call("DELETE", kStatic, "[[0,17,34,51,68,85],[0,17,34,51,68,85]]");
  EXPECT_EQ(twice.status, 400u);
  EXPECT_EQ(twice.body, "Error while configuring: L2 table error while delete MAC: [0, 17, 34, 51, 68, 85]");
  EXPECT_EQ(call("GET", kStatic).body, static_body(in_12));

  const auto groups = call("DELETE", kMulticast, "[[1,0,94,0,0,1],[1,0,94,0,0,1]]");
  EXPECT_EQ(groups.status, 400u);
  EXPECT_EQ(groups.body, "Error while configuring: L2 table error while delete MAC: [1, 0, 94, 0, 0, 1]");
  EXPECT_EQ(call("GET", kMulticast).body, multicast_body(""));
}

// Sixteen adds at once of the one MAC, add k in VLAN 20 + k: one after another, each replaces the entry
// before it, so that one entry is left, and each answer shows its own.
TEST_F(L2TableHandlers, ConcurrentAddsOfOneMacLeaveOneEntry) {
  // Item k uses port k and VLAN 20 + k, so ports 0 to 15 and VLANs 20 to 35 all pass the item
  // checks.
  constexpr std::size_t kChanges = 16;
  const auto unicast_item = [](std::size_t k) {
    return fmt::format(R"({{"port":{},"vlan":{},"mac":[0,17,34,51,68,85]}})", k, 20 + k);
  };
  const auto unicast = test::at_once(kChanges, [&](std::size_t k) {
    return call("POST", kStatic, static_body(unicast_item(k)));
  });
  // Which request runs last is not fixed, so this gathers the sixteen tables that may be left, and
  // the final read must equal one of them.
  std::set<std::string> tables;
  for (std::size_t k = 0; k < kChanges; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(unicast[k].status, 200u) << unicast[k].body;
    // Holds only if each request's read, change and final read run without another's in between.
    // Two requests that had both read the same old entry would both try to delete it, and the
    // second would answer 400.
    EXPECT_EQ(unicast[k].body, static_body(unicast_item(k)));
    tables.insert(static_body(unicast_item(k)));
  }
  EXPECT_TRUE(tables.contains(call("GET", kStatic).body));

  const auto multicast_item = [](std::size_t k) { return group(static_cast<int>(20 + k), "[1,0,94,0,0,1]", "Yes"); };
  const auto multicast = test::at_once(kChanges, [&](std::size_t k) {
    return call("POST", kMulticast, multicast_body(multicast_item(k)));
  });
  tables.clear();
  for (std::size_t k = 0; k < kChanges; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(multicast[k].status, 200u) << multicast[k].body;
    EXPECT_EQ(multicast[k].body, multicast_body(multicast_item(k)));
    tables.insert(multicast_body(multicast_item(k)));
  }
  EXPECT_TRUE(tables.contains(call("GET", kMulticast).body));
}

// The static and learned entries come from separate paths: the seeded static entry in VLAN 10 is
// missing from the dynamic list, though a learned one in that VLAN is there. The learned entries,
// the age of 300 and the port states are not set by SetUp; they are what the simulator starts
// with.
TEST_F(L2TableHandlers, ReadsAnswerTheTablesAndTheConfiguration) {
  EXPECT_EQ(call("GET", kStatic).body, static_body(kFirstStatic));
  EXPECT_EQ(call("GET", "/unicast/dynamic/items").body,
            static_body(R"({"port":1,"vlan":1,"mac":[2,0,94,16,0,1]},{"port":2,"vlan":1,"mac":[2,0,94,16,0,2]},)"
                        R"({"port":5,"vlan":10,"mac":[2,0,94,16,0,3]})"));
  EXPECT_EQ(call("GET", kMulticast).body, multicast_body(group(1, "[1,0,94,0,0,1]", "Yes")));
  EXPECT_EQ(call("GET", "/ports").body, R"({"age":300,"port_states":)" + ports_of("AutoLearning") + "}");
}

}  // namespace
}  // namespace ostrel::endpoints::l2_table_endpoints
