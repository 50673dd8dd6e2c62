// Byte-exact compact JSON of one fully filled value of every record, so that a field missing from a
// declaration, a key out of order or a wrong name shows.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "json/json.hpp"
#include "models/acl.hpp"
#include "models/firmware.hpp"
#include "models/l2_table.hpp"
#include "models/lacp.hpp"
#include "models/lldp.hpp"
#include "models/mirroring.hpp"
#include "models/ntp.hpp"
#include "models/port.hpp"
#include "models/stp.hpp"
#include "models/user/records.hpp"
#include "models/vlan.hpp"

namespace ostrel::models {
namespace {

// `element` 28 times, comma-separated, in brackets.
std::string port_array_text(const std::string& element) {
  // `element` goes in as it is, so an enumeration name must be passed with its JSON quotes.
  std::string text = "[";
  // The comma goes before every element but the first: 28 elements, 27 commas, none trailing.
  for (std::size_t i = 0; i < port_count; ++i) text += (i == 0 ? "" : ",") + element;
  return text + "]";
}

// Adds no separator of its own; callers put the comma into `text`, so the last copy ends with one
// and an element must follow it. Zero times gives an empty string.
std::string repeated(const std::string& text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

// Gives all ports the same value, which lets port_array_text build the matching expected text from
// one element.
template <class T>
PortArray<T> filled(T value) {
  PortArray<T> ports;
  ports.fill(value);
  return ports;
}

// Takes the text out of the writer's result. The writer can refuse a value, as it does for an
// undeclared variant, so what is passed here must be writable.
template <class T>
std::string compact(const T& value) {
  return json::write_compact(value).value();
}

// Both texts are complete before any comparison, so the tests can loop over records of unrelated
// types.
struct Case {
  std::string name;
  std::string written;
  std::string expected;
};

std::vector<Case> cases() {
  using namespace std::string_literals;
  std::vector<Case> table;

  // The values differ from those of a default port, so a field the writer skipped or took from
  // elsewhere shows. Designated initialisers must follow the order of declaration, which is also
  // the order of the expected keys. 65535 is the largest 16-bit number.
  const port::PhysicalPort port_full{.link_status = port::LinkStatus::NonExisted,
                                     .media_type = port::MediaType::Combo,
                                     .speed = port::Speed::FullDuplex2_5gLite,
                                     .mtu_fe = 1536,
                                     .mtu_ge = 65535,
                                     .flow_control = port::FlowControl::Disable};
  // Text of a single port; port_array_text repeats it 28 times inside the record.
  const std::string port_text =
      R"({"link_status":"NonExisted","media_type":"Combo","speed":"FullDuplex2_5gLite","mtu_fe":1536,"mtu_ge":65535,"flow_control":"Disable"})";
  table.push_back({"PhysicalPortsConfig", compact(port::PhysicalPortsConfig{.ports = filled(port_full)}),
                   R"({"ports":)" + port_array_text(port_text) + "}"});
  // Link status and media type hold a value even by default and are written as their first
  // variants. The four optional fields are written as null: the key stays, so a client finds the
  // same six keys either way.
  table.push_back({"PhysicalPort absent values", compact(port::PhysicalPort{}),
                   R"({"link_status":"Up","media_type":"Fiber","speed":null,"mtu_fe":null,"mtu_ge":null,"flow_control":null})"});

  // 4095 is the largest 12-bit number. The id is written as given, with no range check on the way
  // out.
  table.push_back({"VLANConfig",
                   compact(vlan::VLANConfig{.vlans = {{.id = 4095, .ports = filled(vlan::VLANState::Untagged)}}}),
                   R"({"vlans":[{"id":4095,"ports":)" + port_array_text(R"("Untagged")") + "}]}"});
  // An empty list is written as [] and is thus distinct from an absent value, which would be null.
  table.push_back({"VLANConfig empty", compact(vlan::VLANConfig{}), R"({"vlans":[]})"});

  // The two flags are true and the enumerations avoid discriminant 0, so the text cannot come from
  // an untouched default.
  const stp::STPPortConfig stp_port{.state = ProtocolState::Enable,
                                    .path_cost = 20000,
                                    .path_cost_auto = true,
                                    .priority = 128,
                                    .admin_edge = stp::AdminEdge::NonEdge,
                                    .edge_port = true,
                                    .bpdu_guard = stp::BPDUGuard::NonActive,
                                    .point_to_point = stp::STPPtP::Auto};
  // The numbers 32768, 2, 15, 20, 19 and 6 all differ, so two timers exchanged in the declaration
  // would change the text.
  table.push_back(
      {"STPConfig",
       compact(stp::STPConfig{.state = ProtocolState::NonExistant,
                              .version = stp::STPVersion::MSTP,
                              .bridge_priority = 32768,
                              .hello_time = 2,
                              .forward_delay = 15,
                              .max_age = 20,
                              .max_hop = 19,
                              .transmit_count = 6,
                              .ports = filled(stp_port)}),
       R"({"state":"NonExistant","version":"MSTP","bridge_priority":32768,"hello_time":2,"forward_delay":15,"max_age":20,"max_hop":19,"transmit_count":6,"ports":)" +
           port_array_text(
               R"({"state":"Enable","path_cost":20000,"path_cost_auto":true,"priority":128,"admin_edge":"NonEdge","edge_port":true,"bpdu_guard":"NonActive","point_to_point":"Auto"})") +
           "}"});
  // `msti` is a bool in the record but a word in the text: false gives "CIST". An identifier is a
  // pair written as a two-element array, the priority and then the six address bytes in decimal.
  // The two identifiers differ in priority and in last byte (85 against 1), so exchanging them
  // shows.
  table.push_back({"STPStatus",
                   compact(stp::STPStatus{.msti = false,
                                          .bridge_id = {32768, {0, 17, 34, 51, 68, 85}},
                                          .root_id = {4096, {0, 17, 34, 51, 68, 1}},
                                          .root_port = 2,
                                          .root_path_cost = 20000,
                                          .changes = 3,
                                          .uptime = {.secs = 5, .nanos = 250000000}}),
                   R"({"msti":"CIST","bridge_id":[32768,[0,17,34,51,68,85]],"root_id":[4096,[0,17,34,51,68,1]],"root_port":2,"root_path_cost":20000,"changes":3,"uptime":{"secs":5,"nanos":250000000}})"});
  // 4294967296 is 2 to the 32nd, one more than 32 bits can hold; a narrowed field would write 0.
  // The members not named here take their defaults, which also pins the zero form of the
  // identifiers.
  table.push_back({"STPStatus MSTI and a 64-bit uptime",
                   compact(stp::STPStatus{.msti = true, .uptime = {.secs = 4294967296, .nanos = 0}}),
                   R"({"msti":"MSTI","bridge_id":[0,[0,0,0,0,0,0]],"root_id":[0,[0,0,0,0,0,0]],"root_port":0,"root_path_cost":0,"changes":0,"uptime":{"secs":4294967296,"nanos":0}})"});
  // 999999999 is the largest nanosecond part below a full second, and it is written as a plain
  // integer beside the seconds, not joined to them as a fraction.
  table.push_back({"STPPortsStatus",
                   compact(stp::STPPortsStatus{.ports = filled(stp::STPPortStatus{
                                                   .role = stp::STPPortRole::Designated,
                                                   .status = stp::STPPortState::Forwarding,
                                                   .uptime = {.secs = 120, .nanos = 999999999}})}),
                   R"({"ports":)" +
                       port_array_text(
                           R"({"role":"Designated","status":"Forwarding","uptime":{"secs":120,"nanos":999999999}})") +
                       "}"});
  // The counters are written as arrays by position, without keys. 4294967295 is the largest
  // unsigned 32-bit number; a signed field would write -1. The middle number differs from its
  // neighbours, so the order within the array shows in part.
  table.push_back(
      {"STPStatistics",
       compact(stp::STPStatistics{.ports = filled(stp::STPPortStatistics{.rx = {10, 0, 10}, .tx = {55, 4294967295, 55}})}),
       R"({"ports":)" + port_array_text(R"({"rx":[10,0,10],"tx":[55,4294967295,55]})") + "}"});

  // Unlike a uniform array, this one fixes the direction: index 0 is written first and index 27
  // last, with 26 times "No" between them, 28 in all.
  PortArray<lacp::PortState> trunks = filled(lacp::PortState::No);
  trunks[0] = lacp::PortState::Trunk1;
  trunks[27] = lacp::PortState::Trunk8;
  // The algorithms are given as IPv6FlowLabel, SrcMAC, NonExistant but written by discriminant, 0,
  // 2 and 10. The order in which they were listed is lost, so clients get a stable text.
  table.push_back(
      {"LACPConfig",
       compact(lacp::LACPConfig{.state = lacp::LACPState::Disable,
                                .port_states = trunks,
                                .load_sharing = {lacp::Algorithm::IPv6FlowLabel, lacp::Algorithm::SrcMAC,
                                                 lacp::Algorithm::NonExistant}}),
       R"({"state":"Disable","port_states":["Trunk1",)" + repeated(R"("No",)", 26) + R"("Trunk8"],"load_sharing":["NonExistant","SrcMAC","IPv6FlowLabel"]})"});

  // All optional fields are present here; the next row writes the same record without them.
  table.push_back({"LLDPGlobalConfig",
                   compact(lldp::LLDPGlobalConfig{.state = ProtocolState::Enable,
                                                  .tx_interval = 30,
                                                  .tx_hold = 4,
                                                  .capabilities = lldp::LLDPDisplay::Show,
                                                  .management_address = lldp::LLDPDisplay::Hide,
                                                  .ports = filled(lldp::LLDPStatus::RxTx)}),
                   R"({"state":"Enable","tx_interval":30,"tx_hold":4,"capabilities":"Show","management_address":"Hide","ports":)" +
                       port_array_text(R"("RxTx")") + "}"});
  // An absent port list is a single null, not an array of 28 nulls.
  table.push_back({"LLDPGlobalConfig absent values", compact(lldp::LLDPGlobalConfig{.state = ProtocolState::NonExistant}),
                   R"({"state":"NonExistant","tx_interval":null,"tx_hold":null,"capabilities":null,"management_address":null,"ports":null})"});
  // The port description holds a quote and the system name one backslash, both of which JSON has
  // to escape. The input is an ordinary literal, where "sw\\1" is four characters; the expected
  // text is a raw literal, where both backslashes are really there.
  table.push_back({"LLDPStatistics",
                   compact(lldp::LLDPStatistics{.ports = {{.local_interface = "lan3",
                                                           .id_chassis = {0, 17, 34, 51, 68, 85},
                                                           .id_port = {255, 1, 2, 3, 4, 5},
                                                           .port_description = "uplink \"a\"",
                                                           .system_name = "sw\\1",
                                                           .management_address = "192.168.1.1"}}}),
                   R"({"ports":[{"local_interface":"lan3","id_chassis":[0,17,34,51,68,85],"id_port":[255,1,2,3,4,5],"port_description":"uplink \"a\"","system_name":"sw\\1","management_address":"192.168.1.1"}]})"});

