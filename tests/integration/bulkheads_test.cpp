// Backends are bulkheads: while a datastore change is held (the stand-in's hold file) with readers
// waiting behind it, the value lists, the chip's routes and the users file's routes answer on both
// protocols; a full datastore lane answers 503 for the datastore's routes only; and a change whose
// client has gone while it waited is dropped unrun. A chip feature's waiting changes hold up no other
// feature's.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api_harness.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"
#include "support/tcp_sockets.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Far longer than any answer takes; a request stuck behind the held datastore reaches it.
constexpr auto kAnswerBound = 20s;

std::string stp_config(unsigned bridge_priority) {
  const std::string port =
      R"({"state":"Enable","path_cost":20000,"path_cost_auto":false,"priority":128,"admin_edge":"NonEdge",)"
      R"("edge_port":false,"bpdu_guard":"NonActive","point_to_point":"Auto"})";
  return fmt::format(
      R"({{"state":"Enable","version":"STP","bridge_priority":{},"hello_time":2,"forward_delay":15,"max_age":20,)"
      R"("max_hop":20,"transmit_count":6,"ports":[{}]}})",
      bridge_priority, fmt::join(std::vector<std::string>(28, port), ","));
}

// Until the daemon has begun `count` requests of this method and path in all.
bool begun(RunningDaemon& daemon, std::string_view method, std::string_view path, std::size_t count) {
  return eventually([&] { return requests_begun(daemon, method, path) >= count; });
}

class Bulkheads : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> features{"Ports", "Mirroring", "VLANs", "STP"};
    auto env = kRequestTraceEnv;
    env.emplace_back("SYSREPO_STANDIN_HOLD_APPLY", hold_file().string());
    api_ = ApiDaemon::start({{"operator", false, features, features}, {"admin", true, {}, {}}}, env);
    ASSERT_NE(api_, nullptr);
    ASSERT_EQ(change_stp(Protocol::Http1, 32768).status, 200U);
  }
  void TearDown() override { release(); }

  [[nodiscard]] std::filesystem::path hold_file() const { return hold_dir_ / "hold-apply"; }
  void hold() const { hold_dir_.write("hold-apply", ""); }
  void release() const { std::filesystem::remove(hold_file()); }

  [[nodiscard]] ApiAnswer change_stp(Protocol protocol, unsigned bridge_priority) const {
    return api_->call(protocol, "operator", ApiRequest{"POST", "/stp", stp_config(bridge_priority)});
  }
  // How many applies have reached the hold (the stand-in's marker beside the hold file).
  [[nodiscard]] std::size_t applies_held() const {
    const auto marker = hold_dir_.path() / "hold-apply.held";
    return std::filesystem::exists(marker) ? std::filesystem::file_size(marker) / std::string_view("held\n").size() : 0;
  }
  // A change that waits in the held apply, holding the datastore session: readers sent after it wait.
  [[nodiscard]] std::future<ApiAnswer> held_change(unsigned bridge_priority) const {
    const std::size_t before = applies_held();
    auto change =
        std::async(std::launch::async, [this, bridge_priority] { return change_stp(Protocol::Http1, bridge_priority); });
    EXPECT_TRUE(eventually([&] { return applies_held() > before; })) << "the change never reached the apply";
    return change;
  }
  [[nodiscard]] bool begun(std::string_view method, std::string_view path, std::size_t count) const {
    return ostrel::test::begun(api_->daemon(), method, path, count);
  }
  // `count` readers of the datastore over HTTP/2, `streams` to a connection; its output names the
  // status codes.
  [[nodiscard]] Process waiting_readers(int count, int streams) const {
    const int connections = (count + streams - 1) / streams;
    return Process::start("/usr/bin/h2load",
                          {.args = {"-n", std::to_string(count), "-c", std::to_string(connections), "-m",
                                    std::to_string(streams), "-H", "authorization: " + api_->token("operator"),
                                    api_->daemon().url("/api/v1/stp")}});
  }

  // The status of one GET by `user`; 0 when none came within kAnswerBound.
  [[nodiscard]] unsigned status_of(Protocol protocol, std::string_view user, std::string_view path) const {
    const auto result = curl({protocol == Protocol::Http1 ? "--http1.1" : "--http2", "-o", "/dev/null", "-w",
                              "%{http_code}", "--max-time", std::to_string(kAnswerBound.count()), "-H",
                              "authorization: " + api_->token(user), api_->daemon().url(fmt::format("/api/v1{}", path))},
                             kAnswerBound + 10s);
    return result.status == 0 ? static_cast<unsigned>(std::stoul(result.out)) : 0;
  }

  // Until the datastore lane refuses a reader, which it does once its queue is full.
  [[nodiscard]] bool datastore_lane_full() const {
    return eventually([this] { return status_of(Protocol::Http1, "operator", "/vlans") == 503; });
  }

  ScratchDir hold_dir_;
  std::unique_ptr<ApiDaemon> api_;
};

