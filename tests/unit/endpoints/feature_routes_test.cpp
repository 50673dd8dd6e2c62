// Every feature route registered so far, as the route table nests it, against callers holding each
// single right and the usual mixes: a permitted caller gets the route's answer, any other caller 403
// with nothing reaching the backend, and a bad body is refused before the right is looked at.
// A later feature adds its routes as rows of kRoutes (and of kBadInputs for its bodies and ids).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <set>
#include <string_view>
#include <utility>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "endpoints/acl_endpoints.hpp"
#include "endpoints/feature_access.hpp"
#include "endpoints/l2_table_endpoints.hpp"
#include "endpoints/lacp_endpoints.hpp"
#include "endpoints/lldp_endpoints.hpp"
#include "endpoints/mirroring_endpoints.hpp"
#include "endpoints/ntp_endpoints.hpp"
#include "endpoints/permission_endpoints.hpp"
#include "endpoints/ports_endpoints.hpp"
#include "endpoints/service_endpoints.hpp"
#include "endpoints/stp_endpoints.hpp"
#include "endpoints/user_endpoints.hpp"
#include "endpoints/vlans_endpoint.hpp"
#include "http/router_core.hpp"
#include "json/describe.hpp"
#include "router.hpp"
#include "unit/scoped_env.hpp"
#include "support/route_pattern.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::endpoints {
namespace {

using models::user::Permission;
using models::user::Permissions;

// The backends' calls, recorded by the fakes.
struct BackendCalls {
  // One line per call, in the order made. Tests compare the whole vector, so an extra, missing or
  // reordered call fails as well as a wrong argument.
  std::vector<std::string> calls;
};

// Repeats one port object 28 times inside {"ports":[...]}. The doubled braces are fmt's escape for
// literal ones.
std::string ports_json(std::string_view port) {
  std::vector<std::string> ports(28, std::string(port));
  return fmt::format(R"({{"ports":[{}]}})", fmt::join(ports, ","));
}

// A port of a value-initialised PhysicalPortsConfig as the answer writes it: fields without a
// value appear as null and are not left out.
const std::string kFakePort =
    R"({"link_status":"Up","media_type":"Fiber","speed":null,"mtu_fe":null,"mtu_ge":null,"flow_control":null})";

// The fakes here and below hold the BackendCalls by reference, so it must outlive the router and
// the service built from them.
ports_endpoints::Backend fake_ports_backend(BackendCalls& backend) {
  return {.get_ports_config =
              [&backend] {
                backend.calls.push_back("get_ports_config");
                return ports_endpoints::Backend::Ports(models::port::PhysicalPortsConfig{});
              },
          .set_ports_config =
              [&backend](models::PortArray<models::port::PhysicalPort> ports) {
                // Records the last of the 28 ports, the one to which ports_body gives mtu_fe 9000.
                // Seeing 9000 here shows that the list arrived whole and in order; 0 would mean
                // that the field was absent.
                backend.calls.push_back(fmt::format("set_ports_config port 27 mtu_fe {}", ports[27].mtu_fe.value_or(0)));
                // Answers a default configuration and not the ports it was given, so the route's
                // answer can be told from an echo of the request.
                return ports_endpoints::Backend::Ports(models::port::PhysicalPortsConfig{});
              },
          .get_current_auto_negotiated_speed =
              [&backend](std::uint8_t port) -> tl::expected<models::port::Speed, configuring::SwitchConfigError> {
                backend.calls.push_back(fmt::format("get_current_auto_negotiated_speed {}", port));
                return models::port::Speed::FullDuplex1g;
              }};
}

lacp_endpoints::Backend fake_lacp_backend(BackendCalls& backend) {
  return {.get_lacp_config =
              [&backend] {
                backend.calls.push_back("get_lacp_config");
                return lacp_endpoints::Backend::Config(models::lacp::LACPConfig{});
              },
          .set_lacp_config =
              [&backend](models::lacp::LACPConfig config) {
                // The number of load-sharing inputs is enough to show that the body was read: the
                // row sends two and expects "2 inputs".
                backend.calls.push_back(fmt::format("set_lacp_config {} inputs", config.load_sharing.size()));
                return lacp_endpoints::Backend::Config(models::lacp::LACPConfig{});
              }};
}

mirroring_endpoints::Backend fake_mirroring_backend(BackendCalls& backend) {
  return {.get_mirroring_config =
              [&backend]() -> tl::expected<models::mirroring::MirroringConfig, configuring::SwitchConfigError> {
                backend.calls.push_back("get_mirroring_config");
                // One default mirror, so that the answer shows how an element of the list is
                // written and not just an empty list.
                return models::mirroring::MirroringConfig{.mirrors = {models::mirroring::Mirror{}}};
              },
          .set_mirroring_config =
              [&backend](models::mirroring::Mirror mirror) {
                backend.calls.push_back(fmt::format("set_mirroring_config id {}", mirror.id));
                return mirroring_endpoints::Backend::Written(models::mirroring::Mirror{});
              },
          .activate_or_deactivate_mirroring_config =
              [&backend](std::uint8_t id, bool activate) {
                backend.calls.push_back(fmt::format("activate_or_deactivate_mirroring_config {} {}", id, activate));
                // The error text is fixed: it names id 7 whatever id was asked for. That is why
                // the row for mirror 255 also expects "id 7"; the id really passed is checked
                // through the recorded call.
                return mirroring_endpoints::Backend::Written(tl::unexpected(configuring::SwitchConfigError(
                    configuring::SwitchConfigError::ComponentFailed{"Mirroring config with id 7", "refused by the fake"})));
              }};
}

// The L2 table as the fakes hold it: one static entry (VLAN 10, 00:11:22:33:44:55, port 3), one learned
// entry and one group (VLAN 1, 01:00:5e:00:00:01, port 0); every change succeeds and answers the table
// as it was.
l2_table_endpoints::Backend l2_table_fake(BackendCalls& backend) {
  using namespace models::l2_table;
  // MAC bytes are decimal here, as in the JSON bodies: 17, 34, 51, 68, 85 are 11, 22, 33, 44, 55
  // in hex.
  const UnicastItem static_item{.port = 3, .vlan = 10, .mac = {0, 17, 34, 51, 68, 85}};
  models::PortArray<EntryPortState> group_ports;
  // The array is declared without an initialiser, so every port gets a state before port 0 is
  // switched to Yes.
  group_ports.fill(EntryPortState::No);
  group_ports[0] = EntryPortState::Yes;
  const MulticastItem group{.ports = group_ports, .vlan = 1, .mac = {1, 0, 94, 0, 0, 1}};
  // Makes a fake for a call without arguments. The returned lambda copies the name and the value
  // because the locals of l2_table_fake are gone by the time a request runs; the backend alone is
  // kept by reference.
  const auto read = [&backend](std::string name, auto value) {
    return [&backend, name, value] {
      backend.calls.push_back(name);
      return tl::expected<decltype(value), configuring::SwitchConfigError>(value);
    };
  };
  // Each item or MAC of the body in the call's record, then the table as it was.
  const auto change = [&backend](std::string name, auto table) {
    // The body's type is generic because the add calls pass items and the delete calls pass bare
    // MAC addresses. One maker then serves all four changes.
    return [&backend, name, table](const auto& body) {
      std::vector<std::string> named;
      for (const auto& element : body) {
        // Has to be if constexpr: a MAC address has no vlan or mac member, so the other branch
        // would not compile for it.
        if constexpr (std::is_same_v<std::decay_t<decltype(element)>, models::MacAddress>) {
          named.push_back(fmt::format("{}", fmt::join(element, ":")));
        } else {
          // An item is named by VLAN and MAC, e.g. "20/0:17:34:51:68:85". Its port is not part of
          // the record.
          named.push_back(fmt::format("{}/{}", element.vlan, fmt::join(element.mac, ":")));
        }
      }
      // Elements keep the order of the body and repeats stay: a MAC sent twice to the delete route
      // appears twice in the line.
      backend.calls.push_back(fmt::format("{} {}", name, fmt::join(named, " ")));
      return tl::expected<decltype(table), configuring::SwitchConfigError>(table);
    };
  };
  // The config sets the age alone. Its port states keep their default, which the row for
  // /l2/table/ports expects to be AutoLearning for all 28 ports.
  return {
      .get_l2_table_config = read("get_l2_table_config", L2TableConfig{.age = 300}),
      .get_static_unicast_macs = read("get_static_unicast_macs", std::vector{static_item}),
      .get_dynamic_unicast_macs =
          read("get_dynamic_unicast_macs", std::vector{UnicastItem{.port = 1, .vlan = 1, .mac = {2, 0, 94, 16, 0, 1}}}),
      .get_multicast_macs = read("get_multicast_macs", std::vector{group}),
      .add_static_unicast_items = change("add_static_unicast_items", std::vector{static_item}),
      .delete_static_unicast_macs = change("delete_static_unicast_macs", std::vector{static_item}),
      .add_multicast_items = change("add_multicast_items", std::vector{group}),
      .delete_multicast_macs = change("delete_multicast_macs", std::vector{group}),
  };
}

// Builds the whole set of feature routes over fakes that write into one BackendCalls. Some fakes
// succeed and some refuse, so the table covers how both outcomes are turned into a response. The
// caller must keep the BackendCalls alive as long as the router or its service.
http::Router feature_router(BackendCalls& backend) {
  acl_endpoints::Backend acl{.set_acl_config = [&backend](std::vector<models::acl::ACLRule> rules) {
    // Refuses whatever it is given, so the row for POST /acl proves two things at once: the rules
    // were counted after parsing, and the text of an Other error reaches the client as it is.
    backend.calls.push_back(fmt::format("set_acl_config {} rules", rules.size()));
    return configuring::SwitchConfigError(configuring::SwitchConfigError::Other{"refused by the fake"});
  }};
  vlans_endpoint::Backend vlans{
      .get_vlans_config =
          [&backend] {
            backend.calls.push_back("get_vlans_config");
            return vlans_endpoint::Backend::Result(models::vlan::VLANConfig{});
          },
      .set_vlans_config =
          [&backend](std::vector<models::vlan::VLAN> list) {
            // The size is recorded first, because the list is moved into the answer on the next
            // line. This fake echoes its input, so the row expects the posted VLAN back.
            backend.calls.push_back(fmt::format("set_vlans_config {} vlans", list.size()));
            return vlans_endpoint::Backend::Result(models::vlan::VLANConfig{std::move(list)});
          },
      .destroy_vlans =
          [&backend](std::set<std::uint16_t> ids) {
            // The ids arrive as a set, so they are sorted and free of repeats: the body [20, 10,
            // 20] is recorded as "10,20".
            backend.calls.push_back(fmt::format("destroy_vlans {}", fmt::join(ids, ",")));
            return vlans_endpoint::Backend::Result(
                tl::unexpect, configuring::SwitchConfigError(configuring::SwitchConfigError::DatastoreFailed{7}));
          }};
  lldp_endpoints::Backend lldp{
      .get_lldp_global_config =
          [&backend] {
            backend.calls.push_back("get_lldp_global_config");
            return lldp_endpoints::Result<models::lldp::LLDPGlobalConfig>({.state = models::ProtocolState::Disable});
          },
      .set_lldp_global_config =
          [&backend](const models::lldp::LLDPGlobalConfig& config) {
            // Writes 0 when the request left the interval out, so the record tells an absent value
            // from the 7 that the row sends.
            backend.calls.push_back(fmt::format("set_lldp_global_config tx_interval {}", config.tx_interval.value_or(0)));
            return lldp_endpoints::Result<models::lldp::LLDPGlobalConfig>(config);
          },
      .activate_or_deactivate_lldp_config =
          [&backend](models::ProtocolState state) -> lldp_endpoints::Result<models::lldp::LLDPGlobalConfig> {
            // The state is recorded as its number: the rows expect 1 for activate and 0 for
            // deactivate.
            backend.calls.push_back(fmt::format("activate_or_deactivate_lldp_config {}", static_cast<int>(state)));
            // Enabling succeeds and disabling fails, so the pair of routes covers both ways of
            // answering. The tx_hold of 9 in the success appears nowhere in the request, which
            // shows that the answer is the backend's.
            if (state == models::ProtocolState::Disable) {
              return tl::unexpected(configuring::SwitchConfigError::ComponentFailed{"LLDP config", "refused by the fake"});
            }
            return models::lldp::LLDPGlobalConfig{.state = state, .tx_hold = 9};
          },
      .get_lldp_statistic =
          [&backend] {
            backend.calls.push_back("get_lldp_statistic");
            // The second, empty pair of braces value-initialises the port id, which the answer
            // writes as six zeros.
            return lldp_endpoints::Result<std::vector<models::lldp::Statistics>>(
                {{"lan3", {0, 17, 34, 170, 187, 204}, {}, "port", "neighbour", "192.0.2.1"}});
          },
  };
  // Makes a fake that takes any arguments, records a fixed text and gives the same answer each
  // time. It suits calls whose arguments are not checked; a call whose argument matters has its
  // own lambda.
  const auto recorded = [&backend](std::string call, auto answer) {
    return [&backend, call, answer](auto&&...) {
      backend.calls.push_back(call);
      return answer;
    };
  };
  const auto refused = configuring::SwitchConfigError(configuring::SwitchConfigError::DatastoreFailed{2});
  using Stp = stp_endpoints::Backend;
  stp_endpoints::Backend stp{
      .get_stp_config = recorded("get_stp_config", Stp::Result<models::stp::STPConfig>(models::stp::STPConfig{})),
      .set_stp_config = recorded("set_stp_config", Stp::Result<models::stp::STPConfig>(tl::unexpect, refused)),
      .activate_or_deactivate_stp_config =
          [&backend, refused](bool activate) {
            // Written out and not made with recorded, because the bool has to be in the record: it
            // is what tells /stp/activate from /stp/deactivate, whose answers are the same
            // refusal.
            backend.calls.push_back(fmt::format("activate_or_deactivate_stp_config {}", activate));
            return Stp::Result<models::stp::STPConfig>(tl::unexpect, refused);
          },
      .get_status = recorded("get_status", Stp::Result<models::stp::STPStatus>(models::stp::STPStatus{})),
      .get_ports_status = recorded("get_ports_status", Stp::Result<models::stp::STPPortsStatus>(tl::unexpect, refused)),
      .get_statistics = recorded("get_statistics", Stp::Result<models::stp::STPStatistics>(tl::unexpect, refused))};
  service_endpoints::Backend device{
      .reboot = recorded("reboot", service_endpoints::Outcome{}),
      .upload_firmware_with_tftp =
          [&backend](const service_endpoints::Backend::UpgradeTurn&, const models::Ipv4Address& ip,
                     const std::string& path) {
            backend.calls.push_back(fmt::format("upload_firmware_with_tftp {} {}", fmt::join(ip, "."), path));
            return service_endpoints::Outcome{};
          }};
  // The service routes are merged and not nested, so their paths, such as /device/reboot, carry no
  // prefix. The others sit under the prefix that their rows in kRoutes spell out. The NTP router
  // takes no backend, which is why its rows list no calls.
  http::Router routes;
  routes.merge(service_endpoints::router(std::move(device)))
      .nest("/ports", ports_endpoints::router(fake_ports_backend(backend)))
      .nest("/mirroring", mirroring_endpoints::router(fake_mirroring_backend(backend)))
      .nest("/vlans", vlans_endpoint::router(std::move(vlans)))
      .nest("/lacp", lacp_endpoints::router(fake_lacp_backend(backend)))
      .nest("/l2/table", l2_table_endpoints::router(l2_table_fake(backend)))
      .nest("/lldp", lldp_endpoints::router(std::move(lldp)))
      .nest("/ntp", ntp_endpoints::router())
      .nest("/stp", stp_endpoints::router(std::move(stp)))
      .nest("/acl", acl_endpoints::router(std::move(acl)));
  return routes;
}

// Turning the router into a service consumes it, which works on the temporary returned here. A
// test that also needs the route list has to build a second router.
http::ServicePtr feature_routes(BackendCalls& backend) { return feature_router(backend).into_service(); }

// Inserts a Permissions record for every request, so the answers never concern a missing one. The
// content type is set just when there is a body. The answer is read as soon as the service's call
// returns, so the handler has to have answered by then.
http::Response call(const http::ServicePtr& service, const std::string& method, const std::string& path,
                    const Permissions& caller, const std::optional<std::string>& json) {
  http::Request request;
  request.method = method;
  request.set_target(path, path);
  request.extensions.insert(caller);
  if (json) {
    request.headers.add("content-type", "application/json");
    request.body = *json;
  }
  std::optional<http::Response> answer;
  service->call(std::move(request), [&answer](http::Response response) { answer = std::move(response); });
  return *answer;
}

// Builds a JSON list of 28 equal strings: "No" gives ["No","No",...]. The comma goes before every
// element but the first, so none trails.
std::string ports_of(std::string_view value) {
  std::string list;
  for (int i = 0; i < 28; ++i) list += fmt::format("{}\"{}\"", i == 0 ? "" : ",", value);
  return "[" + list + "]";
}

// A complete ACL rule with all 28 port states. The table posts it twice in a list; kBadInputs
// posts it bare to show that a single object is not taken for a list.
const std::string kRule = R"({"id":1,"params":{"priority":0,"physical_ports":)" + ports_of("No") +
                          R"(},"action":"Permit","description":null})";
// Six server entries, the number the body must have: kBadInputs shows that five and seven are both
// refused.
const std::string kNtp = R"({"state":"Enable","period":60,"servers":[[192,168,0,1],null,null,null,null,null]})";
const std::string kNotImplemented = "функционал не реализован";
// A value-initialised STPConfig as written.
const std::string kZeroStpConfig = [] {
  // The text is used in both directions, as the expected answer of GET /stp and as the body of
  // POST /stp, so it must match what is written to the byte and also be complete enough to be
  // read.
  std::vector<std::string> ports(
      28,
      R"({"state":"Disable","path_cost":0,"path_cost_auto":false,"priority":0,"admin_edge":"Edge","edge_port":false,"bpdu_guard":"Active","point_to_point":"True"})");
  return fmt::format(
      R"({{"state":"Disable","version":"STP","bridge_priority":0,"hello_time":0,"forward_delay":0,"max_age":0,"max_hop":0,"transmit_count":0,"ports":[{}]}})",
      fmt::join(ports, ","));
}();

// One route with a request it accepts and everything that should follow from it. The guard is the
// test's own statement of the right required; it decides for each caller which outcome is
// expected.
struct RouteRow {
  std::string method;
  std::string path;
  // Left empty for a route without a body, and then no content-type header is sent either.
  std::optional<std::string> body;
  Guard guard;
  // What a permitted caller gets, and the backend calls its request makes.
  unsigned status;
  // Compared as a whole, not as a prefix, so a change in key order or in the writing of nulls
  // fails the row.
  std::string answer;
  // Empty where the route answers by itself, as the lists of enum names do, or where it has no
  // working backend behind it.
  std::vector<std::string> calls;
};
void PrintTo(const RouteRow& c, std::ostream* out) { *out << c.method << " " << c.path; }

// 28 ports whose last one asks for frame length 9000 in the Fast Ethernet class.
std::string ports_body(std::size_t count) {
  // The count is a parameter because kBadInputs also asks for 27 and 29 ports, one too few and one
  // too many.
  std::vector<std::string> ports(count, R"({"link_status":"Up","media_type":"Copper","speed":"Auto","mtu_fe":1500,"mtu_ge":null,"flow_control":"Enable"})");
  // The check on count is needed since back() on an empty vector is undefined. This last port is
  // also the single one with speed "Down", which the unknown-speed case in kBadInputs replaces.
  if (count > 0) ports.back() = R"({"link_status":"Up","media_type":"Copper","speed":"Down","mtu_fe":9000,"mtu_ge":null,"flow_control":null})";
  return fmt::format("[{}]", fmt::join(ports, ","));
}

// A default LACPConfig as written. The fakes answer it to both the read and the change, so the
// POST row sees it although its body asks for Trunk2 and two inputs.
const std::string kFakeLacp = R"({"state":"StandAlone","port_states":)" + ports_of("No") + R"(,"load_sharing":[]})";

// A default Mirror as written, with null for each field that has no value. It serves alone as the
// answer to a change and inside "mirrors" for the read.
const std::string kFakeMirror =
    R"({"id":0,"state":"Disable","mirroring_port":null,"operation":null,"isolation":null,"selection":null,"ports_status":null})";

// Both kinds of table share one JSON shape, so a unicast answer still carries an empty
// multicast_items list, and the multicast answer an empty unicast_items.
const std::string kStaticTable = R"({"unicast_items":[{"port":3,"vlan":10,"mac":[0,17,34,51,68,85]}],"multicast_items":[]})";
// Port 0 is "Yes" and the other 27 are "No". They are cut out of ports_of("No"): skip the opening
// bracket, then take 27 elements of five characters ("No" with its quotes and a comma) less the
// last comma, 27 * 5 - 1 = 134 characters.
const std::string kMulticastTable = R"({"unicast_items":[],"multicast_items":[{"ports":["Yes",)" +
                                    ports_of("No").substr(1, 27 * 5 - 1) + R"(],"vlan":1,"mac":[1,0,94,0,0,1]}]})";

// The strings used here are initialised at run time in order of definition, so they must stay
// above this table. The method does not tell the right: some GET routes, such as /stp/status and
// /ntp/activate, ask for configure. Ids are held to the range of a u8 alone, so port 200 and
// mirror 255 do reach the fakes. The POST of static items also carries a multicast item, which
// leaves no trace in the recorded call.
const std::vector<RouteRow> kRoutes{
    {"POST",
     "/firmware/upload",
     R"({"ip":[192,168,1,10],"path":"fw.bin"})",
     administrator(),
     201,
     "firmware uploaded successfully",
     {"upload_firmware_with_tftp 192.168.1.10 fw.bin"}},
    {"GET", "/device/reboot", {}, administrator(), 200, "reboot signal is supplied. Go to reboot!", {"reboot"}},
    {"GET", "/ports", {}, view(Permission::Ports), 200, ports_json(kFakePort), {"get_ports_config"}},
    {"POST",
     "/ports",
     ports_body(28),
     configure(Permission::Ports),
     200,
     ports_json(kFakePort),
     {"set_ports_config port 27 mtu_fe 9000"}},
    {"GET",
     "/ports/200/auto/speed",
     {},
     view(Permission::Ports),
     200,
     R"("FullDuplex1g")",
     {"get_current_auto_negotiated_speed 200"}},
    {"GET",
     "/ports/speed",
     {},
     view(Permission::Ports),
     200,
     R"(["Down","Auto","HalfDuplex100m","HalfDuplex10m","FullDuplex10g","FullDuplex5g","FullDuplex2_5g","FullDuplex1g","FullDuplex100m","FullDuplex10m"])",
     {}},
    {"GET",
     "/mirroring/ports",
     {},
     view(Permission::Mirroring),
     200,
     R"({"mirrors":[)" + kFakeMirror + "]}",
     {"get_mirroring_config"}},
    {"POST",
     "/mirroring/ports",
     R"({"id":3,"state":"Enable","ports_status":)" + ports_of("Egress") + "}",
     configure(Permission::Mirroring),
     200,
     kFakeMirror,
     {"set_mirroring_config id 3"}},
    {"POST",
     "/mirroring/7/activate",
     {},
     configure(Permission::Mirroring),
     400,
     "Mirroring config with id 7 error: refused by the fake",
     {"activate_or_deactivate_mirroring_config 7 true"}},
    {"POST",
     "/mirroring/255/deactivate",
     {},
     configure(Permission::Mirroring),
     400,
     "Mirroring config with id 7 error: refused by the fake",
     {"activate_or_deactivate_mirroring_config 255 false"}},
    {"GET",
     "/mirroring/modes",
     {},
     view(Permission::Mirroring),
     200,
     R"(["NonSelected","All","Egress","Ingress"])",
     {}},
    {"GET", "/vlans/ports/states", {}, view(Permission::VLANs), 200, R"(["No","Tagged","Untagged"])", {}},
    {"GET", "/vlans", {}, view(Permission::VLANs), 200, R"({"vlans":[]})", {"get_vlans_config"}},
    {"POST",
     "/vlans",
     R"([{"id":10,"ports":)" + ports_of("Tagged") + "}]",
     configure(Permission::VLANs),
     200,
     R"({"vlans":[{"id":10,"ports":)" + ports_of("Tagged") + "}]}",
     {"set_vlans_config 1 vlans"}},
    {"DELETE",
     "/vlans",
     "[20, 10, 20]",
     configure(Permission::VLANs),
     400,
     "Sysrepo error: 7",
     {"destroy_vlans 10,20"}},
    {"GET", "/lacp", {}, view(Permission::LACP), 200, kFakeLacp, {"get_lacp_config"}},
    {"POST",
     "/lacp",
     R"({"state":"StandAlone","port_states":)" + ports_of("Trunk2") + R"(,"load_sharing":["SrcIP","DstMAC"]})",
     configure(Permission::LACP),
     200,
     kFakeLacp,
     {"set_lacp_config 2 inputs"}},
    {"GET",
     "/lacp/ports/states",
     {},
     view(Permission::LACP),
     200,
     R"(["No","Trunk1","Trunk2","Trunk3","Trunk4","Trunk5","Trunk6","Trunk7","Trunk8"])",
     {}},
    {"GET",
     "/lacp/algorithms",
     {},
     view(Permission::LACP),
     200,
     R"(["SrcMAC","DstMAC","VLANId","SrcIP","DstIP","SrcL4Port","DstL4Port","ProtoId","IPv6FlowLabel"])",
     {}},
    {"GET", "/l2/table/ports/states", {}, view(Permission::L2Table), 200, R"(["AutoLearning","NoLearning"])", {}},
    {"GET",
     "/l2/table/ports",
     {},
     view(Permission::L2Table),
     200,
     R"({"age":300,"port_states":)" + ports_of("AutoLearning") + "}",
     {"get_l2_table_config"}},
    {"POST",
     "/l2/table/ports",
     R"({"age":10,"port_states":)" + ports_of("NoLearning") + "}",
     configure(Permission::L2Table),
     400,
     "api is not working besause not realised",
     {}},
    {"GET",
     "/l2/table/unicast/static/items",
     {},
     view(Permission::L2Table),
     200,
     kStaticTable,
     {"get_static_unicast_macs"}},
    {"POST",
     "/l2/table/unicast/static/items",
     R"({"unicast_items":[{"port":4,"vlan":20,"mac":[0,17,34,51,68,85]},{"port":28,"vlan":20,"mac":[0,0,0,0,0,1]},)"
     R"({"port":5,"vlan":30,"mac":[0,0,0,0,0,2]}],"multicast_items":[{"ports":)" + ports_of("No") +
         R"(,"vlan":1,"mac":[1,0,0,0,0,0]}]})",
     configure(Permission::L2Table),
     200,
     kStaticTable,
     {"add_static_unicast_items 20/0:17:34:51:68:85 20/0:0:0:0:0:1 30/0:0:0:0:0:2"}},
    {"DELETE",
     "/l2/table/unicast/static/items",
     "[[0,17,34,51,68,85],[0,0,0,0,0,9],[0,17,34,51,68,85]]",
     configure(Permission::L2Table),
     200,
     kStaticTable,
     {"delete_static_unicast_macs 0:17:34:51:68:85 0:0:0:0:0:9 0:17:34:51:68:85"}},
    {"GET",
     "/l2/table/unicast/dynamic/items",
     {},
     view(Permission::L2Table),
     200,
     R"({"unicast_items":[{"port":1,"vlan":1,"mac":[2,0,94,16,0,1]}],"multicast_items":[]})",
     {"get_dynamic_unicast_macs"}},
    {"GET", "/l2/table/multicast/items", {}, view(Permission::L2Table), 200, kMulticastTable, {"get_multicast_macs"}},
    {"POST",
     "/l2/table/multicast/items",
     R"({"unicast_items":[],"multicast_items":[{"ports":)" + ports_of("Yes") +
         R"(,"vlan":5,"mac":[1,0,94,0,0,2]},{"ports":)" + ports_of("Yes") + R"(,"vlan":5,"mac":[0,0,94,0,0,3]}]})",
     configure(Permission::L2Table),
     200,
     kMulticastTable,
     {"add_multicast_items 5/1:0:94:0:0:2 5/0:0:94:0:0:3"}},
    {"DELETE",
     "/l2/table/multicast/items",
     "[[1,0,94,0,0,1]]",
     configure(Permission::L2Table),
     200,
     kMulticastTable,
     {"delete_multicast_macs 1:0:94:0:0:1"}},
    {"GET", "/lldp/port/states", {}, view(Permission::LLDP), 200, R"(["No","Rx","Tx","RxTx"])", {}},
    {"GET",
     "/lldp/config",
     {},
     view(Permission::LLDP),
     200,
     R"({"state":"Disable","tx_interval":null,"tx_hold":null,"capabilities":null,"management_address":null,"ports":null})",
     {"get_lldp_global_config"}},
    {"POST",
     "/lldp/config",
     R"({"state":"Enable","tx_interval":7,"capabilities":"Hide","ports":)" + ports_of("Rx") + "}",
     configure(Permission::LLDP),
     200,
     R"({"state":"Enable","tx_interval":7,"tx_hold":null,"capabilities":"Hide","management_address":null,"ports":)" +
         ports_of("Rx") + "}",
     {"set_lldp_global_config tx_interval 7"}},
    {"POST",
     "/lldp/activate",
     {},
     configure(Permission::LLDP),
     200,
     R"({"state":"Enable","tx_interval":null,"tx_hold":9,"capabilities":null,"management_address":null,"ports":null})",
     {"activate_or_deactivate_lldp_config 1"}},
    {"POST",
     "/lldp/deactivate",
     {},
     configure(Permission::LLDP),
     400,
     "LLDP config error: refused by the fake",
     {"activate_or_deactivate_lldp_config 0"}},
    {"GET",
     "/lldp/statistics",
     {},
     view(Permission::LLDP),
     200,
     R"({"ports":[{"local_interface":"lan3","id_chassis":[0,17,34,170,187,204],"id_port":[0,0,0,0,0,0],"port_description":"port","system_name":"neighbour","management_address":"192.0.2.1"}]})",
     {"get_lldp_statistic"}},
    {"GET", "/ntp", {}, view(Permission::NTP), 400, kNotImplemented, {}},
    {"POST", "/ntp", kNtp, configure(Permission::NTP), 400, kNotImplemented, {}},
    {"GET", "/ntp/activate", {}, configure(Permission::NTP), 400, kNotImplemented, {}},
    {"GET", "/ntp/deactivate", {}, configure(Permission::NTP), 400, kNotImplemented, {}},
    {"GET", "/stp/version", {}, view(Permission::STP), 200, R"(["MSTP","RSTP","STP"])", {}},
    {"GET", "/stp/admin_edge", {}, view(Permission::STP), 200, R"(["Edge","NonEdge"])", {}},
    {"GET", "/stp/stpptp", {}, view(Permission::STP), 200, R"(["True","False","Auto"])", {}},
    {"GET", "/stp/bpdu_guard", {}, view(Permission::STP), 200, R"(["Active","NonActive"])", {}},
    {"GET", "/stp", {}, view(Permission::STP), 200, kZeroStpConfig, {"get_stp_config"}},
    {"POST", "/stp", kZeroStpConfig, configure(Permission::STP), 400, "Sysrepo error: 2", {"set_stp_config"}},
    {"GET",
     "/stp/activate",
     {},
     configure(Permission::STP),
     400,
     "Sysrepo error: 2",
     {"activate_or_deactivate_stp_config true"}},
    {"GET",
     "/stp/deactivate",
     {},
     configure(Permission::STP),
     400,
     "Sysrepo error: 2",
     {"activate_or_deactivate_stp_config false"}},
    {"GET",
     "/stp/status",
     {},
     configure(Permission::STP),
     200,
     R"({"msti":"CIST","bridge_id":[0,[0,0,0,0,0,0]],"root_id":[0,[0,0,0,0,0,0]],"root_port":0,"root_path_cost":0,"changes":0,"uptime":{"secs":0,"nanos":0}})",
     {"get_status"}},
    {"GET", "/stp/status/ports", {}, configure(Permission::STP), 400, "Sysrepo error: 2", {"get_ports_status"}},
    {"GET", "/stp/statistics", {}, configure(Permission::STP), 400, "Sysrepo error: 2", {"get_statistics"}},
    {"GET", "/acl", {}, view(Permission::ACL), 400, kNotImplemented, {}},
    {"POST",
     "/acl",
     "[" + kRule + "," + kRule + "]",
     configure(Permission::ACL),
     400,
     "refused by the fake",
     {"set_acl_config 2 rules"}},
    {"DELETE", "/acl", "[1, 2]", configure(Permission::ACL), 400, kNotImplemented, {}},
    {"GET", "/acl/statistics", {}, view(Permission::ACL), 400, kNotImplemented, {}},
    {"GET", "/acl/action", {}, view(Permission::ACL), 200, R"(["Permit","Prevent"])", {}},
    {"GET", "/acl/port/state", {}, view(Permission::ACL), 200, R"(["Include","No"])", {}},
};

// The name goes into the failure trace, so it should say which rights the caller holds.
struct Caller {
  std::string name;
  Permissions permissions;
};

// A caller per single right, and the mixes: everything in one set, administrator without rights, none,
// everything.
std::vector<Caller> callers() {
  // Built from the enum's name table, so a new Permission joins every mix, and gets its own two
  // callers, without a change here. The cast needs the enumerators to count up from 0 in the order
  // of that table.
  std::set<Permission> every;
  for (std::size_t i = 0; i < json::enum_info<Permission>.names.size(); ++i) every.insert(static_cast<Permission>(i));
  // Each mix catches a different mistake: view-all and configure-all a check of the wrong set,
  // admin-without-rights an administrator let through everywhere, and none a route without a
  // guard.
  std::vector<Caller> all{{"view-all", {.view = every}},
                          {"configure-all", {.configure = every}},
                          {"admin-without-rights", {.admin = true}},
                          {"none", {}},
                          {"everything", {.admin = true, .view = every, .configure = every}}};
  // Adds two callers per right, one for each set. With n rights the list is 5 + 2n callers long,
  // and every route is tried with all of them.
  for (const Permission feature : every) {
    const std::string name(json::enum_info<Permission>.names[static_cast<std::size_t>(feature)]);
    all.push_back({"view-" + name, {.view = {feature}}});
    all.push_back({"configure-" + name, {.configure = {feature}}});
  }
  return all;
}

// The test's own statement of the rule, kept apart from check_access so that a mistake there
// cannot hide itself. An administrator guard looks at the flag alone; otherwise the guard picks
// one set and its feature must be in it.
bool permitted(const Permissions& caller, Guard guard) {
  if (guard.set == RightSet::Admin) return caller.admin;
  return (guard.set == RightSet::View ? caller.view : caller.configure).contains(guard.feature);
}

class FeatureRoute : public ::testing::TestWithParam<RouteRow> {};

// Every caller gets its own BackendCalls and its own service, so a call recorded for one cannot be
// counted for the next.
TEST_P(FeatureRoute, AnswersOnlyACallerWithTheRight) {
  const auto& row = GetParam();
  for (const auto& caller : callers()) {
    SCOPED_TRACE(caller.name);
    BackendCalls backend;
    const auto response = call(feature_routes(backend), row.method, row.path, caller.permissions, row.body);
    if (permitted(caller.permissions, row.guard)) {
      EXPECT_EQ(response.status, row.status);
      EXPECT_EQ(response.body, row.answer);
      // A status and body alone could come from a handler that never asked the backend; this shows
      // that it did, with the arguments expected and no further call.
      EXPECT_EQ(backend.calls, row.calls);
    } else {
      EXPECT_EQ(response.status, 403u);
      EXPECT_EQ(response.body, "Access error: Don't have permission");
      // A refusal must come before the work: a 403 sent after the change had been made would pass
      // the two checks above and fail here.
      EXPECT_THAT(backend.calls, ::testing::IsEmpty());
    }
  }
}

// gtest takes letters, digits and underscores in a test name, so any other character becomes an
// underscore: GET with /l2/table/ports gives GET_l2_table_ports. Two rows whose paths differ just
// in such characters would clash. The cast is needed because isalnum is undefined for a negative
// char.
std::string row_name(const RouteRow& row) {
  std::string name = row.method;
  for (const char c : row.path) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Routes, FeatureRoute, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return row_name(info.param); });