  // Source and destination differ in each pair: reversed addresses, 80 against 443, masks with and
  // without a gap. An exchange therefore shows. The protocol name and number are separate fields
  // that the writer does not reconcile: _3PC is number 34, yet 255 is written beside it.
  const acl::ACLRuleParams params{.priority = 4294967295,
                                  .ether_type = 2048,
                                  .dst_mac = MacAddress{1, 2, 3, 4, 5, 6},
                                  .src_mac = MacAddress{6, 5, 4, 3, 2, 1},
                                  .proto_type = acl::ProtoType::_3PC,
                                  .proto_number = 255,
                                  .dst_ip = Ipv4Address{10, 0, 0, 1},
                                  .dst_mask_ip = Ipv4Address{255, 0, 255, 0},
                                  .src_ip = Ipv4Address{192, 168, 1, 2},
                                  .src_mask_ip = Ipv4Address{255, 255, 255, 0},
                                  .src_tcp_port = 80,
                                  .dst_tcp_port = 443,
                                  .vlan = 4094,
                                  .physical_ports = filled(acl::ACLPortState::Include)};
  // The parameters stay an object of their own between the rule's id and its action; they are not
  // flattened into the rule.
  table.push_back(
      {"ACLConfig",
       compact(acl::ACLConfig{
           .rules = {{.id = 7, .params = params, .action = acl::ACLAction::Prevent, .description = "no web"}}}),
       R"({"rules":[{"id":7,"params":{"priority":4294967295,"ether_type":2048,"dst_mac":[1,2,3,4,5,6],"src_mac":[6,5,4,3,2,1],"proto_type":"_3PC","proto_number":255,"dst_ip":[10,0,0,1],"dst_mask_ip":[255,0,255,0],"src_ip":[192,168,1,2],"src_mask_ip":[255,255,255,0],"src_tcp_port":80,"dst_tcp_port":443,"vlan":4094,"physical_ports":)" +
           port_array_text(R"("Include")") + R"(},"action":"Prevent","description":"no web"}]})"});

