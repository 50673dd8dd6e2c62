// Chip faults under every chip-backed route of the real daemon. For each route a clean run's call log
// (the simulator's) gives the calls the request makes; each call is then failed in turn, with a result
// code or an errno (a transport failure), and the route must answer that call's exact error, make no call after it that the route's rules do not make (no retry, no rollback; the
// L2 table's restore of an entry it deleted), never answer 200 with half the data, and live on.
// The simulator killed while the daemon runs: the chip routes answer their transport failure, the rest
// of the daemon answers as ever, and the chip routes work again once a simulator is back.
//
// The ports routes run on a chip of one port, whose change takes each of its paths (auto-negotiation,
// a forced speed, down) in a route of its own. OSTREL_CHIP_FAULT_FULL=1 walks them on all 28 ports and
// fails every call both ways (minutes; ctest runs it so, the longest walks cut into parts that run beside
// each other).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api_connection.hpp"
#include "api_harness.hpp"

namespace ostrel::test {
namespace {

const std::string kGet = "Error while get config: ";
const std::string kConfigure = "Error while configuring: ";

// A code the SDK might answer, and the transport's own failure (0xF031) that any errno becomes.
constexpr std::int32_t kCode = 0x100B;
constexpr int kErrno = 5;  // EIO
constexpr std::int32_t kTransportFailure = 0xF031;

enum class FaultKind { Code, Errno };

struct ChipCall {
  std::uint64_t sequence;
  std::string direction;
  std::string name;
  bool refused;  // the chip answered it with an error of its own
};

// A field's text in one call record of the log: what follows its marker ("<key>":) up to the next ','
// or '}', without quotes.
std::string_view field(std::string_view record, std::string_view marker) {
  const auto at = record.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view value = record.substr(at + marker.size());
  value = value.substr(0, value.find_first_of(",}"));
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// The calls of a call log after `after`. (Read by hand: every fault of a walk reads hundreds of records.)
std::vector<ChipCall> calls_after(std::string_view log, std::uint64_t after) {
  std::vector<ChipCall> calls;
  for (std::size_t at = log.find('{'); at != std::string_view::npos; at = log.find('{', at + 1)) {
    const std::string_view record = log.substr(at, log.find('}', at) - at + 1);
    ChipCall c{std::stoull(std::string(field(record, R"("seq":)"))), std::string(field(record, R"("direction":)")),
               std::string(field(record, R"("name":)")),
               field(record, R"("errno":)") != "0" || field(record, R"("result":)") != "0"};
    if (c.sequence > after) calls.push_back(std::move(c));
  }
  return calls;
}

std::vector<std::string> names_of(const std::vector<ChipCall>& calls) {
  std::vector<std::string> names;
  for (const ChipCall& c : calls) names.push_back(c.name);
  return names;
}

// What failing one call of a request does.
struct Failure {
  std::optional<std::string> answer;    // the 400 answer; none: the request goes on and answers 200
  std::vector<std::string> then;        // the calls made after the failing one before the answer
  std::optional<std::size_t> resume;    // the clean run's call from which the calls go on; none: they end
};

// Reads a clean run's calls in order, each checked against the route's rules, and notes what failing
// each one does.
class Script {
 public:
  Script(std::vector<std::string> names, std::int32_t code) : names_(std::move(names)), code_(code) {}

  // The next call is `name`; failing it answers `answer` (400) after the calls `then`.
  void ends(std::string_view name, std::string answer, std::vector<std::string> then = {}) {
    take(name, Failure{std::move(answer), std::move(then), std::nullopt});
  }
  // One call or more of `name` in a row (a table walk); failing any answers `answer`.
  void walk(std::string_view name, const std::string& answer) {
    ends(name, answer);
    while (at_ < names_.size() && names_[at_] == name) ends(name, answer);
  }
  // The next call is `name`; failing it skips the rest of its block (see skip_block).
  void in_block(std::string_view name) { take(name, Failure{}); }
  // The calls from `first` to here form a block; a failure of one of those before `last` leaves the
  // block for the call after it.
  void skip_block(std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) failures_[i].resume = at_;
  }

  [[nodiscard]] std::size_t here() const { return at_; }
  // The failing code as the L2 table's texts write it.
  [[nodiscard]] std::string code() const { return std::to_string(code_); }
  [[nodiscard]] const std::vector<Failure>& failures() const { return failures_; }
  [[nodiscard]] bool complete() const { return at_ == names_.size() && ok_; }

 private:
  void take(std::string_view name, Failure failure) {
    if (at_ >= names_.size() || names_[at_] != name) {
      ADD_FAILURE() << "call " << at_ << " is " << (at_ < names_.size() ? names_[at_] : "missing") << ", not " << name;
      ok_ = false;
      ++at_;
      failures_.push_back(std::move(failure));
      return;
    }
    ++at_;
    failures_.push_back(std::move(failure));
  }

  std::vector<std::string> names_;
  std::int32_t code_;
  std::size_t at_ = 0;
  bool ok_ = true;
  std::vector<Failure> failures_;
};

// ---- The route rules, call by call.

void read_port(Script& s, unsigned p) {
  const auto text = [p](std::string_view what) { return kGet + fmt::format("Error while get port {} {} information", p, what); };
  s.ends("rtrpc_switch_portMaxPktLenLinkSpeed_get", text("mtu on fe speed"));
  s.ends("rtrpc_switch_portMaxPktLenLinkSpeed_get", text("mtu on ge speed"));
  s.ends("rtrpc_port_link_get", text("link"));
  s.ends("rtrpc_port_phyAutoNegoEnable_get", text("auto negotiation"));
  s.ends("rtrpc_port_adminEnable_get", text("state"));
  s.ends("rtrpc_port_phyAutoNegoAbility_get", text("auto negotiation ability"));
  s.ends("rtrpc_port_phyForceModeAbility_get", text("speed/duplex"));
}

void read_ports(Script& s, unsigned ports) {
  s.ends("rtrpc_switch_deviceInfo_get", kGet + "Error while get device information");
  for (unsigned p = 0; p < ports && p < 28; ++p) read_port(s, p);
}

// OSTREL_CHIP_FAULT_FULL=1: every call failed both ways, the ports routes on all 28 ports.
bool full_walk() {
  const char* text = std::getenv("OSTREL_CHIP_FAULT_FULL");
  return text != nullptr && std::string_view(text) == "1";
}

unsigned chip_ports() { return full_walk() ? 28 : 1; }

// 28 port entries of POST /ports: the three given first, then ports left as they are.
std::string ports_body(const std::vector<std::string>& first) {
  std::vector<std::string> entries = first;
  while (entries.size() < 28) {
    entries.emplace_back(
        R"({"link_status":"Up","media_type":"Copper","speed":"NonExisted","mtu_fe":null,"mtu_ge":null,"flow_control":"NonExisted"})");
  }
  return fmt::format("[{}]", fmt::join(entries, ","));
}

std::string port_entry(std::string_view speed, std::string_view mtu_fe, std::string_view mtu_ge, std::string_view flow) {
  return fmt::format(R"({{"link_status":"Up","media_type":"Copper","speed":"{}","mtu_fe":{},"mtu_ge":{},"flow_control":"{}"}})",
                     speed, mtu_fe, mtu_ge, flow);
}

// Port 0 administratively down.
const std::string kPortDown = ports_body({port_entry("Down", "null", "null", "NonExisted")});

// Port 0's writes of a change; each failing one ends the request.
using PortWrites = std::function<void(Script&)>;

std::string port_text(std::string_view what, std::string_view step) {
  return kConfigure + fmt::format("Port 0 {} configuring error: {}", what, step);
}

// Back to auto-negotiation from down, with both frame lengths and pause.
const std::string kPortAuto = ports_body({port_entry("Auto", "1600", "9000", "Enable")});
void auto_writes(Script& s) {
  s.ends("rtrpc_port_adminEnable_set", port_text("speed", "error while port enabling in port speed auto setting"));
  s.ends("rtrpc_port_phyAutoNegoEnable_set", port_text("speed", "error while port auto negotiation setting"));
  s.ends("rtrpc_switch_portMaxPktLenLinkSpeed_set", port_text("MTU", "error while configuring for fast ethernet"));
  s.ends("rtrpc_switch_portMaxPktLenLinkSpeed_set", port_text("MTU", "error while configuring for gigabit ethernet"));
}

// Forced to 1 Gbit/s full duplex from down (auto-negotiation on), with the fast-Ethernet length, no pause.
const std::string kPortForced = ports_body({port_entry("FullDuplex1g", "1522", "null", "Disable")});
void forced_writes(Script& s) {
  s.ends("rtrpc_port_adminEnable_set", port_text("speed", "error while port enabling in port speed setting"));
  s.ends("rtrpc_port_phyAutoNegoEnable_set",
         port_text("speed", "error while port auto negotiation disabling in port speed setting"));
  s.ends("rtrpc_port_phyForceModeAbility_set", port_text("speed", "error while native speed setting"));
  s.ends("rtrpc_switch_portMaxPktLenLinkSpeed_set", port_text("MTU", "error while configuring for fast ethernet"));
}

// Down from up.
void down_writes(Script& s) { s.ends("rtrpc_port_adminEnable_set", port_text("speed", "error while port disabling")); }

// Every port's state read, then its writes: port 0's own, then the ability and forced-mode writes of
// every port; then the ports read back.
void change_ports(Script& s, unsigned ports, const PortWrites& port0) {
  for (unsigned p = 0; p < 28; ++p) {
    // A port whose state cannot be read is left alone: the next port follows.
    const std::size_t block = s.here();
    if (p >= ports) {
      s.in_block("rtrpc_switch_portMaxPktLenLinkSpeed_get");  // the chip has no such port
      s.skip_block(block, s.here());
      continue;
    }
    for (const char* name : {"rtrpc_switch_portMaxPktLenLinkSpeed_get", "rtrpc_switch_portMaxPktLenLinkSpeed_get",
                             "rtrpc_port_link_get", "rtrpc_port_phyAutoNegoEnable_get", "rtrpc_port_adminEnable_get",
                             "rtrpc_port_phyAutoNegoAbility_get", "rtrpc_port_phyForceModeAbility_get"}) {
      s.in_block(name);
    }
    const std::size_t reads_end = s.here();
    if (p == 0) port0(s);
    const auto text = [p](std::string_view step) {
      return kConfigure + fmt::format("Port {} flow control configuring error: {}", p, step);
    };
    s.ends("rtrpc_port_phyAutoNegoAbility_set", text("error while configuring auto negotiated flow control"));
    s.ends("rtrpc_port_phyForceModeAbility_set", text("error while configuring native speed flow control"));
    s.skip_block(block, reads_end);
  }
  read_ports(s, ports);
}

void read_lacp(Script& s) {
  s.ends("rtrpc_trunk_mode_get", kGet + "Error while get LACP state information");
  for (unsigned t = 0; t < 8; ++t) {
    s.ends("rtrpc_trunk_localPort_get", kGet + fmt::format("Error while get LACP ports states information on trunk: {}", t));
    for (const auto& [bind, param] : {std::pair{"l2", "l2"}, {"l3ipv4", "l3"}, {"l3ipv6", "l3"}}) {
      s.ends("rtrpc_trunk_distributionAlgorithmTypeBind_get",
             kGet + fmt::format("Error while get LACP {} algorithm information on trunk: {}", bind, t));
      s.ends("rtrpc_trunk_distributionAlgorithmTypeParam_get",
             kGet + fmt::format("Error while get LACP {} algorithm information on trunk: {}", param, t));
    }
  }
}

void change_lacp(Script& s) {
  s.ends("rtrpc_trunk_mode_set", kConfigure + "Error while set LACP state information");
  for (int type = 0; type < 2; ++type) {
    s.ends("rtrpc_trunk_distributionAlgorithmTypeParam_set", kConfigure + "Error while set LACP algorithm parameters");
  }
  for (unsigned t = 0; t < 8; ++t) {
    s.ends("rtrpc_trunk_localPort_set", kConfigure + fmt::format("Error while set LACP trunk {} members", t));
    for (int bind = 0; bind < 3; ++bind) {
      s.ends("rtrpc_trunk_distributionAlgorithmTypeBind_set",
             kConfigure + fmt::format("Error while set LACP algorithm setting on trunk {}", t));
    }
  }
  read_lacp(s);
}

std::string mirror_text(int id, std::string_view what) { return fmt::format("Mirroring config with id {} error while {} mirror config", id, what); }

void change_mirror(Script& s, int id) {
  s.ends("rtrpc_mirror_group_get", kGet + mirror_text(id, "getting"));
  s.ends("rtrpc_mirror_group_set", kConfigure + mirror_text(id, "setting"));
}

void walk_static(Script& s) {
  s.walk("rtrpc_l2_nextValidAddr_get", kGet + "L2 table error while getting static unicast MAC value: " + s.code());
}

void walk_multicast(Script& s) {
  s.walk("rtrpc_l2_nextValidMcastAddr_get", kGet + "L2 table error while getting  multicast MAC value: " + s.code());
}

std::string ports_yes(unsigned port) {
  std::vector<std::string_view> names(28, R"("No")");
  names[port] = R"("Yes")";
  return fmt::format("[{}]", fmt::join(names, ","));
}

std::string debug_ports(unsigned port) {
  std::vector<std::string_view> names(28, "No");
  names[port] = "Yes";
  return fmt::format("[{}]", fmt::join(names, ", "));
}

ApiRequest static_items(const std::vector<std::string>& items) {
  return {"POST", "/l2/table/unicast/static/items",
          fmt::format(R"({{"unicast_items":[{}],"multicast_items":[]}})", fmt::join(items, ","))};
}

ApiRequest multicast_items(const std::vector<std::string>& items) {
  return {"POST", "/l2/table/multicast/items",
          fmt::format(R"({{"unicast_items":[],"multicast_items":[{}]}})", fmt::join(items, ","))};
}

const std::string kStaticA = R"({"port":4,"vlan":20,"mac":[0,27,33,0,0,1]})";
const std::string kStaticB = R"({"port":6,"vlan":40,"mac":[0,27,33,0,0,2]})";
const std::string kGroupA = fmt::format(R"({{"ports":{},"vlan":5,"mac":[1,0,94,0,0,5]}})", ports_yes(0));
const std::string kGroupB = fmt::format(R"({{"ports":{},"vlan":7,"mac":[1,0,94,0,0,6]}})", ports_yes(0));

struct ChipRoute {
  std::string name;
  bool port_count_varies = false;  // runs on the chip of chip_ports() ports, else on 28
  std::vector<ApiRequest> setup;   // brings the chip to the state the request reads or changes
  ApiRequest request;
  std::function<void(Script&, unsigned ports)> rules;
  // The tests its walk is cut into, each failing one run of its calls in turn: a long walk then shares
  // the processors with the rest of the suite.
  unsigned parts = 1;
};

// The ports changes make some 450 calls on 28 ports, each failed both ways in the full walk.
constexpr unsigned kPortsChangeParts = 4;

std::vector<ChipRoute> chip_routes() {
  return {
      {"PortsRead", true, {}, {"GET", "/ports"}, read_ports},
      {"PortsToAuto", true, {{"POST", "/ports", kPortDown}}, {"POST", "/ports", kPortAuto},
       [](Script& s, unsigned ports) { change_ports(s, ports, auto_writes); }, kPortsChangeParts},
      {"PortsToForcedSpeed", true, {{"POST", "/ports", kPortDown}}, {"POST", "/ports", kPortForced},
       [](Script& s, unsigned ports) { change_ports(s, ports, forced_writes); }, kPortsChangeParts},
      {"PortsToDown", true, {}, {"POST", "/ports", kPortDown},
       [](Script& s, unsigned ports) { change_ports(s, ports, down_writes); }, kPortsChangeParts},
      {"AutoSpeed", true, {}, {"GET", "/ports/0/auto/speed"},
       [](Script& s, unsigned) {
         s.ends("rtrpc_port_phyAutoNegoEnable_get", kGet + "Error while get port 0 auto negotiation information");
         s.ends("rtrpc_port_link_get", kGet + "Error while get port 0 link information");
         s.ends("rtrpc_port_speedDuplex_get", kGet + "Error while get port 0 speed/duplex information");
       }},
      {"LacpRead", false, {}, {"GET", "/lacp"}, [](Script& s, unsigned) { read_lacp(s); }},
      {"LacpChange", false, {},
       {"POST", "/lacp",
        fmt::format(R"({{"state":"StandAlone","port_states":["Trunk1","Trunk1","Trunk2"{}],"load_sharing":["SrcMAC","DstIP"]}})",
                    fmt::join(std::vector<std::string_view>(25, R"(,"No")"), ""))},
       [](Script& s, unsigned) { change_lacp(s); }},
      {"MirroringRead", false, {}, {"GET", "/mirroring/ports"},
       [](Script& s, unsigned) { s.ends("rtrpc_mirror_group_get", kGet + mirror_text(0, "getting")); }},
      {"MirroringChange", false, {},
       {"POST", "/mirroring/ports",
        fmt::format(R"({{"id":5,"state":"Enable","mirroring_port":2,"operation":"AND","isolation":"Enable",)"
                    R"("selection":"Disable","ports_status":["All","Ingress","NonSelected","Egress"{}]}})",
                    fmt::join(std::vector<std::string_view>(24, R"(,"NonSelected")"), ""))},
       [](Script& s, unsigned) { change_mirror(s, 0); }},
      {"MirroringActivate", false, {}, {"POST", "/mirroring/5/activate"}, [](Script& s, unsigned) { change_mirror(s, 5); }},
      {"MirroringDeactivate", false, {{"POST", "/mirroring/5/activate"}}, {"POST", "/mirroring/5/deactivate"},
       [](Script& s, unsigned) { change_mirror(s, 5); }},
      {"L2Learning", false, {}, {"GET", "/l2/table/ports"},
       [](Script& s, unsigned) {
         s.ends("rtrpc_l2_agingTime_get", kGet + "L2 table config error while getting aging time");
         for (unsigned p = 0; p < 28; ++p) {
           s.ends("rtrpc_l2_portNewMacOp_get", kGet + fmt::format("L2 table config error while getting mode on port {}", p));
         }
       }},
      {"L2StaticRead", false, {static_items({kStaticA})}, {"GET", "/l2/table/unicast/static/items"},
       [](Script& s, unsigned) { walk_static(s); }},
      {"L2DynamicRead", false, {}, {"GET", "/l2/table/unicast/dynamic/items"},
       [](Script& s, unsigned) {
         s.walk("rtrpc_l2_nextValidAddr_get", kGet + "L2 table error while getting dynamic unicast MAC value: " + s.code());
       }},
      // The first item replaces the entry of its MAC (delete, then add), the second is new.
      {"L2StaticAdd", false, {static_items({kStaticA})},
       static_items({R"({"port":5,"vlan":30,"mac":[0,27,33,0,0,1]})", kStaticB}),
       [](Script& s, unsigned) {
         walk_static(s);
         const std::string update =
             kConfigure + "L2 table error while update line: UnicastItem { port: 5, vlan: 30, mac: [0, 27, 33, 0, 0, 1] }";
         s.ends("rtrpc_l2_addr_del", update);
         // The deleted entry is written back before the answer.
         s.ends("rtrpc_l2_addr_add", update, {"rtrpc_l2_addr_add"});
         s.ends("rtrpc_l2_addr_add",
                kConfigure + "L2 table error while adding line: UnicastItem { port: 6, vlan: 40, mac: [0, 27, 33, 0, 0, 2] }");
         walk_static(s);
       }},
      {"L2StaticRemove", false, {static_items({kStaticA, kStaticB})},
       {"DELETE", "/l2/table/unicast/static/items", "[[0,27,33,0,0,1],[0,27,33,0,0,2]]"},
       [](Script& s, unsigned) {
         walk_static(s);
         s.ends("rtrpc_l2_addr_del", kConfigure + "L2 table error while delete MAC: [0, 27, 33, 0, 0, 1]");
         s.ends("rtrpc_l2_addr_del", kConfigure + "L2 table error while delete MAC: [0, 27, 33, 0, 0, 2]");
         walk_static(s);
       }},
      {"L2MulticastRead", false, {multicast_items({kGroupA})}, {"GET", "/l2/table/multicast/items"},
       [](Script& s, unsigned) { walk_multicast(s); }},
      {"L2MulticastAdd", false, {multicast_items({kGroupA})},
       multicast_items({fmt::format(R"({{"ports":{},"vlan":6,"mac":[1,0,94,0,0,5]}})", ports_yes(1)), kGroupB}),
       [](Script& s, unsigned) {
         walk_multicast(s);
         const std::string update = kConfigure + fmt::format("L2 table error while update line: MulticastItem {{ ports: {}, "
                                                             "vlan: 6, mac: [1, 0, 94, 0, 0, 5] }}",
                                                             debug_ports(1));
         s.ends("rtrpc_l2_mcastAddr_del", update);
         s.ends("rtrpc_l2_mcastAddr_add", update, {"rtrpc_l2_mcastAddr_add"});
         s.ends("rtrpc_l2_mcastAddr_add", kConfigure + fmt::format("L2 table error while adding line: MulticastItem {{ "
                                                                   "ports: {}, vlan: 7, mac: [1, 0, 94, 0, 0, 6] }}",
                                                                   debug_ports(0)));
         walk_multicast(s);
       }},
      {"L2MulticastRemove", false, {multicast_items({kGroupA, kGroupB})},
       {"DELETE", "/l2/table/multicast/items", "[[1,0,94,0,0,5],[1,0,94,0,0,6]]"},
       [](Script& s, unsigned) {
         walk_multicast(s);
         s.ends("rtrpc_l2_mcastAddr_del", kConfigure + "L2 table error while delete MAC: [1, 0, 94, 0, 0, 5]");
         s.ends("rtrpc_l2_mcastAddr_del", kConfigure + "L2 table error while delete MAC: [1, 0, 94, 0, 0, 6]");
         walk_multicast(s);
       }},
  };
}

// The rights of every chip feature.
const std::vector<ApiUser> kOperator{{"operator", false, {"Ports", "LACP", "Mirroring", "L2Table"}, {"Ports", "LACP", "Mirroring", "L2Table"}}};

class ChipDaemon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    api_ = ApiDaemon::start(kOperator).release();
    newest_ = 0;
    if (api_ != nullptr) operator_ = api_->connect("operator").release();
  }
  static void TearDownTestSuite() {
    delete operator_;
    operator_ = nullptr;
    delete api_;
    api_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(api_, nullptr);
    api_->dir().write("templates/index.html", "<p>switch</p>");
  }