// Stands outside kRoutes because the answer is checked by its two ends and its keys and not as one
// long literal. The caller with configure at the end checks the guard that a row would otherwise
// have covered.
TEST(FeatureRoute, ProtocolListHoldsAll148ProtocolsKeyedByNumber) {
  BackendCalls backend;
  const auto response = call(feature_routes(backend), "GET", "/acl/proto", {.view = {Permission::ACL}}, {});
  ASSERT_EQ(response.status, 200u);
  EXPECT_THAT(response.body, ::testing::StartsWith(R"({"0":"Ipv6HopByHopOption","1":"ICMP","2":"IGMP",)"));
  EXPECT_THAT(response.body, ::testing::EndsWith(R"("146":"Homa","147":"BIT_EMU"})"));
  for (int number = 0; number < 148; ++number) {
    // The opening quote is part of the search, so the key 7 is not found inside "17" or "147".
    EXPECT_THAT(response.body, ::testing::HasSubstr(fmt::format("\"{}\":\"", number)));
  }
  // Together with the loop this bounds the keys at 147: each number from 0 to 147 is there and the
  // next one is not.
  EXPECT_THAT(response.body, ::testing::Not(::testing::HasSubstr("\"148\":")));
  EXPECT_EQ(call(feature_routes(backend), "GET", "/acl/proto", {.configure = {Permission::ACL}}, {}).status, 403u);
}

