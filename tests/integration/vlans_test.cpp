// VLAN changes over HTTPS on the real daemon and datastore: concurrent changes are all kept, and a
// change the datastore refuses leaves nothing behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <numeric>
#include <thread>

#include "api_harness.hpp"

namespace ostrel::test {
namespace {

// 28 port entries: `port` untagged, the others "No".
std::string untagged_on(int port) {
  // Ports count from zero, so port 3 changes the fourth entry. The index is not bounds-checked, so
  // `port` must stay within 0 to 27.
  std::vector<std::string> names(28, "\"No\"");
  names[static_cast<std::size_t>(port)] = "\"Untagged\"";
  return fmt::format("[{}]", fmt::join(names, ","));
}

ApiRequest add_untagged(int vlan, int port) {
  return {"POST", "/vlans", fmt::format(R"([{{"id":{},"ports":{}}}])", vlan, untagged_on(port))};
}

// The tests compare whole bodies as strings, so the pairs must come in the order the daemon lists
// them, and the spacing must match too.
std::string vlans_answer(const std::vector<std::pair<int, int>>& vlan_ports) {
  std::vector<std::string> vlans;
  for (const auto& [vlan, port] : vlan_ports)
    vlans.push_back(fmt::format(R"({{"id":{},"ports":{}}})", vlan, untagged_on(port)));
  return fmt::format(R"({{"vlans":[{}]}})", fmt::join(vlans, ","));
}

class VlansOverHttps : public ::testing::Test {
 protected:
  // release() hands the daemon to a raw static pointer shared by the whole suite, and
  // TearDownTestSuite deletes it.
  static void SetUpTestSuite() { api_ = ApiDaemon::start({{"operator", false, {"VLANs"}, {"VLANs"}}}).release(); }
  static void TearDownTestSuite() {
    delete api_;
    api_ = nullptr;
  }
  void SetUp() override {
    // Stops the test before call() would go through a null pointer.
    ASSERT_NE(api_, nullptr);
    // Each test starts from ports without VLANs.
    std::vector<int> ids(4094);
    // Fills in 1 to 4094, so a single request clears what an earlier test left on the shared
    // daemon.
    std::iota(ids.begin(), ids.end(), 1);
    ASSERT_EQ(
        api_->call(Protocol::Http1, "operator", {"DELETE", "/vlans", fmt::format("[{}]", fmt::join(ids, ","))}).status,
        200u);
  }
  static ApiAnswer call(const ApiRequest& request, Protocol protocol = Protocol::Http1) {
    return api_->call(protocol, "operator", request);
  }

  static inline ApiDaemon* api_ = nullptr;
};

TEST_F(VlansOverHttps, SixteenConcurrentChangesAreAllKept) {
  std::vector<std::thread> clients;
  std::vector<ApiAnswer> answers(16);
  for (int port = 0; port < 16; ++port) {
    // `port` is captured by value because the loop goes on changing it. Each thread writes only
    // its own element of the presized vector, so no lock is needed; even and odd ports take
    // different protocols.
    clients.emplace_back([port, &answers] {
      answers[static_cast<std::size_t>(port)] = call(add_untagged(100 + port, port), kProtocols[port % 2]);
    });
  }
  // The answers may be read only after every client has been joined.
  for (auto& client : clients) client.join();
  for (const auto& answer : answers) EXPECT_EQ(answer.status, 200u) << answer.body;
  std::vector<std::pair<int, int>> expected;
  for (int port = 0; port < 16; ++port) expected.emplace_back(100 + port, port);
  EXPECT_EQ(call({"GET", "/vlans"}).body, vlans_answer(expected));
}

TEST_F(VlansOverHttps, ARefusedChangeLeavesNothingStaged) {
  ASSERT_EQ(call(add_untagged(20, 3)).status, 200u);
  // VLAN 30 is staged on port 0 before the datastore refuses VLAN 0 on port 1.
  const ApiAnswer refused =
      call({"POST", "/vlans",
            fmt::format(R"([{{"id":30,"ports":{}}},{{"id":0,"ports":{}}}])", untagged_on(0), untagged_on(1))});
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body, "Sysrepo error: 2");
  EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
  // The next change applies only its own edit.
  EXPECT_EQ(call(add_untagged(40, 5), Protocol::Http2).body, vlans_answer({{20, 3}, {40, 5}}));
}

TEST_F(VlansOverHttps, RemovalTakesThePortsOffAndIgnoresIdsOutsideTwoTo4095) {
  ASSERT_EQ(call(add_untagged(20, 3)).status, 200u);
  ASSERT_EQ(call(add_untagged(30, 4)).status, 200u);
  // The repeated 20 is harmless, and the ignored ids do not fail the request: VLAN 20 goes and
  // VLAN 30 stays.
  EXPECT_EQ(call({"DELETE", "/vlans", "[0, 1, 4096, 20, 20]"}).body, vlans_answer({{30, 4}}));
  EXPECT_EQ(call({"DELETE", "/vlans", "[]"}).body, vlans_answer({{30, 4}}));
}

}  // namespace
}  // namespace ostrel::test