  // One member port, the first, so that the port order shows in the text as well.
  l2_table::MulticastItem multicast{.ports = filled(l2_table::EntryPortState::No), .vlan = 1, .mac = {1, 0, 94, 0, 0, 1}};
  multicast.ports[0] = l2_table::EntryPortState::Yes;
  // A unicast item names its port by number, a multicast item by an array of 28 states. The
  // expected array is "Yes", 26 times "No" with a comma, and a last "No" without one.
  table.push_back(
      {"L2Table",
       compact(l2_table::L2Table{.unicast_items = {{.port = 3, .vlan = 10, .mac = {0, 17, 34, 51, 68, 85}}},
                                 .multicast_items = {multicast}}),
       R"({"unicast_items":[{"port":3,"vlan":10,"mac":[0,17,34,51,68,85]}],"multicast_items":[{"ports":["Yes",)" +
           repeated(R"("No",)", 26) + R"("No"],"vlan":1,"mac":[1,0,94,0,0,1]}]})"});
  // NonExistant is an ordinary variant here and is written by name, not as null.
  table.push_back({"L2TableConfig",
                   compact(l2_table::L2TableConfig{.age = 300, .port_states = filled(l2_table::PortState::NonExistant)}),
                   R"({"age":300,"port_states":)" + port_array_text(R"("NonExistant")") + "}"});