// Requests that every input of the users file's routes accepts.
struct Sample {
  // A request in the form needed to call a route, without the expected answer: the admission test
  // asks no more than whether the answer is a 403.
  std::string method;
  std::string path;
  std::optional<std::string> body;
};

// The admission test looks up its requests here and in kRoutes. A new users or permissions route
// that is not quick needs an entry, or that test stops at its ASSERT_NE.
const std::vector<Sample> kUsersFileSamples{
    {"GET", "/users", {}},           {"POST", "/users", "[]"},           {"DELETE", "/users", "[]"},
    {"GET", "/permissions", {}},     {"GET", "/permissions/users", {}},  {"POST", "/permissions/users", "[]"},
};

// The protected routes as the daemon nests them, those of the users file on a scratch users file.
http::Router protected_router(BackendCalls& backend) {
  // The users and permissions routers take no backend, so nothing they do shows in BackendCalls. A
  // test that sends them requests has to point USERS at a file of its own first.
  auto routes = feature_router(backend);
  routes.nest("/users", user_endpoints::router()).nest("/permissions", permission_endpoints::router());
  return routes;
}

// Guards the tests themselves: a route added to the daemon but not to protected_router, or the
// reverse, makes the two sets differ. Method and pattern are compared together, so a route that
// changes its method is noticed too.
TEST(RouteAdmission, CoversEveryProtectedRouteOfTheDaemon) {
  std::set<std::pair<std::string, std::string>> daemon;
  for (const auto& route : router::rest_routes().routes()) {
    // Login is the one route left out. The prefix is cut off to match the patterns here: std::size
    // counts the terminating NUL, so 8 - 1 = 7 characters go and "/api/v1/ports" becomes "/ports".
    if (route.pattern != "/api/v1/auth/login") daemon.emplace(route.method, route.pattern.substr(std::size("/api/v1") - 1));
  }
  BackendCalls backend;
  std::set<std::pair<std::string, std::string>> here;
  for (const auto& route : protected_router(backend).routes()) here.emplace(route.method, route.pattern);
  EXPECT_EQ(here, daemon);
}