  // The operator's requests, on one kept HTTP/1.1 connection: a walk makes thousands.
  static ApiAnswer call(const ApiRequest& request) { return operator_->call(request); }
  static std::string chip(std::string_view command) { return api_->chip().control(command); }

  // Seeds the chip for the route and runs its set-up; the last call before the route's own.
  static std::uint64_t prepare(const ChipRoute& route, unsigned ports) {
    EXPECT_EQ(chip(fmt::format("seed ports {}", route.port_count_varies ? ports : 28)), "ok\n");
    for (const ApiRequest& request : route.setup) {
      const ApiAnswer answer = call(request);
      EXPECT_EQ(answer.status, 200u) << request.method << " " << request.path << ": " << answer.body;
    }
    calls_since(newest_);
    return newest_;
  }

  // The calls logged after `after`, the simulator sending only those (every fault of a walk reads the
  // log twice, and it holds up to 1000 records); notes the newest.
  static std::vector<ChipCall> calls_since(std::uint64_t after) {
    std::vector<ChipCall> calls = calls_after(chip(fmt::format("log after {}", after)), after);
    if (!calls.empty()) newest_ = calls.back().sequence;
    return calls;
  }

  // The route's clean calls, checked against its rules.
  static std::vector<ChipCall> clean_run(const ChipRoute& route, unsigned ports) {
    const std::uint64_t mark = prepare(route, ports);
    const ApiAnswer answer = call(route.request);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    std::vector<ChipCall> calls = calls_since(mark);
    EXPECT_TRUE(complete(route, calls, ports)) << "the clean run's calls: " << fmt::format("{}", fmt::join(names_of(calls), " "));
    return calls;
  }