  // 27 is the last zero-based port index. `operation` and the two states avoid discriminant 0, for
  // the same reason as in the rows above.
  mirroring::Mirror mirror{.id = 3,
                           .state = ProtocolState::Enable,
                           .mirroring_port = 27,
                           .operation = mirroring::MirroringOperation::OR,
                           .isolation = mirroring::MirroringState::NonExistant,
                           .selection = mirroring::MirroringState::Enable,
                           .ports_status = filled(mirroring::MirroringMode::Egress)};
  table.push_back(
      {"MirroringConfig", compact(mirroring::MirroringConfig{.mirrors = {mirror}}),
       R"({"mirrors":[{"id":3,"state":"Enable","mirroring_port":27,"operation":"OR","isolation":"NonExistant","selection":"Enable","ports_status":)" +
           port_array_text(R"("Egress")") + "}]}"});
  // The id and the state are plain fields and keep their defaults, 0 and Disable; the five
  // optional ones become null.
  table.push_back({"Mirror absent values", compact(mirroring::Mirror{}),
                   R"({"id":0,"state":"Disable","mirroring_port":null,"operation":null,"isolation":null,"selection":null,"ports_status":null})"});

  // The servers are six fixed slots. An empty slot is written as null and not dropped, so the
  // address in the sixth slot keeps its position for whoever reads the array.
  table.push_back({"NTP",
                   compact(ntp::NTP{.state = ProtocolState::Enable,
                                    .period = 60,
                                    .servers = {Ipv4Address{10, 0, 0, 1}, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, Ipv4Address{1, 2, 3, 4}}}),
                   R"({"state":"Enable","period":60,"servers":[[10,0,0,1],null,null,null,null,[1,2,3,4]]})"});
  table.push_back({"TFTPParams", compact(firmware::TFTPParams{.ip = {192, 168, 1, 10}, .path = "fw/é.bin"}),
                   R"({"ip":[192,168,1,10],"path":"fw/é.bin"})"});

