// Every feature route of the route table, over HTTP/1.1 and HTTP/2, for callers with and without its
// right: a permitted caller gets the route's answer, any other 403 "Access error: Don't have
// permission", a request without a token the authorization's 401; a bad body is refused before the
// right is looked at, for every caller.
// A feature adds its routes as rows of kRoutes, and its bodies' refusals as rows of kBadInputs.
// It runs inside the LLDP sandbox (scripts/sandbox/lldp-sandbox): the LLDP rows start and stop lldpd;
// and that inside the device-service sandbox (scripts/sandbox/device-service): the device rows reboot
// and upgrade.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api_harness.hpp"
#include "device_sandbox.hpp"
#include "lldp_sandbox.hpp"

namespace ostrel::test {
namespace {

using ::testing::Eq;
using ::testing::Matcher;
using ::testing::StartsWith;

// Admin: the caller's admin flag, whatever the feature sets hold.
enum class RightSet { View, Configure, Admin };

// Rows run in table order, one whole table per caller, so a row may depend on the row before it:
// the VLAN list is expected empty because the DELETE row follows the POST row that adds VLAN 10.
// The expected answer is also paired with its request by position.
struct RouteRow {
  ApiRequest request;
  // Looked up by exact text in the caller's view or configure list. It stays empty in Admin rows,
  // where the lists are not consulted.
  std::string feature;
  // Given per row because the HTTP method does not tell it: GET /stp/activate and GET /stp/status
  // both need the configure right.
  RightSet set;
  // What a caller with the right gets: JSON for 200, plain text otherwise.
  unsigned status;
  // A matcher rather than a plain string, since some answers are fixed text while the L2 tables
  // grow between callers. It is applied to permitted callers; the 403 body is the same for every
  // row.
  Matcher<const std::string&> answer;
};

// Builds a JSON array with the same string for each of the 28 ports; ports_of("No") starts
// ["No","No", and has 28 entries. The value goes in unescaped, so it must not contain quotes or
// backslashes.
std::string ports_of(std::string_view value) {
  std::vector<std::string> names(28, fmt::format("\"{}\"", value));
  return fmt::format("[{}]", fmt::join(names, ","));
}

// The protocol numbers that key the members of the protocol list, whatever their order.
std::set<int> protocol_numbers(const std::string& body) {
  // Matches one member such as "6":"TCP" and captures its digits. A name with a character outside
  // letters, digits and underscore does not match, so its number would be missing from the result
  // and the comparison with 0 to 147 would fail. Being static, the pattern is compiled once.
  static const std::regex member(R"re("(\d+)":"[A-Za-z0-9_]+")re");
  std::set<int> numbers;
  // A default-constructed iterator marks the end, so a body without a match gives an empty set.
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it) {
    // Group 1 holds the digits without their quotes: {"17":"UDP","6":"TCP"} yields the set 6, 17.
    numbers.insert(std::stoi((*it)[1]));
  }
  return numbers;
}

// The bound 148 is exclusive, giving 148 numbers with 147 as the last. Comparing whole sets
// catches a missing number as well as an extra one.
std::set<int> zero_to_147() {
  std::set<int> numbers;
  for (int number = 0; number < 148; ++number) numbers.insert(number);
  return numbers;
}

// Complete enough to be deserialized: the body is read before the right is checked, so a shorter
// rule such as {"id":1} would bring 422 instead of the 400 or 403 that the ACL row expects. The
// constants here build on one another and are initialized from top to bottom, so each must stay
// below those it uses.
const std::string kRule = R"({"id":1,"params":{"priority":0,"physical_ports":)" + ports_of("No") +
                          R"(},"action":"Permit","description":"rule"})";
// The server list has six places, here one address and five nulls. The same body with five places
// is a row of kBadInputs and is refused with 422.
const std::string kNtp = R"({"state":"Enable","period":60,"servers":[[192,168,0,1],null,null,null,null,null]})";
// Compared byte for byte with the response body, so the encoding of this source file matters.
const std::string kNotImplemented = "функционал не реализован";
// {"ports":[...]} with 28 copies of one entry.
std::string ports_record(std::string_view entry) {
  // Doubled braces are fmt's escape for literal ones. The entry is passed as an argument, so the
  // braces of its own JSON are not read as placeholders.
  return fmt::format(R"({{"ports":[{}]}})", fmt::join(std::vector<std::string_view>(28, entry), ","));
}

// The spanning-tree configuration of a datastore without spanning-tree settings, switched on or off.
std::string stp_config(std::string_view state, unsigned bridge_priority = 32768) {
  // Built as a complete object first, so that the port list has the same form as in the other
  // spanning-tree answers; its outer braces are cut off below.
  const std::string ports = ports_record(
      R"({"state":"Disable","path_cost":20000,"path_cost_auto":false,"priority":128,"admin_edge":"NonEdge",)"
      R"("edge_port":false,"bpdu_guard":"NonActive","point_to_point":"Auto"})");
  // The substr drops the first and last character of the ports object, leaving a bare member to
  // close the outer object: {"ports":[x]} has 13 characters, and the 11 from index 1 are
  // "ports":[x]. The default priority 32768 is 8 times 4096 and so on the accepted list, while 100
  // is not a multiple of 4096.
  return fmt::format(
      R"({{"state":"{}","version":"STP","bridge_priority":{},"hello_time":2,"forward_delay":15,"max_age":20,)"
      R"("max_hop":20,"transmit_count":4,{}}})",
      state, bridge_priority, std::string_view(ports).substr(1, ports.size() - 2));
}

// Refused for its bridge priority, before anything is staged.
const std::string kRefusedStpConfig = stp_config("Enable", 100);

// Port 0 tagged, the other 27 ports "No".
const std::string kFirstPortTagged =
    fmt::format(R"(["Tagged",{})", ports_of("No").substr(std::string_view(R"(["No",)").size()));
// The LLDP sandbox's file (scripts/sandbox/lldp): lldpd stopped, every port receiving and sending. The
// change below writes the same file, so that every caller finds it as the first did.
const std::string kLldpConfig =
    R"({"state":"Disable","tx_interval":30,"tx_hold":4,"capabilities":"Show","management_address":"Show","ports":)" +
    ports_of("RxTx") + "}";
// Differs from kLldpConfig in its state alone. The activate row expects this text and the
// deactivate row right after it expects kLldpConfig again; in the other order the next caller's
// GET /lldp/config would find the service enabled.
const std::string kLldpRunning =
    R"({"state":"Enable","tx_interval":30,"tx_hold":4,"capabilities":"Show","management_address":"Show","ports":)" +
    ports_of("RxTx") + "}";

// The L2 tables change as the callers' requests go by: answers are matched by their shape and by the
// entry the request added.
const Matcher<const std::string&> kStaticTable =
    ::testing::AllOf(StartsWith(R"({"unicast_items":[)"), ::testing::EndsWith(R"(],"multicast_items":[]})"));
// The unicast list must be empty here, while the multicast list may hold anything, including
// nothing.
const Matcher<const std::string&> kMulticastTable =
    ::testing::AllOf(StartsWith(R"({"unicast_items":[],"multicast_items":[)"), ::testing::EndsWith("]}"));
// Serves both as the request's entry and as the substring looked for in the answer, so its member
// order and spacing must match what the server writes. The MAC is in decimal bytes,
// 00:1b:21:00:00:01. The DELETE row names an address ending in 99, which no row adds, so this
// entry is not taken away between callers.
const std::string kStaticItem = R"({"port":4,"vlan":20,"mac":[0,27,33,0,0,1]})";
// The MAC is 01:00:5e:00:00:05, whose lowest bit in the first byte marks a group address. As with
// the static item, the DELETE row names a different address, and the answer is searched for this
// exact text.
const std::string kGroup = R"({"ports":)" + ports_of("Yes") + R"(,"vlan":5,"mac":[1,0,94,0,0,5]})";

// The ports of the freshly seeded simulated chip: links up on ports 0 to 3, copper 0 to 23, fiber 24 to 27.
std::string seeded_ports() {
  // Also the expected answer to POST /ports, which shows that the change left the ports alone.
  std::vector<std::string> ports;
  for (int port = 0; port < 28; ++port) {
    // The two limits are independent: port 3 is Up and Copper, port 4 Down and Copper, port 24
    // Down and Fiber.
    ports.push_back(fmt::format(
        R"({{"link_status":"{}","media_type":"{}","speed":"Auto","mtu_fe":1522,"mtu_ge":1522,"flow_control":"Enable"}})",
        port < 4 ? "Up" : "Down", port < 24 ? "Copper" : "Fiber"));
  }
  return fmt::format(R"({{"ports":[{}]}})", fmt::join(ports, ","));
}

// A change that writes every port as it is.
std::string unchanged_ports(std::size_t count) {
  // Every entry says Up and Copper, even for ports that are down or fiber, yet the row expects the
  // seeded ports back: those two members must not be applied. NonExisted and null stand where a
  // setting is left as it is.
  std::vector<std::string> ports(
      count,
      R"({"link_status":"Up","media_type":"Copper","speed":"NonExisted","mtu_fe":null,"mtu_ge":null,"flow_control":"NonExisted"})");
  // A bare array, unlike the answer, which wraps its list in a "ports" member. The count is a
  // parameter because 28 entries are accepted and 27 are refused with 422.
  return fmt::format("[{}]", fmt::join(ports, ","));
}

// The seeded chip's link aggregation, and a change that leaves it so.
const std::string kNoTrunks = R"({"state":"Disable","port_states":)" + ports_of("No") + R"(,"load_sharing":[]})";

// The seeded chip's mirror group 0: switched off, all zero.
const std::string kSeededMirror = R"({"id":0,"state":"Disable","mirroring_port":0,"operation":"OR","isolation":"Disable","selection":"Disable","ports_status":)" +
                                  ports_of("NonSelected") + "}";

// Run in the device-service sandbox: the reboot finds no telnet service there, and the upgrade runs
// the fake programs.
const std::vector<RouteRow> kRoutes{
    {{"POST", "/firmware/upload", R"({"ip":[192,168,1,10],"path":"fw.bin"})"},
     "",
     RightSet::Admin,
     201,
     Eq("firmware uploaded successfully")},
    {{"GET", "/device/reboot"},
     "",
     RightSet::Admin,
     500,
     Eq("failed to reboot: Rebooting command error: Connection refused (os error 111)")},
    {{"GET", "/ports"}, "Ports", RightSet::View, 200, Eq(seeded_ports())},
    {{"POST", "/ports", unchanged_ports(28)}, "Ports", RightSet::Configure, 200, Eq(seeded_ports())},
    {{"GET", "/ports/3/auto/speed"}, "Ports", RightSet::View, 200, Eq(R"("FullDuplex1g")")},
    {{"GET", "/lacp"}, "LACP", RightSet::View, 200, Eq(kNoTrunks)},
    {{"GET", "/mirroring/ports"}, "Mirroring", RightSet::View, 200, Eq(R"({"mirrors":[)" + kSeededMirror + "]}")},
    {{"POST", "/mirroring/ports", R"({"id":5,"state":"Enable"})"}, "Mirroring", RightSet::Configure, 200,
     Eq(kSeededMirror)},
    {{"POST", "/mirroring/5/deactivate"}, "Mirroring", RightSet::Configure, 400,
     Eq("Mirroring config with id 5 error: this config is already deactivated")},
    {{"POST", "/lacp", kNoTrunks}, "LACP", RightSet::Configure, 200, Eq(kNoTrunks)},
    {{"GET", "/ports/speed"},
     "Ports",
     RightSet::View,
     200,
     Eq(R"(["Down","Auto","HalfDuplex100m","HalfDuplex10m","FullDuplex10g","FullDuplex5g","FullDuplex2_5g","FullDuplex1g","FullDuplex100m","FullDuplex10m"])")},
    {{"GET", "/mirroring/modes"}, "Mirroring", RightSet::View, 200, Eq(R"(["NonSelected","All","Egress","Ingress"])")},
    {{"GET", "/vlans/ports/states"}, "VLANs", RightSet::View, 200, Eq(R"(["No","Tagged","Untagged"])")},
    // The change is taken back by the removal, so every caller finds the datastore as it was.
    {{"GET", "/vlans"}, "VLANs", RightSet::View, 200, Eq(R"({"vlans":[]})")},
    {{"POST", "/vlans", R"([{"id":10,"ports":)" + kFirstPortTagged + "}]"},
     "VLANs",
     RightSet::Configure,
     200,
     Eq(R"({"vlans":[{"id":10,"ports":)" + kFirstPortTagged + "}]}")},
    {{"DELETE", "/vlans", "[10]"}, "VLANs", RightSet::Configure, 200, Eq(R"({"vlans":[]})")},
    {{"GET", "/lacp/ports/states"},
     "LACP",
     RightSet::View,
     200,
     Eq(R"(["No","Trunk1","Trunk2","Trunk3","Trunk4","Trunk5","Trunk6","Trunk7","Trunk8"])")},
    {{"GET", "/lacp/algorithms"},
     "LACP",
     RightSet::View,
     200,
     Eq(R"(["SrcMAC","DstMAC","VLANId","SrcIP","DstIP","SrcL4Port","DstL4Port","ProtoId","IPv6FlowLabel"])")},
    {{"GET", "/l2/table/ports/states"}, "L2Table", RightSet::View, 200, Eq(R"(["AutoLearning","NoLearning"])")},
    {{"GET", "/l2/table/ports"},
     "L2Table",
     RightSet::View,
     200,
     Eq(R"({"age":300,"port_states":)" + ports_of("AutoLearning") + "}")},
    {{"POST", "/l2/table/ports", R"({"age":300,"port_states":)" + ports_of("NoLearning") + "}"},
     "L2Table",
     RightSet::Configure,
     400,
     Eq("api is not working besause not realised")},
    {{"GET", "/l2/table/unicast/static/items"}, "L2Table", RightSet::View, 200, kStaticTable},
    {{"POST", "/l2/table/unicast/static/items",
      R"({"unicast_items":[)" + kStaticItem + R"(],"multicast_items":[]})"},
     "L2Table",
     RightSet::Configure,
     200,
     ::testing::AllOf(kStaticTable, ::testing::HasSubstr(kStaticItem))},
    {{"DELETE", "/l2/table/unicast/static/items", "[[0,27,33,0,0,99]]"}, "L2Table", RightSet::Configure, 200, kStaticTable},
    {{"GET", "/l2/table/unicast/dynamic/items"},
     "L2Table",
     RightSet::View,
     200,
     Eq(R"({"unicast_items":[{"port":1,"vlan":1,"mac":[2,0,94,16,0,1]},{"port":2,"vlan":1,"mac":[2,0,94,16,0,2]},)"
        R"({"port":5,"vlan":10,"mac":[2,0,94,16,0,3]}],"multicast_items":[]})")},
    {{"GET", "/l2/table/multicast/items"}, "L2Table", RightSet::View, 200, kMulticastTable},
    {{"POST", "/l2/table/multicast/items", R"({"unicast_items":[],"multicast_items":[)" + kGroup + "]}"},
     "L2Table",
     RightSet::Configure,
     200,
     ::testing::AllOf(kMulticastTable, ::testing::HasSubstr(kGroup))},
    {{"DELETE", "/l2/table/multicast/items", "[[1,0,94,0,0,99]]"}, "L2Table", RightSet::Configure, 200, kMulticastTable},
    {{"GET", "/lldp/port/states"}, "LLDP", RightSet::View, 200, Eq(R"(["No","Rx","Tx","RxTx"])")},
    {{"GET", "/lldp/config"}, "LLDP", RightSet::View, 200, Eq(kLldpConfig)},
    {{"POST", "/lldp/config", kLldpConfig}, "LLDP", RightSet::Configure, 200, Eq(kLldpConfig)},
    {{"GET", "/lldp/statistics"}, "LLDP", RightSet::View, 200, Eq(R"({"ports":[]})")},
    {{"POST", "/lldp/activate"}, "LLDP", RightSet::Configure, 200, Eq(kLldpRunning)},
    {{"POST", "/lldp/deactivate"}, "LLDP", RightSet::Configure, 200, Eq(kLldpConfig)},
    {{"GET", "/ntp"}, "NTP", RightSet::View, 400, Eq(kNotImplemented)},
    {{"POST", "/ntp", kNtp}, "NTP", RightSet::Configure, 400, Eq(kNotImplemented)},
    {{"GET", "/ntp/activate"}, "NTP", RightSet::Configure, 400, Eq(kNotImplemented)},
    {{"GET", "/ntp/deactivate"}, "NTP", RightSet::Configure, 400, Eq(kNotImplemented)},
    {{"GET", "/stp/version"}, "STP", RightSet::View, 200, Eq(R"(["MSTP","RSTP","STP"])")},
    {{"GET", "/stp/admin_edge"}, "STP", RightSet::View, 200, Eq(R"(["Edge","NonEdge"])")},
    {{"GET", "/stp/stpptp"}, "STP", RightSet::View, 200, Eq(R"(["True","False","Auto"])")},
    {{"GET", "/stp/bpdu_guard"}, "STP", RightSet::View, 200, Eq(R"(["Active","NonActive"])")},
    // Switched on and off again, so every caller finds spanning tree off.
    {{"GET", "/stp"}, "STP", RightSet::View, 200, Eq(stp_config("Disable"))},
    {{"POST", "/stp", kRefusedStpConfig},
     "STP",
     RightSet::Configure,
     400,
     Eq("Error while configuring: Bridge proirity must be in: 0, 4096, 8192, 12288, 16384, 20480, 24576, 28672, "
        "32768, 36864, 40960, 45056, 49152, 53248, 57344, 61440")},
    {{"GET", "/stp/activate"}, "STP", RightSet::Configure, 200, Eq(stp_config("Enable"))},
    {{"GET", "/stp/deactivate"}, "STP", RightSet::Configure, 200, Eq(stp_config("Disable"))},
    {{"GET", "/stp/status"},
     "STP",
     RightSet::Configure,
     200,
     Eq(R"({"msti":"CIST","bridge_id":[32768,[0,0,0,0,0,0]],"root_id":[32768,[0,0,0,0,0,0]],"root_port":0,)"
        R"("root_path_cost":0,"changes":0,"uptime":{"secs":0,"nanos":0}})")},
    {{"GET", "/stp/status/ports"},
     "STP",
     RightSet::Configure,
     200,
     Eq(ports_record(R"({"role":"Disabled","status":"Discarding","uptime":{"secs":0,"nanos":0}})"))},
    {{"GET", "/stp/statistics"}, "STP", RightSet::Configure, 200, Eq(ports_record(R"({"rx":[0,0,0],"tx":[0,0,0]})"))},
    {{"GET", "/acl"}, "ACL", RightSet::View, 400, Eq(kNotImplemented)},
    {{"POST", "/acl", "[" + kRule + "]"}, "ACL", RightSet::Configure, 400, Eq(kNotImplemented)},
    {{"DELETE", "/acl", "[1, 2]"}, "ACL", RightSet::Configure, 400, Eq(kNotImplemented)},
    {{"GET", "/acl/statistics"}, "ACL", RightSet::View, 400, Eq(kNotImplemented)},
    {{"GET", "/acl/proto"},
     "ACL",
     RightSet::View,
     200,
     ::testing::AllOf(::testing::ResultOf(protocol_numbers, Eq(zero_to_147())), ::testing::HasSubstr(R"("6":"TCP")"),
                      ::testing::HasSubstr(R"("17":"UDP")"), ::testing::HasSubstr(R"("147":"BIT_EMU")"),
                      StartsWith("{"), ::testing::EndsWith("}"))},
    {{"GET", "/acl/action"}, "ACL", RightSet::View, 200, Eq(R"(["Permit","Prevent"])")},
    {{"GET", "/acl/port/state"}, "ACL", RightSet::View, 200, Eq(R"(["Include","No"])")},
};

// Has no feature or right, because the same refusal is expected whoever sends the request.
struct BadInput {
  ApiRequest request;
  unsigned status;
  std::string answer;  // a prefix of the refusal
};

// Goes with status 400, and not just for broken syntax such as a lone brace: the upload body with
// five numbers in "ip" is well-formed JSON and still gets this text. The parser's detail after the
// colon is not compared.
const std::string kUnparsable = "Failed to parse the request body as JSON: ";
// Goes with status 422: readable JSON that does not fit, for example a missing "path", a list with
// too few ports, a MAC of five bytes, or VLAN id 65536, one more than 16 bits can hold.
const std::string kUnfitting = "Failed to deserialize the JSON body into the target type: ";

// Two rows have no body and fail on a path number instead, as 256 and 300 exceed the 255 of a u8.
// The rows expect a refusal while the request is being read, so unlike those of kRoutes they do
// not depend on their order.
const std::vector<BadInput> kBadInputs{
    {{"POST", "/firmware/upload", R"({"ip":[192,168,1,10]})"}, 422, kUnfitting},
    {{"POST", "/firmware/upload", R"({"ip":[192,168,1,10,1],"path":"fw.bin"})"}, 400, kUnparsable},
    {{"POST", "/ports", unchanged_ports(27)}, 422, kUnfitting},
    {{"GET", "/ports/256/auto/speed"}, 400, "Invalid URL: Cannot parse `256` to a `u8`"},
    {{"POST", "/lacp", R"({"state":"Disable","port_states":["No"],"load_sharing":[]})"}, 422, kUnfitting},
    {{"POST", "/mirroring/ports", R"({"id":0,"state":"Enable","ports_status":["All"]})"}, 422, kUnfitting},
    {{"POST", "/mirroring/300/activate"}, 400, "Invalid URL: Cannot parse `300` to a `u8`"},
    {{"POST", "/l2/table/unicast/static/items", R"({"unicast_items":[]})"}, 422, kUnfitting},
    {{"DELETE", "/l2/table/multicast/items", "[[1,0,94,0,0]]"}, 422, kUnfitting},
    {{"POST", "/l2/table/ports", R"({"age":1})"}, 422, kUnfitting},
    {{"POST", "/ntp", "{"}, 400, kUnparsable},
    {{"POST", "/ntp", R"({"state":"Enable","period":60,"servers":[null,null,null,null,null]})"}, 422, kUnfitting},
    {{"POST", "/acl", R"([{"id":1}])"}, 422, kUnfitting},
    {{"POST", "/lldp/config", R"({"tx_interval":30})"}, 422, kUnfitting},
    {{"POST", "/lldp/config", R"({"state":"Enable","ports":["No"]})"}, 422, kUnfitting},
    {{"DELETE", "/acl", R"([1, "2"])"}, 422, kUnfitting},
    {{"POST", "/vlans", R"([{"id":10,"ports":["Tagged"]}])"}, 422, kUnfitting},
    {{"DELETE", "/vlans", "[65536]"}, 422, kUnfitting},
};

// One daemon serves all tests of the suite under both protocols, so what one test leaves behind is
// what the next one finds. Rows that change a setting must therefore restore it or be matched
// loosely.
class PermissionMatrix : public ::testing::TestWithParam<Protocol> {
 protected:
  // Runs once, before the first test. It makes no assertion itself: a failed precondition leaves
  // api_ null, and SetUp reports it for each test.
  static void SetUpTestSuite() {
    outside_ = outside_lldp_sandbox();
    // Both sandboxes must be present before the daemon starts, since its routes act on lldpd and
    // on the device services. release() passes ownership to the static pointer, which
    // TearDownTestSuite deletes.
    if (outside_.empty() && DeviceSandbox::find()) api_ = ApiDaemon::start(standard_users()).release();
  }
  static void TearDownTestSuite() {
    // Does nothing when the daemon was not started, because deleting a null pointer is allowed.
    delete api_;
    // Prevents a dangling pointer if the suite is set up again in the same process, as with
    // --gtest_repeat.
    api_ = nullptr;
  }
  // A fatal failure here keeps the test body from running, so the bodies can use api_ without
  // checking it. Outside the sandboxes the tests fail rather than being skipped.
  void SetUp() override {
    ASSERT_EQ(outside_, "") << "refusing to start lldpd outside the sandbox";
    ASSERT_TRUE(DeviceSandbox::find().has_value()) << "run through scripts/sandbox/device-service";
    ASSERT_NE(api_, nullptr);
  }