  static bool complete(const ChipRoute& route, const std::vector<ChipCall>& calls, unsigned ports) {
    Script script(names_of(calls), kCode);
    route.rules(script, ports);
    return script.complete();
  }

  // What failing each of the clean calls does, when the fault is answered with `code`.
  static std::vector<Failure> failures(const ChipRoute& route, const std::vector<ChipCall>& calls, unsigned ports,
                                       std::int32_t code) {
    Script script(names_of(calls), code);
    route.rules(script, ports);
    return script.failures();
  }

  static inline ApiDaemon* api_ = nullptr;
  static inline ApiConnection* operator_ = nullptr;
  // The newest call seen in the simulator's log: a seed empties the log, but sequences go on.
  static inline std::uint64_t newest_ = 0;
};

// One part of a route's walk: the part-th of its route's parts.
struct WalkPart {
  ChipRoute route;
  unsigned part = 0;
};

std::string walk_name(const WalkPart& walk) {
  return walk.route.parts == 1 ? walk.route.name : fmt::format("{}_Part{}", walk.route.name, walk.part + 1);
}

void PrintTo(const WalkPart& walk, std::ostream* out) { *out << walk_name(walk); }

std::vector<WalkPart> walk_parts() {
  std::vector<WalkPart> parts;
  for (const ChipRoute& route : chip_routes()) {
    for (unsigned part = 0; part < route.parts; ++part) parts.push_back({route, part});
  }
  return parts;
}

