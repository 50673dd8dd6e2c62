// Spanning tree over HTTPS on the real daemon and datastore: the configuration as clients send it, and
// the state that the device's spanning-tree program keeps, written here with the datastore's tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "api_harness.hpp"

namespace ostrel::test {
namespace {

const std::string root = "/openconfig-spanning-tree:stp";
const std::string augments = "velthorn-openconfig-spanning-tree-augments";

std::string ports_of(std::string_view entry) {
  return fmt::format("[{}]", fmt::join(std::vector<std::string_view>(28, entry), ","));
}

class StpOverHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    api_ = ApiDaemon::start({{"operator", false, {"STP"}, {"STP"}}});
    ASSERT_NE(api_, nullptr);
  }
  ApiAnswer call(const ApiRequest& request, Protocol protocol = Protocol::Http1) const {
    return api_->call(protocol, "operator", request);
  }
  // Writes a leaf as the spanning-tree program does: another process on the same datastore.
  void write_leaf(const std::string& path, const std::string& value) const {
    const RunResult result =
        run(SYSREPO_STANDIN_TOOL,
            {.args = {"set", path, value}, .env = {{"SYSREPO_REPOSITORY_PATH", api_->dir().datastore().string()}}});
    ASSERT_EQ(result.status, 0) << result.err;
  }

  std::unique_ptr<ApiDaemon> api_;
};

TEST_F(StpOverHttps, TheConfigurationIsAnsweredAsSentAndKept) {
  const std::string config = fmt::format(
      R"({{"state":"Enable","version":"RSTP","bridge_priority":32768,"hello_time":2,"forward_delay":15,"max_age":20,)"
      R"("max_hop":20,"transmit_count":6,"ports":{}}})",
      ports_of(R"({"state":"Enable","path_cost":20000,"path_cost_auto":false,"priority":128,"admin_edge":"NonEdge",)"
               R"("edge_port":false,"bpdu_guard":"NonActive","point_to_point":"Auto"})"));
  const ApiAnswer written = call({"POST", "/stp", config});
  EXPECT_EQ(written.status, 200u);
  EXPECT_EQ(written.body, config);
  EXPECT_EQ(call({"GET", "/stp"}, Protocol::Http2).body, config);
  const ApiAnswer again = call({"GET", "/stp/activate"});
  EXPECT_EQ(again.status, 400u);
  EXPECT_EQ(again.body, "STP config error: this is already activated");
}

TEST_F(StpOverHttps, StateReportsCarryWhatTheProtocolProgramWrote) {
  const std::string bridge = root + "/rstp/state";
  const std::string global = root + "/global/state/" + augments;
  write_leaf(bridge + "/bridge-priority", "32768");
  write_leaf(bridge + "/bridge-address", "00:11:22:33:44:55");
  write_leaf(bridge + "/root-priority", "4096");
  write_leaf(bridge + "/root-address", "00:11:22:33:44:01");
  write_leaf(bridge + "/root-port", "2");
  write_leaf(bridge + "/root-path-cost", "20000");
  write_leaf(global + ":topology-changes", "3");
  write_leaf(global + ":uptime", "5250000");
  const std::string port_state = root + "/rstp/interfaces/interface[name='lan3']/state";
  write_leaf(port_state + "/port-role", "openconfig-spanning-tree-types:DESIGNATED");
  write_leaf(port_state + "/port-state", "openconfig-spanning-tree-types:FORWARDING");
  write_leaf(port_state + "/" + augments + ":uptime", "120");
  const std::string counters = root + "/interfaces/interface[name='lan3']/state/counters";
  write_leaf(counters + "/bpdu-input", "10");
  write_leaf(counters + "/" + augments + ":mstp-input", "10");
  write_leaf(counters + "/bpdu-output", "55");
  write_leaf(counters + "/" + augments + ":mstp-output", "55");

  for (const Protocol protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    EXPECT_EQ(call({"GET", "/stp/status"}, protocol).body,
              R"({"msti":"CIST","bridge_id":[32768,[0,17,34,51,68,85]],"root_id":[4096,[0,17,34,51,68,1]],)"
              R"("root_port":2,"root_path_cost":20000,"changes":3,"uptime":{"secs":5,"nanos":250000000}})");
    std::vector<std::string> roles(28, R"({"role":"Disabled","status":"Discarding","uptime":{"secs":0,"nanos":0}})");
    roles[3] = R"({"role":"Designated","status":"Forwarding","uptime":{"secs":120,"nanos":0}})";
    EXPECT_EQ(call({"GET", "/stp/status/ports"}, protocol).body,
              fmt::format(R"({{"ports":[{}]}})", fmt::join(roles, ",")));
    std::vector<std::string> statistics(28, R"({"rx":[0,0,0],"tx":[0,0,0]})");
    statistics[3] = R"({"rx":[10,0,10],"tx":[55,0,55]})";
    EXPECT_EQ(call({"GET", "/stp/statistics"}, protocol).body,
              fmt::format(R"({{"ports":[{}]}})", fmt::join(statistics, ",")));
  }
}

}  // namespace
}  // namespace ostrel::test