  // Empty inside the LLDP sandbox; otherwise its text appears in the failure message.
  static inline std::string outside_;

  static inline ApiDaemon* api_ = nullptr;
};

// Gives the version in the form the harness reports it, so that a silent fallback to the other
// protocol fails the test.
std::string version_of(Protocol protocol) { return protocol == Protocol::Http1 ? "1.1" : "2"; }

// The right is worked out here from the caller's own lists, independently of the daemon, and then
// decides which of two answers is expected.
TEST_P(PermissionMatrix, AnswersOnlyCallersWithTheRight) {
  const Protocol protocol = GetParam();
  std::vector<ApiRequest> requests;
  for (const auto& row : kRoutes) requests.push_back(row.request);
  // Each caller sends the whole table, but the changes take effect just for those with the right.
  // A change and its undoing must need the same right, as the STP activate and deactivate rows do;
  // otherwise a caller could make the change and be refused the way back.
  for (const auto& user : standard_users()) {
    const auto answers = api_->call(protocol, user.name, requests);
    // Fatal, because the loop indexes the answers by row and a shorter list would be read past its
    // end.
    ASSERT_EQ(answers.size(), kRoutes.size());
    for (std::size_t i = 0; i < kRoutes.size(); ++i) {
      const auto& row = kRoutes[i];
      const auto& answer = answers[i];
      SCOPED_TRACE(fmt::format("{} {} by {}", row.request.method, row.request.path, user.name));
      EXPECT_EQ(answer.http_version, version_of(protocol));
      // For an Admin row this picks the configure list, which is then not used.
      const auto& rights = row.set == RightSet::View ? user.view : user.configure;
      // One list is consulted, with no right implying the other: a caller with STP in view but not
      // in configure is expected to get 403 from GET /stp/status.
      const bool permitted = row.set == RightSet::Admin
                                 ? user.admin
                                 : std::find(rights.begin(), rights.end(), row.feature) != rights.end();
      if (permitted) {
        EXPECT_EQ(answer.status, row.status);
        EXPECT_THAT(answer.body, row.answer);
        // The type follows from the status: 200 is JSON, while the 201 of the upload is plain text
        // like the errors.
        EXPECT_EQ(answer.content_type, row.status == 200 ? "application/json" : "text/plain; charset=utf-8");
      } else {
        // Holds for unimplemented routes too: GET /ntp gives 400 to a caller with the right and
        // 403 to one without, so the right has to be checked before the handler answers.
        EXPECT_EQ(answer.status, 403u);
        EXPECT_EQ(answer.body, "Access error: Don't have permission");
        EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
      }
    }
  }
}

TEST_P(PermissionMatrix, RefusesBadBodiesBeforeTheRight) {
  const Protocol protocol = GetParam();
  std::vector<ApiRequest> requests;
  for (const auto& bad : kBadInputs) requests.push_back(bad.request);
  // The callers without the right matter most here: a 403 for them would mean that the right was
  // checked before the body.
  for (const auto& user : standard_users()) {
    const auto answers = api_->call(protocol, user.name, requests);
    ASSERT_EQ(answers.size(), kBadInputs.size());
    for (std::size_t i = 0; i < kBadInputs.size(); ++i) {
      const auto& bad = kBadInputs[i];
      // The body is part of the trace because several rows share method and path, such as the two
      // for POST /ntp. Rows without a body print an empty text.
      SCOPED_TRACE(fmt::format("{} {} {} by {}", bad.request.method, bad.request.path, bad.request.body.value_or(""), user.name));
      EXPECT_EQ(answers[i].status, bad.status);
      EXPECT_THAT(answers[i].body, StartsWith(bad.answer));
    }
  }
}

// One pass is enough, as there is no caller to vary. The rows that reboot, upgrade or change
// settings are sent as well, and each must stop at the 401 without taking effect.
TEST_P(PermissionMatrix, EveryRouteIsBehindTheAuthorization) {
  std::vector<ApiRequest> requests;
  for (const auto& row : kRoutes) requests.push_back(row.request);
  const auto answers = api_->call_without_token(GetParam(), requests);
  ASSERT_EQ(answers.size(), kRoutes.size());
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    SCOPED_TRACE(kRoutes[i].request.method + " " + kRoutes[i].request.path);
    EXPECT_EQ(answers[i].status, 401u);
    EXPECT_EQ(answers[i].body,
              "token error while authorize request: error while authorize request: Please add the authorization data");
  }
}

// The generator names the instances after their protocol instead of a bare index. GoogleTest
// requires such names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Protocols, PermissionMatrix, ::testing::ValuesIn(kProtocols),
                         [](const auto& info) { return protocol_name(info.param); });

}  // namespace
}  // namespace ostrel::test
