#include "acceptance_routes.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string_view>

#include <fmt/format.h>

namespace ostrel::test {
namespace {

using ::testing::Eq;
using ::testing::StartsWith;

std::string ports_of(std::string_view value) {
  std::vector<std::string> names(28, fmt::format("\"{}\"", value));
  return fmt::format("[{}]", fmt::join(names, ","));
}

// The protocol numbers that key the members of the protocol list, whatever their order.
std::set<int> protocol_numbers(const std::string& body) {
  static const std::regex member(R"re("(\d+)":"[A-Za-z0-9_]+")re");
  std::set<int> numbers;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it) {
    numbers.insert(std::stoi((*it)[1]));
  }
  return numbers;
}

std::set<int> zero_to_147() {
  std::set<int> numbers;
  for (int number = 0; number < 148; ++number) numbers.insert(number);
  return numbers;
}

const std::string kRule = R"({"id":1,"params":{"priority":0,"physical_ports":)" + ports_of("No") +
                          R"(},"action":"Permit","description":"rule"})";
const std::string kNtp = R"({"state":"Enable","period":60,"servers":[[192,168,0,1],null,null,null,null,null]})";
const std::string kNotImplemented = "функционал не реализован";
// {"ports":[...]} with 28 copies of one entry.
std::string ports_record(std::string_view entry) {
  return fmt::format(R"({{"ports":[{}]}})", fmt::join(std::vector<std::string_view>(28, entry), ","));
}

// The spanning-tree configuration of a datastore without spanning-tree settings, switched on or off.
std::string stp_config(std::string_view state, unsigned bridge_priority = 32768) {
  const std::string ports = ports_record(
      R"({"state":"Disable","path_cost":20000,"path_cost_auto":false,"priority":128,"admin_edge":"NonEdge",)"
      R"("edge_port":false,"bpdu_guard":"NonActive","point_to_point":"Auto"})");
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
const std::string kLldpRunning =
    R"({"state":"Enable","tx_interval":30,"tx_hold":4,"capabilities":"Show","management_address":"Show","ports":)" +
    ports_of("RxTx") + "}";

// The seeded chip holds no static unicast entry and no multicast group; each caller adds one of each
// and removes it again.
const std::string kNoL2Items = R"({"unicast_items":[],"multicast_items":[]})";
const std::string kStaticItem = R"({"port":4,"vlan":20,"mac":[0,27,33,0,0,1]})";
const std::string kGroup = R"({"ports":)" + ports_of("Yes") + R"(,"vlan":5,"mac":[1,0,94,0,0,5]})";

// The ports of the freshly seeded simulated chip: links up on ports 0 to 3, copper 0 to 23, fiber 24 to 27.
std::string seeded_ports() {
  std::vector<std::string> ports;
  for (int port = 0; port < 28; ++port) {
    ports.push_back(fmt::format(
        R"({{"link_status":"{}","media_type":"{}","speed":"Auto","mtu_fe":1522,"mtu_ge":1522,"flow_control":"Enable"}})",
        port < 4 ? "Up" : "Down", port < 24 ? "Copper" : "Fiber"));
  }
  return fmt::format(R"({{"ports":[{}]}})", fmt::join(ports, ","));
}

// A change that writes every port as it is.
std::string unchanged_ports(std::size_t count) {
  std::vector<std::string> ports(
      count,
      R"({"link_status":"Up","media_type":"Copper","speed":"NonExisted","mtu_fe":null,"mtu_ge":null,"flow_control":"NonExisted"})");
  return fmt::format("[{}]", fmt::join(ports, ","));
}

// The seeded chip's link aggregation, and a change that leaves it so.
const std::string kNoTrunks = R"({"state":"Disable","port_states":)" + ports_of("No") + R"(,"load_sharing":[]})";

// The seeded chip's mirror group 0, all zero but its state.
std::string seeded_mirror(std::string_view state) {
  return fmt::format(
      R"({{"id":0,"state":"{}","mirroring_port":0,"operation":"OR","isolation":"Disable","selection":"Disable","ports_status":{}}})",
      state, ports_of("NonSelected"));
}

// The standard users as GET /users answers them, and as GET /permissions/users does.
std::string users_answer() {
  std::vector<std::string> users;
  for (const auto& user : standard_users()) {
    users.push_back(fmt::format(R"({{"id":"harness-{}","name":"{}","hash":"********"}})", user.name, user.name));
  }
  return fmt::format("[{}]", fmt::join(users, ","));
}

std::string name_list(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& name : names) quoted.push_back(fmt::format("\"{}\"", name));
  return fmt::format("[{}]", fmt::join(quoted, ","));
}

std::string permissions_answer() {
  std::vector<std::string> users;
  for (const auto& user : standard_users()) {
    users.push_back(fmt::format(R"({{"id":"harness-{}","name":"{}","admin":{},"view":{},"configure":{}}})", user.name,
                                user.name, user.admin, name_list(user.view), name_list(user.configure)));
  }
  return fmt::format("[{}]", fmt::join(users, ","));
}

// The claims of a token answered as a JSON string: its middle part, base64url-decoded.
std::string token_claims(const std::string& answer) {
  const auto first = answer.find('.');
  const auto last = answer.rfind('.');
  if (first == std::string::npos || last == first) return {};
  std::string base64 = answer.substr(first + 1, last - first - 1);
  std::replace(base64.begin(), base64.end(), '-', '+');
  std::replace(base64.begin(), base64.end(), '_', '/');
  base64.append((4 - base64.size() % 4) % 4, '=');
  std::string decoded(base64.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  if (length < 0) return {};
  decoded.resize(static_cast<std::size_t>(length) - std::count(base64.begin(), base64.end(), '='));
  return decoded;
}

// Seconds from "iat" to "exp" in the claims, or -1.
long long token_lifetime(const std::string& claims) {
  static const std::regex times(R"re("iat":(\d+),"exp":(\d+)\})re");
  std::smatch match;
  if (!std::regex_search(claims, match, times)) return -1;
  return std::stoll(match[2]) - std::stoll(match[1]);
}

std::string login_body(std::string_view password) {
  return fmt::format(R"({{"name":"viewer","password":"{}"}})", password);
}

}  // namespace

// Run in the device-service sandbox, with its telnet service: the reboot and the upgrade reach the fake
// programs.
const std::vector<RouteRow>& route_rows() {
  static const std::vector<RouteRow> rows{

      {{"POST", "/firmware/upload", R"({"ip":[192,168,1,10],"path":"fw.bin"})"},
       "",
       Access::Admin,
       201,
       Eq("firmware uploaded successfully")},
      {{"GET", "/device/reboot"},
       "",
       Access::Admin,
       200,
       Eq("reboot signal is supplied. Go to reboot!"),
       std::nullopt,
       true},
      {{"GET", "/ports"}, "Ports", Access::View, 200, Eq(seeded_ports())},
      {{"POST", "/ports", unchanged_ports(28)}, "Ports", Access::Configure, 200, Eq(seeded_ports())},
      {{"GET", "/ports/3/auto/speed"}, "Ports", Access::View, 200, Eq(R"("FullDuplex1g")")},
      {{"GET", "/lacp"}, "LACP", Access::View, 200, Eq(kNoTrunks)},
      {{"GET", "/mirroring/ports"},
       "Mirroring",
       Access::View,
       200,
       Eq(R"({"mirrors":[)" + seeded_mirror("Disable") + "]}")},
      {{"POST", "/mirroring/ports", R"({"id":5,"state":"Enable"})"},
       "Mirroring",
       Access::Configure,
       200,
       Eq(seeded_mirror("Disable"))},
      // Switched on and off again; the path id selects nothing, the answer is group 0.
      {{"POST", "/mirroring/5/activate"}, "Mirroring", Access::Configure, 200, Eq(seeded_mirror("Enable"))},
      {{"POST", "/mirroring/5/deactivate"}, "Mirroring", Access::Configure, 200, Eq(seeded_mirror("Disable"))},
      {{"POST", "/lacp", kNoTrunks}, "LACP", Access::Configure, 200, Eq(kNoTrunks)},
      {{"GET", "/ports/speed"},
       "Ports",
       Access::View,
       200,
       Eq(R"(["Down","Auto","HalfDuplex100m","HalfDuplex10m","FullDuplex10g","FullDuplex5g","FullDuplex2_5g","FullDuplex1g","FullDuplex100m","FullDuplex10m"])")},
      {{"GET", "/mirroring/modes"}, "Mirroring", Access::View, 200, Eq(R"(["NonSelected","All","Egress","Ingress"])")},
      {{"GET", "/vlans/ports/states"}, "VLANs", Access::View, 200, Eq(R"(["No","Tagged","Untagged"])")},
      // The change is taken back by the removal, so every caller finds the datastore as it was.
      {{"GET", "/vlans"}, "VLANs", Access::View, 200, Eq(R"({"vlans":[]})")},
      {{"POST", "/vlans", R"([{"id":10,"ports":)" + kFirstPortTagged + "}]"},
       "VLANs",
       Access::Configure,
       200,
       Eq(R"({"vlans":[{"id":10,"ports":)" + kFirstPortTagged + "}]}")},
      {{"DELETE", "/vlans", "[10]"}, "VLANs", Access::Configure, 200, Eq(R"({"vlans":[]})")},
      {{"GET", "/lacp/ports/states"},
       "LACP",
       Access::View,
       200,
       Eq(R"(["No","Trunk1","Trunk2","Trunk3","Trunk4","Trunk5","Trunk6","Trunk7","Trunk8"])")},
      {{"GET", "/lacp/algorithms"},
       "LACP",
       Access::View,
       200,
       Eq(R"(["SrcMAC","DstMAC","VLANId","SrcIP","DstIP","SrcL4Port","DstL4Port","ProtoId","IPv6FlowLabel"])")},
      {{"GET", "/l2/table/ports/states"}, "L2Table", Access::View, 200, Eq(R"(["AutoLearning","NoLearning"])")},
      {{"GET", "/l2/table/ports"},
       "L2Table",
       Access::View,
       200,
       Eq(R"({"age":300,"port_states":)" + ports_of("AutoLearning") + "}")},
      {{"POST", "/l2/table/ports", R"({"age":300,"port_states":)" + ports_of("NoLearning") + "}"},
       "L2Table",
       Access::Configure,
       400,
       Eq("api is not working besause not realised")},
      {{"GET", "/l2/table/unicast/static/items"}, "L2Table", Access::View, 200, Eq(kNoL2Items)},
      {{"POST", "/l2/table/unicast/static/items", R"({"unicast_items":[)" + kStaticItem + R"(],"multicast_items":[]})"},
       "L2Table",
       Access::Configure,
       200,
       Eq(R"({"unicast_items":[)" + kStaticItem + R"(],"multicast_items":[]})")},
      {{"DELETE", "/l2/table/unicast/static/items", "[[0,27,33,0,0,1]]"},
       "L2Table",
       Access::Configure,
       200,
       Eq(kNoL2Items)},
      {{"GET", "/l2/table/unicast/dynamic/items"},
       "L2Table",
       Access::View,
       200,
       Eq(R"({"unicast_items":[{"port":1,"vlan":1,"mac":[2,0,94,16,0,1]},{"port":2,"vlan":1,"mac":[2,0,94,16,0,2]},)"
          R"({"port":5,"vlan":10,"mac":[2,0,94,16,0,3]}],"multicast_items":[]})")},
      {{"GET", "/l2/table/multicast/items"}, "L2Table", Access::View, 200, Eq(kNoL2Items)},
      {{"POST", "/l2/table/multicast/items", R"({"unicast_items":[],"multicast_items":[)" + kGroup + "]}"},
       "L2Table",
       Access::Configure,
       200,
       Eq(R"({"unicast_items":[],"multicast_items":[)" + kGroup + "]}")},
      {{"DELETE", "/l2/table/multicast/items", "[[1,0,94,0,0,5]]"}, "L2Table", Access::Configure, 200, Eq(kNoL2Items)},
      {{"GET", "/users"}, "", Access::Authenticated, 200, Eq(users_answer())},
      // The same name and password again for a user that exists; an id that names nobody.
      {{"POST", "/users", fmt::format(R"([{{"id":"harness-nobody","name":"nobody","hash":"{}"}}])", kApiPassword)},
       "",
       Access::Admin,
       200,
       Eq(users_answer())},
      {{"DELETE", "/users", R"(["harness-nobody-else"])"}, "", Access::Admin, 200, Eq(users_answer())},
      {{"GET", "/permissions"},
       "",
       Access::Admin,
       200,
       Eq(R"(["Ports","VLANs","Mirroring","LACP","L2Table","STP","LLDP","NTP","ACL"])")},
      {{"GET", "/permissions/users"}, "", Access::Admin, 200, Eq(permissions_answer())},
      // The rights "nobody" has: none.
      {{"POST", "/permissions/users", R"([{"id":"harness-nobody","name":"nobody","admin":true}])"},
       "",
       Access::Admin,
       200,
       Eq(permissions_answer())},
      {{"GET", "/lldp/port/states"}, "LLDP", Access::View, 200, Eq(R"(["No","Rx","Tx","RxTx"])")},
      {{"GET", "/lldp/config"}, "LLDP", Access::View, 200, Eq(kLldpConfig)},
      {{"POST", "/lldp/config", kLldpConfig}, "LLDP", Access::Configure, 200, Eq(kLldpConfig)},
      {{"GET", "/lldp/statistics"}, "LLDP", Access::View, 200, Eq(R"({"ports":[]})")},
      {{"POST", "/lldp/activate"}, "LLDP", Access::Configure, 200, Eq(kLldpRunning)},
      {{"POST", "/lldp/deactivate"}, "LLDP", Access::Configure, 200, Eq(kLldpConfig)},
      {{"GET", "/ntp"}, "NTP", Access::View, 400, Eq(kNotImplemented)},
      {{"POST", "/ntp", kNtp}, "NTP", Access::Configure, 400, Eq(kNotImplemented)},
      {{"GET", "/ntp/activate"}, "NTP", Access::Configure, 400, Eq(kNotImplemented)},
      {{"GET", "/ntp/deactivate"}, "NTP", Access::Configure, 400, Eq(kNotImplemented)},
      {{"GET", "/stp/version"}, "STP", Access::View, 200, Eq(R"(["MSTP","RSTP","STP"])")},
      {{"GET", "/stp/admin_edge"}, "STP", Access::View, 200, Eq(R"(["Edge","NonEdge"])")},
      {{"GET", "/stp/stpptp"}, "STP", Access::View, 200, Eq(R"(["True","False","Auto"])")},
      {{"GET", "/stp/bpdu_guard"}, "STP", Access::View, 200, Eq(R"(["Active","NonActive"])")},
      // Switched on and off again, so every caller finds spanning tree off.
      {{"GET", "/stp"}, "STP", Access::View, 200, Eq(stp_config("Disable"))},
      {{"POST", "/stp", kRefusedStpConfig},
       "STP",
       Access::Configure,
       400,
       Eq("Error while configuring: Bridge proirity must be in: 0, 4096, 8192, 12288, 16384, 20480, 24576, 28672, "
          "32768, 36864, 40960, 45056, 49152, 53248, 57344, 61440")},
      {{"GET", "/stp/activate"}, "STP", Access::Configure, 200, Eq(stp_config("Enable"))},
      {{"GET", "/stp/deactivate"}, "STP", Access::Configure, 200, Eq(stp_config("Disable"))},
      {{"GET", "/stp/status"},
       "STP",
       Access::Configure,
       200,
       Eq(R"({"msti":"CIST","bridge_id":[32768,[0,0,0,0,0,0]],"root_id":[32768,[0,0,0,0,0,0]],"root_port":0,)"
          R"("root_path_cost":0,"changes":0,"uptime":{"secs":0,"nanos":0}})")},
      {{"GET", "/stp/status/ports"},
       "STP",
       Access::Configure,
       200,
       Eq(ports_record(R"({"role":"Disabled","status":"Discarding","uptime":{"secs":0,"nanos":0}})"))},
      {{"GET", "/stp/statistics"}, "STP", Access::Configure, 200, Eq(ports_record(R"({"rx":[0,0,0],"tx":[0,0,0]})"))},
      {{"GET", "/acl"}, "ACL", Access::View, 400, Eq(kNotImplemented)},
      {{"POST", "/acl", "[" + kRule + "]"}, "ACL", Access::Configure, 400, Eq(kNotImplemented)},
      {{"DELETE", "/acl", "[1, 2]"}, "ACL", Access::Configure, 400, Eq(kNotImplemented)},
      {{"GET", "/acl/statistics"}, "ACL", Access::View, 400, Eq(kNotImplemented)},
      {{"GET", "/acl/proto"},
       "ACL",
       Access::View,
       200,
       ::testing::AllOf(::testing::ResultOf(protocol_numbers, Eq(zero_to_147())), ::testing::HasSubstr(R"("6":"TCP")"),
                        ::testing::HasSubstr(R"("17":"UDP")"), ::testing::HasSubstr(R"("147":"BIT_EMU")"),
                        StartsWith("{"), ::testing::EndsWith("}"))},
      {{"GET", "/acl/action"}, "ACL", Access::View, 200, Eq(R"(["Permit","Prevent"])")},
      {{"GET", "/acl/port/state"}, "ACL", Access::View, 200, Eq(R"(["Include","No"])")},
      {{"POST", "/auth/login", login_body(kApiPassword)},
       "",
       Access::Public,
       200,
       // The token as a JSON string: the fixed header, the viewer's claims for two hours, a signature.
       ::testing::AllOf(
           ::testing::MatchesRegex(R"("eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]{43}")"),
           ::testing::ResultOf(token_claims, StartsWith(R"({"id":"harness-viewer","name":"viewer","iat":)")),
           ::testing::ResultOf([](const std::string& answer) { return token_lifetime(token_claims(answer)); },
                               Eq(7200))),
       ApiRequest{"POST", "/auth/login", login_body("not-the-password")}},
  };
  return rows;
}