// The routes of the other backends, and answers from memory, each with the status it answers.
struct OtherRoute {
  std::string user;
  std::string path;
};
const std::vector<OtherRoute> kOtherRoutes{
    {"operator", "/ports/speed"},      // a value list
    {"operator", "/stp/version"},      // a value list of a datastore feature
    {"operator", "/mirroring/ports"},  // the chip
    {"operator", "/ports"},            // the chip
    {"admin", "/users"},               // the users file
    {"admin", "/permissions/users"},   // the users file
};

TEST_F(Bulkheads, OtherBackendsAnswerWhileTheDatastoreIsHeld) {
  hold();
  auto change = held_change(4096);
  // More readers than the handlers had threads, before there were lanes.
  Process readers = waiting_readers(40, 20);
  ASSERT_TRUE(begun("GET", "/api/v1/stp", 40)) << "the readers never reached the daemon";

  for (const auto protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    for (const auto& route : kOtherRoutes) EXPECT_EQ(status_of(protocol, route.user, route.path), 200U) << route.path;
  }
  // The datastore was held all along.
  EXPECT_EQ(change.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(readers.running());

  release();
  const auto changed = change.get();
  EXPECT_EQ(changed.status, 200U) << changed.body;
  ASSERT_TRUE(readers.wait_for(60s).has_value());
  EXPECT_THAT(readers.stdout_text(), HasSubstr("status codes: 40 2xx")) << readers.stdout_text();
}

TEST_F(Bulkheads, AFullDatastoreLaneAnswers503ForTheDatastoresRoutesOnly) {
  hold();
  auto change = held_change(4096);
  Process readers = waiting_readers(128, 32);
  // All of them first: a probe queued before them would go once its own time is up, and its place,
  // freed as the queue is found full, would take the next request.
  ASSERT_TRUE(begun("GET", "/api/v1/stp", 128)) << "the readers never reached the daemon";
  ASSERT_TRUE(datastore_lane_full()) << "the datastore's readers never filled a lane";

  for (const auto protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    EXPECT_EQ(status_of(protocol, "operator", "/stp"), 503U);
    EXPECT_EQ(status_of(protocol, "operator", "/vlans"), 503U);
    EXPECT_EQ(status_of(protocol, "operator", "/stp/status"), 503U);
    for (const auto& route : kOtherRoutes) EXPECT_EQ(status_of(protocol, route.user, route.path), 200U) << route.path;
  }

  release();
  EXPECT_EQ(change.get().status, 200U);
  ASSERT_TRUE(readers.wait_for(60s).has_value());
  EXPECT_EQ(status_of(Protocol::Http2, "operator", "/stp"), 200U);
}

// A change queued behind the held one (its lane's threads all taken by readers waiting for the session)
// whose client then goes away is never applied.
TEST_F(Bulkheads, DropsAQueuedChangeWhoseClientHasGone) {
  for (const auto protocol : kProtocols) {
    SCOPED_TRACE(protocol_name(protocol));
    hold();
    auto change = held_change(4096);
    const std::size_t readers_before = requests_begun(api_->daemon(), "GET", "/api/v1/stp");
    Process readers = waiting_readers(8, 8);
    ASSERT_TRUE(begun("GET", "/api/v1/stp", readers_before + 8)) << "the readers never reached the daemon";

    const auto body = api_->dir().write("gone.json", stp_config(8192));
    const std::size_t changes_before = requests_begun(api_->daemon(), "POST", "/api/v1/stp");
    Process gone = Process::start(
        "/usr/bin/curl", {.args = {"-sS", "-k", protocol == Protocol::Http1 ? "--http1.1" : "--http2", "-H",
                                   "authorization: " + api_->token("operator"), "-H", "content-type: application/json",
                                   "--data-binary", "@" + body.string(), api_->daemon().url("/api/v1/stp")}});
    ASSERT_TRUE(begun("POST", "/api/v1/stp", changes_before + 1)) << "the change never reached the daemon";
    gone.signal(SIGKILL);
    ASSERT_TRUE(gone.wait_for(10s).has_value());
    // An HTTP/1.1 request's lane asks its socket, which the kernel closed with the process; an HTTP/2
    // stream's client leaves once the daemon has read the end of the connection and closed it.
    if (protocol == Protocol::Http2) {
      ASSERT_TRUE(eventually([&] { return !awaits_its_close(api_->daemon().port()); }))
          << "the daemon never closed the gone client's connection";
    }

    release();
    EXPECT_EQ(change.get().status, 200U);
    ASSERT_TRUE(readers.wait_for(60s).has_value());
    const auto stp = api_->call(protocol, "operator", ApiRequest{"GET", "/stp"});
    EXPECT_TRUE(stp.body.starts_with(R"({"state":"Enable","version":"STP","bridge_priority":4096,)"))
        << "the gone client's change ran: " << stp.body.substr(0, 60);
    ASSERT_EQ(change_stp(protocol, 32768).status, 200U);
  }
}

// A chip feature's changes take turns and wait for nothing else: with a ports change held inside the
// chip and more ports changes queued behind it, every other feature's changes and the chip's reads answer.
TEST(ChipChangeLanes, WaitingChangesOfOneFeatureHoldUpNoOtherFeature) {
  const std::vector<std::string> features{"Ports", "LACP", "Mirroring", "L2Table"};
  const auto api = ApiDaemon::start({{"operator", false, features, features}}, kRequestTraceEnv);
  ASSERT_NE(api, nullptr);
  const auto call = [&api](ApiRequest request) {
    return std::async(std::launch::async,
                      [&api, request] { return api->call(Protocol::Http1, "operator", request); });
  };
  const auto ports_of = [](std::string_view entry) {
    return fmt::format("[{}]", fmt::join(std::vector<std::string_view>(28, entry), ","));
  };
  // Port 0 down (it is up on the seeded chip), the others left as they are: its first write is the one
  // held.
  const std::string port_0_down = fmt::format(
      R"([{{"link_status":"Up","media_type":"Copper","speed":"Down","mtu_fe":null,"mtu_ge":null,"flow_control":"NonExisted"}},{}])",
      fmt::join(std::vector<std::string_view>(27, R"({"link_status":"Up","media_type":"Copper","speed":"NonExisted",)"
                                                  R"("mtu_fe":null,"mtu_ge":null,"flow_control":"NonExisted"})"),
                ","));
  const std::vector<ApiRequest> others{
      {"GET", "/ports"},
      {"POST", "/mirroring/ports", R"({"id":5,"state":"Enable"})"},
      {"POST", "/lacp", R"({"state":"Disable","port_states":)" + ports_of(R"("No")") + R"(,"load_sharing":[]})"},
      {"POST", "/l2/table/unicast/static/items",
       R"({"unicast_items":[{"port":4,"vlan":20,"mac":[0,27,33,0,0,1]}],"multicast_items":[]})"},
      {"POST", "/l2/table/multicast/items",
       R"({"unicast_items":[],"multicast_items":[{"ports":)" + ports_of(R"("Yes")") +
           R"(,"vlan":5,"mac":[1,0,94,0,0,5]}]})"},
  };

  std::vector<std::future<ApiAnswer>> ports_changes;
  ASSERT_EQ(api->chip().control("hold set rtrpc_port_adminEnable_set"), "ok\n");
  // Whatever fails below, the held change and those behind it end (before their futures are waited for).
  const std::unique_ptr<const ApiDaemon, std::function<void(const ApiDaemon*)>> release_at_end(
      api.get(), [](const ApiDaemon* daemon) { static_cast<void>(daemon->chip().control("release")); });
  for (int n = 0; n < 8; ++n) ports_changes.push_back(call({"POST", "/ports", port_0_down}));
  ASSERT_TRUE(eventually([&] { return api->chip().control("held") == "1\n"; })) << "no ports change reached the chip";
  ASSERT_TRUE(begun(api->daemon(), "POST", "/api/v1/ports", ports_changes.size()))
      << "the other ports changes never reached their lane";

  for (const ApiRequest& other : others) {
    auto answer = call(other);
    ASSERT_EQ(answer.wait_for(kAnswerBound), std::future_status::ready)
        << other.method << " " << other.path << " waited for the held ports change";
    const ApiAnswer answered = answer.get();
    EXPECT_EQ(answered.status, 200U) << other.method << " " << other.path << ": " << answered.body;
  }
  // The ports change was held all along.
  EXPECT_EQ(api->chip().control("held"), "1\n");

  EXPECT_EQ(api->chip().control("release"), "ok\n");
  for (auto& change : ports_changes) EXPECT_EQ(change.get().status, 200U);
}

}  // namespace
}  // namespace ostrel::test