// A request that waits on its route's lane is one that the handler serves: the route's admission
// refuses exactly the callers that its handler refuses, so that none of them waits for a lane only to
// be refused. A quick route is answered where it is read, without an admission.
TEST(RouteAdmission, RefusesExactlyTheCallersItsHandlerRefuses) {
  // Declared before the environment guard, so the directory is removed after USERS has been put
  // back and the variable never names a file that is gone.
  const test::ScratchDir scratch;
  const test::ScopedEnv users({{"USERS", scratch.write("users.json", "[]").string()}});
  // The rows of kRoutes are reused for their method, path and body; what they expect plays no part
  // here.
  std::vector<Sample> samples(kUsersFileSamples);
  for (const auto& row : kRoutes) samples.push_back({row.method, row.path, row.body});
  BackendCalls backend;
  // Two routers are built because making the service consumes one of them, while the loop still
  // needs the route list to read each placement.
  const auto routes = protected_router(backend);
  const auto service = protected_router(backend).into_service();
  for (const auto& route : routes.routes()) {
    SCOPED_TRACE(route.method + " " + route.pattern);
    // Checked before the sample is looked up, so a quick route needs no sample.
    if (route.placement.cost == http::Cost::Quick) continue;
    // Patterns may hold parameters, so a sample is matched against the pattern and not compared as
    // text: a path such as /mirroring/7/activate stands for its route with any id.
    const auto sample = std::find_if(samples.begin(), samples.end(), [&](const Sample& candidate) {
      return candidate.method == route.method && test::route_pattern_matches(route.pattern, candidate.path);
    });
    // A route without a sample fails and ends the test, since going on would dereference the end
    // iterator.
    ASSERT_NE(sample, samples.end());
    for (const auto& caller : callers()) {
      SCOPED_TRACE(caller.name);
      // A route that is not quick may have no admission function; it then lets every caller
      // through, and its handler must answer none of them with 403.
      bool admitted = true;
      if (route.placement.admits != nullptr) {
        http::Request request;
        // The request holds nothing but the caller's record, so an admission that depended on the
        // path, the headers or the body would not agree with the handler here.
        request.extensions.insert(caller.permissions);
        admitted = route.placement.admits(request);
      }
      // The sample is a request that the handler accepts, so a 403 can come from the right alone.
      // BackendCalls keeps growing over the whole loop and is not checked.
      const auto answer = call(service, sample->method, sample->path, caller.permissions, sample->body);
      // Compares for equality and so catches both mistakes: a caller let in to wait and then
      // refused, and a caller turned away whom the handler would have served. Any status but 403
      // counts as served, including the 400 that a refusing fake leads to.
      EXPECT_EQ(admitted, answer.status != 403) << answer.body;
    }
  }
}