bool permitted(const RouteRow& row, const ApiUser& user) {
  const auto holds = [&](const std::vector<std::string>& set) {
    return std::find(set.begin(), set.end(), row.feature) != set.end();
  };
  switch (row.access) {
    case Access::View:
      return holds(user.view);
    case Access::Configure:
      return holds(user.configure);
    case Access::Admin:
      return user.admin;
    case Access::Authenticated:
    case Access::Public:
      return true;
  }
  return false;
}

std::string answer_content_type(const RouteRow& row) {
  return row.status == 200 && !row.plain_text_success ? "application/json" : "text/plain; charset=utf-8";
}

namespace {

const std::string kUnparsable = "Failed to parse the request body as JSON: ";
const std::string kUnfitting = "Failed to deserialize the JSON body into the target type: ";

}  // namespace

const std::vector<BadInput>& bad_inputs() {
  static const std::vector<BadInput> inputs{
      {{"POST", "/firmware/upload", R"({"ip":[192,168,1,10]})"},
       422,
       kUnfitting + "missing field `path` at line 1 column 21"},
      {{"POST", "/firmware/upload", R"({"ip":[192,168,1,10,1],"path":"fw.bin"})"},
       400,
       kUnparsable + "ip: trailing characters at line 1 column 21"},
      {{"POST", "/ports", unchanged_ports(27)},
       422,
       kUnfitting + "invalid length 27, expected an array of length 28 at line 1 column 3241"},
      {{"GET", "/ports/256/auto/speed"}, 400, "Invalid URL: Cannot parse `256` to a `u8`"},
      {{"POST", "/lacp", R"({"state":"Disable","port_states":["No"],"load_sharing":[]})"},
       422,
       kUnfitting + "port_states: invalid length 1, expected an array of length 28 at line 1 column 39"},
      {{"POST", "/mirroring/ports", R"({"id":0,"state":"Enable","ports_status":["All"]})"},
       422,
       kUnfitting + "ports_status: invalid length 1, expected an array of length 28 at line 1 column 47"},
      {{"POST", "/mirroring/300/activate"}, 400, "Invalid URL: Cannot parse `300` to a `u8`"},
      {{"POST", "/l2/table/unicast/static/items", R"({"unicast_items":[]})"},
       422,
       kUnfitting + "missing field `multicast_items` at line 1 column 20"},
      {{"DELETE", "/l2/table/multicast/items", "[[1,0,94,0,0]]"},
       422,
       kUnfitting + "[0]: invalid length 5, expected an array of length 6 at line 1 column 13"},
      {{"POST", "/l2/table/ports", R"({"age":1})"}, 422, kUnfitting + "missing field `port_states` at line 1 column 9"},
      {{"POST", "/ntp", "{"}, 400, kUnparsable + "EOF while parsing an object at line 1 column 1"},
      {{"POST", "/ntp", R"({"state":"Enable","period":60,"servers":[null,null,null,null,null]})"},
       422,
       kUnfitting + "servers: invalid length 5, expected an array of length 6 at line 1 column 66"},
      {{"POST", "/acl", R"([{"id":1}])"}, 422, kUnfitting + "[0]: missing field `params` at line 1 column 9"},
      {{"POST", "/lldp/config", R"({"tx_interval":30})"},
       422,
       kUnfitting + "missing field `state` at line 1 column 18"},
      {{"POST", "/lldp/config", R"({"state":"Enable","ports":["No"]})"},
       422,
       kUnfitting + "ports: invalid length 1, expected an array of length 28 at line 1 column 32"},
      {{"DELETE", "/acl", R"([1, "2"])"},
       422,
       kUnfitting + R"([1]: invalid type: string "2", expected u32 at line 1 column 7)"},
      {{"POST", "/vlans", R"([{"id":10,"ports":["Tagged"]}])"},
       422,
       kUnfitting + "[0].ports: invalid length 1, expected an array of length 28 at line 1 column 28"},
      {{"DELETE", "/vlans", "[65536]"},
       422,
       kUnfitting + "[0]: invalid value: integer `65536`, expected u16 at line 1 column 6"},
      {{"POST", "/mirroring/x/deactivate"}, 400, "Invalid URL: Cannot parse `x` to a `u8`"},
      {{"POST", "/stp", R"({"state":"Enable"})"}, 422, kUnfitting + "missing field `version` at line 1 column 18"},
      {{"DELETE", "/l2/table/unicast/static/items", "[[0,27,33,0,0]]"},
       422,
       kUnfitting + "[0]: invalid length 5, expected an array of length 6 at line 1 column 14"},
      {{"POST", "/l2/table/multicast/items", R"({"unicast_items":[],"multicast_items":[{"vlan":5}]})"},
       422,
       kUnfitting + "multicast_items[0]: missing field `ports` at line 1 column 49"},
      {{"POST", "/users", R"([{"id":"harness-nobody"}])"},
       422,
       kUnfitting + "[0]: missing field `name` at line 1 column 24"},
      {{"DELETE", "/users", "[1]"},
       422,
       kUnfitting + "[0]: invalid type: integer `1`, expected a string at line 1 column 2"},
      {{"POST", "/permissions/users", R"([{"name":"nobody"}])"},
       422,
       kUnfitting + "[0]: missing field `id` at line 1 column 18"},
      {{"POST", "/auth/login", R"({"name":"viewer"})"},
       422,
       kUnfitting + "missing field `password` at line 1 column 17"},
  };
  return inputs;
}

std::vector<BadInput> shared_body_refusals(const RouteRow& row) {
  ApiRequest not_json = row.request;
  not_json.content_type = "text/plain";
  ApiRequest empty = row.request;
  empty.body = "";
  return {{not_json, 415, "Expected request with `Content-Type: application/json`"},
          {empty, 400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"}};
}

}  // namespace ostrel::test