class ChipFaultWalk : public ChipDaemon, public ::testing::WithParamInterface<WalkPart> {
 protected:
  // Fails call n of the clean run and checks the answer, the calls made and that the daemon lives.
  static void fail_call(const ChipRoute& route, unsigned ports, const std::vector<ChipCall>& clean, std::size_t n,
                        FaultKind kind) {
    const ChipCall& failing = clean[n];
    SCOPED_TRACE(fmt::format("call {} ({} {}), {}", n, failing.direction, failing.name,
                             kind == FaultKind::Code ? "result code" : "errno"));
    const std::uint64_t mark = prepare(route, ports);
    // The fault counts the calls of its operation from now on.
    const auto nth = std::count_if(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(n) + 1,
                                   [&](const ChipCall& c) { return c.name == failing.name && c.direction == failing.direction; });
    ASSERT_EQ(chip(fmt::format("inject {} {} {} {}", failing.direction, failing.name, nth,
                               kind == FaultKind::Code ? fmt::format("code {}", kCode) : fmt::format("errno {}", kErrno))),
              "ok\n");
    const ApiAnswer answer = call(route.request);
    const std::vector<ChipCall> made = calls_since(mark);

    const Failure failure = failures(route, clean, ports, kind == FaultKind::Code ? kCode : kTransportFailure)[n];
    if (failure.answer) {
      EXPECT_EQ(answer.status, 400u);
      EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
      EXPECT_EQ(answer.body, *failure.answer);
    } else {
      // Whatever a 200 answers is whole: what a fresh read of the chip answers.
      EXPECT_EQ(answer.status, 200u) << answer.body;
      EXPECT_EQ(answer.body, call({"GET", route.request.path}).body);
    }
    std::vector<std::string> expected = names_of({clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(n) + 1});
    // A transport failure writes its line under the SDK's log configuration, which it reads first.
    if (kind == FaultKind::Errno) expected.emplace_back("rtrpc_rt_log_config_get");
    expected.insert(expected.end(), failure.then.begin(), failure.then.end());
    if (failure.resume) {
      for (std::size_t i = *failure.resume; i < clean.size(); ++i) expected.push_back(clean[i].name);
    }
    EXPECT_EQ(names_of(made), expected);
    ASSERT_TRUE(api_->daemon().process().running());
  }
};