  // Permissions are given as ACL, Ports and written as Ports, ACL, by discriminant 0 and 8, like
  // the hash algorithms above.
  table.push_back({"UserFull",
                   compact(user::UserFull{.id = "a1",
                                          .name = "admin",
                                          .hash = "$2y$10$x",
                                          .admin = true,
                                          .view = {user::Permission::ACL, user::Permission::Ports},
                                          .configure = {user::Permission::L2Table}}),
                   R"({"id":"a1","name":"admin","hash":"$2y$10$x","admin":true,"view":["Ports","ACL"],"configure":["L2Table"]})"});
  // This shorter record has no admin flag and no permission lists. The asterisks are part of the
  // value passed in: the writer does not mask the hash, so whoever fills the record has to.
  table.push_back({"User", compact(user::User{.id = "i", .name = "n", .hash = "********"}),
                   R"({"id":"i","name":"n","hash":"********"})"});
  table.push_back({"Auth", compact(user::Auth{.name = "n", .password = "p"}), R"({"name":"n","password":"p"})"});
  // The two times are 7200 apart, so exchanging them shows, and they are written as integers, not
  // as date strings.
  table.push_back({"JWTClaims", compact(user::JWTClaims{.id = "i", .name = "n", .iat = 1700000000, .exp = 1700007200}),
                   R"({"id":"i","name":"n","iat":1700000000,"exp":1700007200})"});
  // Names the six permissions the UserFull row leaves out, so the two rows cover all nine. An
  // empty set is written as [].
  table.push_back({"Permissions",
                   compact(user::Permissions{.id = "i",
                                             .name = "n",
                                             .admin = false,
                                             .view = {user::Permission::VLANs, user::Permission::Mirroring,
                                                      user::Permission::LACP, user::Permission::STP,
                                                      user::Permission::LLDP, user::Permission::NTP},
                                             .configure = {}}),
                   R"({"id":"i","name":"n","admin":false,"view":["VLANs","Mirroring","LACP","STP","LLDP","NTP"],"configure":[]})"});
  return table;
}

// `msti` is a flag with a name of its own in answers, never read from clients.
static_assert(!std::remove_cvref_t<decltype(json::record_info<stp::STPStatus>)>::readable);

TEST(RecordWriter, WritesEveryRecordByteExactly) {
  // The record's name is printed on a mismatch, and the loop goes on to the other rows.
  for (const auto& c : cases()) EXPECT_EQ(c.written, c.expected) << c.name;
}

// Value lists are arrays of enumeration values written in the order given.
TEST(RecordWriter, WritesTheValueLists) {
  // The lists choose their own order and content, so they must not be rebuilt from the
  // enumerations. The STP versions start with MSTP although STP is discriminant 0, and Egress
  // comes before Ingress. The hash algorithms leave out NonExistant and SrcPhyPort, and the
  // learning modes offer two of the four port states. The last row is a single value, which is
  // written without brackets.
  const Case lists[] = {
      {"admin edge", compact(stp::admin_edge_values), R"(["Edge","NonEdge"])"},
      {"BPDU guard", compact(stp::bpdu_guard_values), R"(["Active","NonActive"])"},
      {"STP versions", compact(stp::protocol_versions), R"(["MSTP","RSTP","STP"])"},
      {"link types", compact(stp::link_types), R"(["True","False","Auto"])"},
      {"hash algorithms", compact(lacp::hash_algorithms),
       R"(["SrcMAC","DstMAC","VLANId","SrcIP","DstIP","SrcL4Port","DstL4Port","ProtoId","IPv6FlowLabel"])"},
      {"trunk states", compact(lacp::port_trunk_states),
       R"(["No","Trunk1","Trunk2","Trunk3","Trunk4","Trunk5","Trunk6","Trunk7","Trunk8"])"},
      {"LLDP port modes", compact(lldp::port_modes), R"(["No","Rx","Tx","RxTx"])"},
      {"ACL actions", compact(acl::actions), R"(["Permit","Prevent"])"},
      {"ACL port states", compact(acl::port_states), R"(["Include","No"])"},
      {"mirroring modes", compact(mirroring::modes), R"(["NonSelected","All","Egress","Ingress"])"},
      {"learning modes", compact(l2_table::learning_modes), R"(["AutoLearning","NoLearning"])"},
      {"one speed", compact(port::Speed::FullDuplex1g), R"("FullDuplex1g")"},
  };
  for (const auto& c : lists) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(RecordWriter, WritesTheProtocolMapWithDecimalKeys) {
  // JSON keys must be strings, so the protocol numbers are written as quoted decimals.
  const auto text = compact(acl::proto_type_values());
  // Also fixes numeric order: sorted as text, "10" would follow "1" and come before "2".
  EXPECT_TRUE(text.starts_with(R"({"0":"Ipv6HopByHopOption","1":"ICMP","2":"IGMP",)")) << text;
  // The opening quote is part of the search, so "6" cannot match the end of a longer key such as
  // "16".
  EXPECT_NE(text.find(R"("6":"TCP")"), std::string::npos);
  EXPECT_NE(text.find(R"("17":"UDP")"), std::string::npos);
  EXPECT_NE(text.find(R"("34":"_3PC")"), std::string::npos);
  // With keys sorted as text the map would end at "99", so this checks the order at the other end,
  // and that nothing follows 147.
  EXPECT_TRUE(text.ends_with(R"("146":"Homa","147":"BIT_EMU"})")) << text;
}

}  // namespace
}  // namespace ostrel::models
