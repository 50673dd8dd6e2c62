// Datastore applies that fail (the stand-in's fault file) under every VLAN and spanning-tree change over
// HTTPS: the change answers the datastore's code, leaves the stored data as it was and nothing staged,
// so the next read sees the old data and the next good change applies only itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <numeric>

#include "api_harness.hpp"

namespace ostrel::test {
namespace {

std::string ports_of(std::string_view entry) {
  return fmt::format("[{}]", fmt::join(std::vector<std::string_view>(28, entry), ","));
}

std::string vlan_ports(int port) {
  std::vector<std::string_view> names(28, R"("No")");
  names[static_cast<std::size_t>(port)] = R"("Untagged")";
  return fmt::format("[{}]", fmt::join(names, ","));
}

ApiRequest add_vlan(int vlan, int port) {
  return {"POST", "/vlans", fmt::format(R"([{{"id":{},"ports":{}}}])", vlan, vlan_ports(port))};
}

std::string vlans(const std::vector<std::pair<int, int>>& vlan_ports_list) {
  std::vector<std::string> entries;
  for (const auto& [vlan, port] : vlan_ports_list) entries.push_back(fmt::format(R"({{"id":{},"ports":{}}})", vlan, vlan_ports(port)));
  return fmt::format(R"({{"vlans":[{}]}})", fmt::join(entries, ","));
}

std::string stp_config(std::string_view state, unsigned bridge_priority, unsigned transmit_count) {
  return fmt::format(
      R"({{"state":"{}","version":"STP","bridge_priority":{},"hello_time":2,"forward_delay":15,"max_age":20,)"
      R"("max_hop":20,"transmit_count":{},"ports":{}}})",
      state, bridge_priority, transmit_count,
      ports_of(R"({"state":"Enable","path_cost":20000,"path_cost_auto":false,"priority":128,"admin_edge":"NonEdge",)"
               R"("edge_port":false,"bpdu_guard":"NonActive","point_to_point":"Auto"})"));
}

// A change whose apply fails, and a good change after it.
struct ApplyFaultCase {
  std::string name;
  ApiRequest setup;         // brings the datastore to a known state first
  ApiRequest read;          // what the old data reads as
  std::string old_data;     // its answer before and after the failed change
  ApiRequest failing;       // the change whose apply fails
  ApiRequest next;          // a good change after the fault is gone
  std::string next_answer;  // the old data with only the good change on top
};

void PrintTo(const ApplyFaultCase& c, std::ostream* out) { *out << c.name; }

class ApplyFailure : public ::testing::TestWithParam<ApplyFaultCase> {
 protected:
  static void SetUpTestSuite() {
    fault_dir_ = new ScratchDir();
    api_ = ApiDaemon::start({{"operator", false, {"VLANs", "STP"}, {"VLANs", "STP"}}},
                            {{"SYSREPO_STANDIN_FAIL_APPLY", fault_file().string()}})
               .release();
  }
  static void TearDownTestSuite() {
    delete api_;
    api_ = nullptr;
    delete fault_dir_;
    fault_dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(api_, nullptr);
    std::filesystem::remove(fault_file());
    // No VLAN on any port, then the case's own state.
    std::vector<int> ids(4094);
    std::iota(ids.begin(), ids.end(), 1);
    ASSERT_EQ(call({"DELETE", "/vlans", fmt::format("[{}]", fmt::join(ids, ","))}).status, 200u);
    const ApiAnswer setup = call(GetParam().setup);
    ASSERT_EQ(setup.status, 200u) << setup.body;
  }
  void TearDown() override { std::filesystem::remove(fault_file()); }

  static std::filesystem::path fault_file() { return *fault_dir_ / "fail-apply"; }
  static ApiAnswer call(const ApiRequest& request, Protocol protocol = Protocol::Http1) {
    return api_->call(protocol, "operator", request);
  }
  static std::string exported() {
    const RunResult result = run(SYSREPO_STANDIN_TOOL, {.args = {"export"},
                                                        .env = {{"SYSREPO_REPOSITORY_PATH", api_->dir().datastore().string()}}});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  static inline ScratchDir* fault_dir_ = nullptr;
  static inline ApiDaemon* api_ = nullptr;
};

TEST_P(ApplyFailure, AnswersTheCodeAndLeavesNothingStaged) {
  const ApplyFaultCase& c = GetParam();
  ASSERT_EQ(call(c.read).body, c.old_data);
  const std::string stored = exported();

  for (const Protocol protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    fault_dir_->write("fail-apply", "10");  // SR_ERR_OPERATION_FAILED
    const ApiAnswer failed = call(c.failing, protocol);
    EXPECT_EQ(failed.status, 400u);
    EXPECT_EQ(failed.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(failed.body, "Sysrepo error: 10");
    // Read while the fault is still there: the session shows nothing of the failed change.
    EXPECT_EQ(call(c.read, protocol).body, c.old_data);
    std::filesystem::remove(fault_file());
    EXPECT_EQ(call(c.read, protocol).body, c.old_data);
    EXPECT_EQ(exported(), stored);
  }

  const ApiAnswer next = call(c.next, Protocol::Http2);
  EXPECT_EQ(next.status, 200u) << next.body;
  EXPECT_EQ(next.body, c.next_answer);
  EXPECT_EQ(call(c.read).body, c.next_answer);
}

const std::string kStpOff = stp_config("Disable", 32768, 4);
const std::string kStpOn = stp_config("Enable", 32768, 4);

INSTANTIATE_TEST_SUITE_P(
    Datastore, ApplyFailure,
    ::testing::Values(
        ApplyFaultCase{"VlanAdded", add_vlan(20, 3), {"GET", "/vlans"}, vlans({{20, 3}}), add_vlan(30, 0),
                       add_vlan(40, 5), vlans({{20, 3}, {40, 5}})},
        ApplyFaultCase{"VlanMoved", add_vlan(20, 3), {"GET", "/vlans"}, vlans({{20, 3}}), add_vlan(30, 3),
                       add_vlan(40, 5), vlans({{20, 3}, {40, 5}})},
        ApplyFaultCase{"VlanRemoved", add_vlan(20, 3), {"GET", "/vlans"}, vlans({{20, 3}}), {"DELETE", "/vlans", "[20]"},
                       add_vlan(40, 5), vlans({{20, 3}, {40, 5}})},
        ApplyFaultCase{"StpConfigured", {"POST", "/stp", kStpOff}, {"GET", "/stp"}, kStpOff,
                       {"POST", "/stp", stp_config("Enable", 4096, 6)}, {"GET", "/stp/activate"}, kStpOn},
        ApplyFaultCase{"StpActivated", {"POST", "/stp", kStpOff}, {"GET", "/stp"}, kStpOff, {"GET", "/stp/activate"},
                       {"POST", "/stp", stp_config("Disable", 32768, 6)}, stp_config("Disable", 32768, 6)},
        ApplyFaultCase{"StpDeactivated", {"POST", "/stp", kStpOn}, {"GET", "/stp"}, kStpOn, {"GET", "/stp/deactivate"},
                       {"POST", "/stp", stp_config("Enable", 4096, 4)}, stp_config("Enable", 4096, 4)}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::test