// A bad body or id answers the same to every caller, and nothing reaches the backend.
struct BadInput {
  // Also the name of the generated test, so letters and digits without blanks.
  std::string name;
  std::string method;
  std::string path;
  // Not optional as in RouteRow: every bad request carries the JSON content type, so none of them
  // is refused for want of it.
  std::string body;
  unsigned status;
  std::string answer;  // a prefix of the refusal
};
void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

// The status follows from where the reading fails. Text that is not JSON, or a list with too many
// elements, is 400; too few elements, a missing field, a wrong type or a number out of range is
// 422. So 27 ports give 422 and 29 give 400, as five and seven NTP servers do. An id that does not
// fit a u8, such as 256, is 400. Lldp27Ports replaces the first six characters of ports_of("No"),
// the bracket with one element and its comma, by a bracket, which leaves 27.
const std::vector<BadInput> kBadInputs{
    {"FirmwareAddressOfFiveNumbers", "POST", "/firmware/upload", R"({"ip":[192,168,1,10,1],"path":"fw.bin"})", 400,
     "Failed to parse the request body as JSON: "},
    {"FirmwareAddressOfThreeNumbers", "POST", "/firmware/upload", R"({"ip":[192,168,1],"path":"fw.bin"})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"FirmwareWithoutPath", "POST", "/firmware/upload", R"({"ip":[192,168,1,10]})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"FirmwareAddressAsText", "POST", "/firmware/upload", R"({"ip":"192.168.1.10","path":"fw.bin"})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"Ports27", "POST", "/ports", ports_body(27), 422, "Failed to deserialize the JSON body into the target type: "},
    {"Ports29", "POST", "/ports", ports_body(29), 400, "Failed to parse the request body as JSON: "},
    {"PortsObject", "POST", "/ports", R"({"ports":[]})", 422, "Failed to deserialize the JSON body into the target type: "},
    {"PortsUnknownSpeed", "POST", "/ports", std::regex_replace(ports_body(28), std::regex("\"Down\""), "\"Fast\""), 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"Lacp27Ports", "POST", "/lacp", R"({"state":"Disable","port_states":["No"],"load_sharing":[]})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"LacpUnknownInput", "POST", "/lacp",
     R"({"state":"Disable","port_states":)" + ports_of("No") + R"(,"load_sharing":["SrcPort"]})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"Mirror27Modes", "POST", "/mirroring/ports", R"({"id":0,"state":"Enable","ports_status":["All"]})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"MirrorWithoutState", "POST", "/mirroring/ports", R"({"id":0})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"ActivateMirror300", "POST", "/mirroring/300/activate", "", 400, "Invalid URL: Cannot parse `300` to a `u8`"},
    {"DeactivateMirrorText", "POST", "/mirroring/x/deactivate", "", 400, "Invalid URL: Cannot parse `x` to a `u8`"},
    {"AutoSpeedPort256", "GET", "/ports/256/auto/speed", "", 400, "Invalid URL: Cannot parse `256` to a `u8`"},
    {"L2StaticWithoutMulticastItems", "POST", "/l2/table/unicast/static/items", R"({"unicast_items":[]})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"L2MulticastPortsTooFew", "POST", "/l2/table/multicast/items",
     R"({"unicast_items":[],"multicast_items":[{"ports":[],"vlan":1,"mac":[1,0,94,0,0,1]}]})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"L2RemoveShortMac", "DELETE", "/l2/table/unicast/static/items", "[[1,2,3,4,5]]", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"L2ConfigPortStatesNotAList", "POST", "/l2/table/ports", R"({"age":1,"port_states":"AutoLearning"})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"NtpMalformed", "POST", "/ntp", "{", 400, "Failed to parse the request body as JSON: "},
    {"NtpSevenServers", "POST", "/ntp",
     R"({"state":"Enable","period":60,"servers":[null,null,null,null,null,null,null]})", 400,
     "Failed to parse the request body as JSON: "},
    {"NtpFiveServers", "POST", "/ntp", R"({"state":"Enable","period":60,"servers":[null,null,null,null,null]})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"AclRuleWithoutAction", "POST", "/acl", R"([{"id":1,"params":{"priority":0,"physical_ports":[]}}])", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"AclRulesNotAList", "POST", "/acl", kRule, 422, "Failed to deserialize the JSON body into the target type: "},
    {"AclRemoveText", "DELETE", "/acl", R"([1,"2"])", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"VlanWithOnePort", "POST", "/vlans", R"([{"id":10,"ports":["No"]}])", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"VlanIdAboveSixteenBits", "DELETE", "/vlans", "[65536]", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"LldpWithoutState", "POST", "/lldp/config", R"({"tx_interval":30})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"Lldp27Ports", "POST", "/lldp/config", R"({"state":"Enable","ports":)" + ports_of("No").replace(0, 6, "[") + "}",
     422, "Failed to deserialize the JSON body into the target type: "},
    {"LldpLowerCaseMode", "POST", "/lldp/config", R"({"state":"Enable","ports":)" + ports_of("rx") + "}", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"LldpTxInterval65536", "POST", "/lldp/config", R"({"state":"Enable","tx_interval":65536})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"LldpNotJson", "POST", "/lldp/config", "state", 400, "Failed to parse the request body as JSON: "},
    {"StpWithoutPorts", "POST", "/stp",
     R"({"state":"Enable","version":"RSTP","bridge_priority":0,"hello_time":2,"forward_delay":15,"max_age":20,"max_hop":20,"transmit_count":6,"ports":[]})",
     422, "Failed to deserialize the JSON body into the target type: "},
    {"StpUnknownVersion", "POST", "/stp", R"({"state":"Enable","version":"PVST"})", 422,
     "Failed to deserialize the JSON body into the target type: "},
    {"AclRemoveNegative", "DELETE", "/acl", "[-1]", 422, "Failed to deserialize the JSON body into the target type: "},
};

class BadInputs : public ::testing::TestWithParam<BadInput> {};

// Every caller, with the right or without it, must get the same refusal. A 403 for some of them
// would mean that the right was checked before the input.
TEST_P(BadInputs, AreRefusedBeforeTheRight) {
  const auto& bad = GetParam();
  for (const auto& caller : callers()) {
    SCOPED_TRACE(caller.name);
    BackendCalls backend;
    const auto response = call(feature_routes(backend), bad.method, bad.path, caller.permissions, bad.body);
    EXPECT_EQ(response.status, bad.status);
    // A prefix is enough because the reader's own description of the error may follow it, and that
    // wording is not fixed here.
    EXPECT_THAT(response.body, ::testing::StartsWith(bad.answer));
    EXPECT_THAT(backend.calls, ::testing::IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, BadInputs, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::endpoints