// Every call failed once, the kinds taking turns along the calls (both at every call in the full walk);
// a route cut into parts fails the calls of this part's share of its clean run.
TEST_P(ChipFaultWalk, EveryCallFailsWithItsAnswer) {
  const auto& [route, part] = GetParam();
  const unsigned ports = chip_ports();
  const std::vector<ChipCall> clean = clean_run(route, ports);
  ASSERT_FALSE(HasFailure());

  const std::size_t first = clean.size() * part / route.parts;
  const std::size_t end = clean.size() * (part + 1) / route.parts;
  for (std::size_t n = first; n < end && !HasFailure(); ++n) {
    if (clean[n].refused) continue;  // a port the chip does not have: a fault there changes nothing
    if (full_walk() || n % 2 == 0) fail_call(route, ports, clean, n, FaultKind::Code);
    if (full_walk() || n % 2 == 1) fail_call(route, ports, clean, n, FaultKind::Errno);
  }
}

INSTANTIATE_TEST_SUITE_P(Chip, ChipFaultWalk, ::testing::ValuesIn(walk_parts()),
                         [](const auto& info) { return walk_name(info.param); });

// Every chip route, killed simulator and back: the first answering failure of its rules (every call
// fails now), with the transport's code.
TEST_F(ChipDaemon, WithTheSimulatorGoneChipRoutesAnswerTheirErrorAndComeBackWithIt) {
  const unsigned ports = 28;
  std::vector<std::pair<ChipRoute, std::string>> expected;
  for (const ChipRoute& route : chip_routes()) {
    const std::vector<Failure> failures = ChipDaemon::failures(route, clean_run(route, ports), ports, kTransportFailure);
    // Each call fails: the calls that a failure skips are never made.
    std::size_t at = 0;
    while (at < failures.size() && !failures[at].answer) at = failures[at].resume.value_or(at + 1);
    ASSERT_LT(at, failures.size()) << route.name;
    expected.emplace_back(route, *failures[at].answer);
  }

  api_->chip().kill();
  for (const Protocol protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    for (const auto& [route, text] : expected) {
      const ApiAnswer answer = api_->call(protocol, "operator", route.request);
      EXPECT_EQ(answer.status, 400u) << route.name;
      EXPECT_EQ(answer.body, text) << route.name;
    }
    // The rest of the daemon answers as ever.
    EXPECT_EQ(api_->call(protocol, "operator", ApiRequest{"GET", "/users"}).status, 200u);
    EXPECT_EQ(api_->call(protocol, "operator", ApiRequest{"GET", "/ports/speed"}).status, 200u);
    EXPECT_EQ(curl({protocol == Protocol::Http1 ? "--http1.1" : "--http2", api_->daemon().url("/index.html")}).out,
              "<p>switch</p>");
  }
  ASSERT_TRUE(api_->daemon().process().running());

  ASSERT_TRUE(api_->chip().start_again());
  newest_ = 0;  // a new simulator counts from the start
  for (const ChipRoute& route : chip_routes()) {
    prepare(route, ports);
    const ApiAnswer answer = call(route.request);
    EXPECT_EQ(answer.status, 200u) << route.name << ": " << answer.body;
  }
}

}  // namespace
}  // namespace ostrel::test
