// Admission to a backend's lane: a caller without a valid token, or without the route's right, is
// answered without taking a place in the lane's queue; a request whose client has gone leaves its place
// to those still waiting.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api_harness.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/held_tls_connection.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Far longer than any answer takes.
constexpr auto kAnswerBound = 20s;

// Port 0 down (it is up on the seeded chip), the others left as they are: its first write is the one
// the chip holds.
std::string port_0_down() {
  return fmt::format(
      R"([{{"link_status":"Up","media_type":"Copper","speed":"Down","mtu_fe":null,"mtu_ge":null,"flow_control":"NonExisted"}},{}])",
      fmt::join(std::vector<std::string_view>(27, R"({"link_status":"Up","media_type":"Copper","speed":"NonExisted",)"
                                                  R"("mtu_fe":null,"mtu_ge":null,"flow_control":"NonExisted"})"),
                ","));
}

// A flood of ports changes by callers who may not make them.
struct Flood {
  std::string name;
  std::function<std::string(const ApiDaemon&)> authorization;
};

const std::vector<Flood> kFloods{
    {"BadToken", [](const ApiDaemon& api) { return api.token("admin") + "x"; }},
    {"WithoutTheRight", [](const ApiDaemon& api) { return api.token("viewer"); }},
};

void PrintTo(const Flood& flood, std::ostream* out) { *out << flood.name; }

class RefusedFlood : public ::testing::TestWithParam<Flood> {};

// With the ports lane's one thread held by a change inside the chip, more refused changes than its
// queue holds are answered at once, and an administrator's change still finds its place in the queue.
TEST_P(RefusedFlood, TakesNoPlaceInAFeaturesChangeQueue) {
  const auto api = ApiDaemon::start({{"admin", true, {"Ports"}, {"Ports"}}, {"viewer", false, {"Ports"}, {}}});
  ASSERT_NE(api, nullptr);
  const auto change = [&api] {
    return std::async(std::launch::async,
                      [&api] { return api->call(Protocol::Http1, "admin", ApiRequest{"POST", "/ports", port_0_down()}); });
  };
  ASSERT_EQ(api->chip().control("hold set rtrpc_port_adminEnable_set"), "ok\n");
  // Whatever fails below, the held change and those behind it end (before their futures are waited for).
  const std::unique_ptr<const ApiDaemon, std::function<void(const ApiDaemon*)>> release_at_end(
      api.get(), [](const ApiDaemon* daemon) { static_cast<void>(daemon->chip().control("release")); });
  auto held = change();
  for (int tries = 0; tries < 600 && api->chip().control("held") != "1\n"; ++tries) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(api->chip().control("held"), "1\n") << "the administrator's change never reached the chip";

  const auto body = api->dir().write("ports.json", port_0_down());
  const RunResult flood = run("/usr/bin/h2load",
                              {.args = {"-n", "256", "-c", "8", "-m", "32", "-d", body.string(), "-H",
                                        "content-type: application/json", "-H",
                                        "authorization: " + GetParam().authorization(*api), api->daemon().url("/api/v1/ports")}},
                              kAnswerBound);
  EXPECT_THAT(flood.out, HasSubstr("status codes: 0 2xx, 0 3xx, 256 4xx, 0 5xx"))
      << "the refused changes waited in the ports lane: " << flood.out;

  auto queued = change();
  EXPECT_EQ(api->chip().control("release"), "ok\n");
  EXPECT_EQ(held.get().status, 200U);
  const ApiAnswer answered = queued.get();
  EXPECT_EQ(answered.status, 200U) << answered.body;
}

INSTANTIATE_TEST_SUITE_P(Admission, RefusedFlood, ::testing::ValuesIn(kFloods),
                         [](const auto& info) { return info.param.name; });

// What takes a waiting change's caller its right to make it: the administrator deleting the caller, or
// the token key replaced.
struct LostRight {
  std::string name;
  std::function<void(const ApiDaemon&)> take;
};

// One port's speed "Down", the others left as they are.
std::string port_down(std::size_t down) {
  std::vector<std::string> ports(28, R"({"link_status":"Up","media_type":"Copper","speed":"NonExisted","mtu_fe":null,)"
                                     R"("mtu_ge":null,"flow_control":"NonExisted"})");
  ports[down] = R"({"link_status":"Up","media_type":"Copper","speed":"Down","mtu_fe":null,"mtu_ge":null,)"
                R"("flow_control":"NonExisted"})";
  return fmt::format("[{}]", fmt::join(ports, ","));
}

const std::vector<LostRight> kLostRights{
    {"CallerDeleted",
     [](const ApiDaemon& api) {
       const auto removed = api.call(Protocol::Http1, "admin", ApiRequest{"DELETE", "/users", R"(["harness-porter"])"});
       EXPECT_EQ(removed.status, 200U) << removed.body;
     }},
    {"TokenKeyReplaced",
     [](const ApiDaemon& api) {
       const auto replacement = api.dir().write("token.key.new", std::string(32, 'k'));
       std::filesystem::rename(replacement, api.dir().root() / "token.key");
     }},
};

void PrintTo(const LostRight& lost, std::ostream* out) { *out << lost.name; }

class QueuedChange : public ::testing::TestWithParam<LostRight> {};

// A change admitted while its caller held the right, and waiting behind a change held inside the chip,
// is checked again as its lane takes it: a caller who lost the right meanwhile gets the answer a new
// request gets, and the ports keep what they held.
TEST_P(QueuedChange, OfACallerWhoLostTheRightChangesNothing) {
  auto env = kRequestTraceEnv;
  env.emplace_back("QUARSHELD", std::nullopt);  // the key file, which can be replaced
  const auto api = ApiDaemon::start({{"admin", true, {"Ports"}, {"Ports"}}, {"porter", false, {"Ports"}, {"Ports"}}}, env);
  ASSERT_NE(api, nullptr);
  const auto before = api->call(Protocol::Http1, "admin", ApiRequest{"GET", "/ports"});
  ASSERT_EQ(before.status, 200U);
  ASSERT_EQ(api->chip().control("hold set rtrpc_port_adminEnable_set"), "ok\n");
  const std::unique_ptr<const ApiDaemon, std::function<void(const ApiDaemon*)>> release_at_end(
      api.get(), [](const ApiDaemon* daemon) { static_cast<void>(daemon->chip().control("release")); });
  auto held = std::async(std::launch::async,
                         [&api] { return api->call(Protocol::Http1, "admin", ApiRequest{"POST", "/ports", port_down(0)}); });
  ASSERT_TRUE(eventually([&] { return api->chip().control("held") == "1\n"; })) << "the change never reached the chip";
  auto queued = std::async(std::launch::async,
                           [&api] { return api->call(Protocol::Http1, "porter", ApiRequest{"POST", "/ports", port_down(1)}); });
  ASSERT_TRUE(eventually([&] { return requests_begun(api->daemon(), "POST", "/api/v1/ports") == 2; }))
      << "the queued change never reached the daemon";

  GetParam().take(*api);
  const auto refused = api->call(Protocol::Http1, "porter", ApiRequest{"POST", "/ports", port_down(1)});
  EXPECT_EQ(refused.status, 401U) << refused.body;

  EXPECT_EQ(api->chip().control("release"), "ok\n");
  const ApiAnswer changed = held.get();
  EXPECT_EQ(changed.status, 200U) << changed.body;
  const ApiAnswer answered = queued.get();
  EXPECT_EQ(answered.status, refused.status) << answered.body;
  EXPECT_EQ(answered.body, refused.body);
  // A new login: the key may have changed.
  const auto login = api->call_without_token(
      Protocol::Http1, {ApiRequest{"POST", "/auth/login", fmt::format(R"({{"name":"admin","password":"{}"}})", kApiPassword)}});
  ASSERT_EQ(login.front().status, 200U) << login.front().body;
  const auto token = login.front().body.substr(1, login.front().body.size() - 2);
  const auto after = api->call_with_token(Protocol::Http1, token, {ApiRequest{"GET", "/ports"}});
  ASSERT_EQ(after.front().status, 200U);
  EXPECT_EQ(after.front().body, changed.body) << "the queued change reached the ports";
}

INSTANTIATE_TEST_SUITE_P(Admission, QueuedChange, ::testing::ValuesIn(kLostRights),
                         [](const auto& info) { return info.param.name; });

// Requests whose head decides that they are refused: without a token, with a forged one, to a path that
// no route serves (the static files' fallback refuses a POST), or announcing a body over the limit.
struct HeadRefusal {
  std::string name;
  std::string path;
  std::function<std::string(const ApiDaemon&)> authorization;  // empty: none
  std::size_t body_length;
  unsigned status;
};

const std::vector<HeadRefusal> kHeadRefusals{
    {"NoToken", "/api/v1/ports", [](const ApiDaemon&) { return std::string(); }, 1'000'000, 401},
    {"BadToken", "/api/v1/ports", [](const ApiDaemon& api) { return api.token("admin") + "x"; }, 1'000'000, 401},
    {"NoSuchRoute", "/api/v1/no-such-route", [](const ApiDaemon& api) { return api.token("admin"); }, 1'000'000, 405},
    {"BodyOverTheLimit", "/api/v1/ports", [](const ApiDaemon& api) { return api.token("admin"); }, 2'097'153, 413},
};

void PrintTo(const HeadRefusal& refusal, std::ostream* out) { *out << refusal.name; }

class RefusedByItsHead : public ::testing::TestWithParam<HeadRefusal> {};

// Over HTTP/2 such a request is answered once its head is whole: its body, announced and not sent, is
// not waited for.
TEST_P(RefusedByItsHead, IsAnsweredOverHttp2BeforeItsBodyComes) {
  const auto api = ApiDaemon::start({{"admin", true, {"Ports"}, {"Ports"}}});
  ASSERT_NE(api, nullptr);
  HeldTlsConnection connection(api->daemon().port(), HeldProtocol::Http2);
  ASSERT_TRUE(connection.opened());
  const auto& refusal = GetParam();
  ASSERT_TRUE(connection.send(connection.post_head(refusal.path, refusal.body_length, refusal.authorization(*api))));
  EXPECT_EQ(connection.ended_within(kAnswerBound), refusal.status);
}

INSTANTIATE_TEST_SUITE_P(Admission, RefusedByItsHead, ::testing::ValuesIn(kHeadRefusals),
                         [](const auto& info) { return info.param.name; });

// What the client sends of a body after its early answer is read and dropped, its stream's window given
// back as it comes, so that a client that sends its whole request before it reads (curl does) is not
// cut off, and the connection goes on. Beyond the largest body it is told to stop (RST_STREAM), and the
// connection still goes on.
TEST(EarlyAnswer, TheRestOfItsBodyIsDroppedUpToTheLargestBody) {
  const auto api = ApiDaemon::start({{"admin", true, {"Ports"}, {"Ports"}}});
  ASSERT_NE(api, nullptr);
  struct Case {
    std::size_t sent;  // more than a stream's window either way
    bool reset;
  };
  for (const auto& [sent, reset] : {Case{100'000, false}, Case{2'097'152 + 65'536, true}}) {
    SCOPED_TRACE(sent);
    HeldTlsConnection connection(api->daemon().port(), HeldProtocol::Http2);
    ASSERT_TRUE(connection.opened());
    ASSERT_TRUE(connection.send(connection.post_head("/api/v1/ports", sent)));
    ASSERT_EQ(connection.ended_within(kAnswerBound), 401U);
    ASSERT_TRUE(connection.send(connection.body_part(std::string(sent, ' '), true)));
    ASSERT_TRUE(connection.send(connection.post_head("/api/v1/ports", 10)));
    EXPECT_EQ(connection.ended_within(kAnswerBound), 401U);
    EXPECT_EQ(connection.reset_streams(), reset ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{});
  }
}

// Readers of the datastore sent with a client that goes once they wait: as one client on a connection
// each (HTTP/1.1) or as streams of a few connections (HTTP/2).
struct GoneReaders {
  std::string name;
  std::vector<std::string> h2load_args;
};

const std::vector<GoneReaders> kGoneReaders{
    {"Http1", {"--h1", "-c", "80"}},
    {"Http2", {"-c", "3", "-m", "32"}},
};

void PrintTo(const GoneReaders& readers, std::ostream* out) { *out << readers.name; }

class ReadersWhoseClientsHaveGone : public ::testing::TestWithParam<GoneReaders> {
 protected:
  // Whatever fails, the held change ends before its future is waited for: declared after it.
  struct ReleaseAtEnd {
    const ReadersWhoseClientsHaveGone& test;
    ~ReleaseAtEnd() { test.release(); }
  };
  [[nodiscard]] std::filesystem::path hold_file() const { return hold_dir_ / "hold-apply"; }
  void release() const { std::filesystem::remove(hold_file()); }

  ScratchDir hold_dir_;
};

// With the datastore held and its lane filled by readers whose clients then went, live readers wait
// for their turn instead of being refused.
TEST_P(ReadersWhoseClientsHaveGone, LeaveTheirPlacesInTheDatastoresQueue) {
  const std::vector<std::string> features{"STP", "VLANs"};
  auto env = kRequestTraceEnv;
  env.emplace_back("SYSREPO_STANDIN_HOLD_APPLY", hold_file().string());
  const auto api = ApiDaemon::start({{"operator", false, features, features}}, env);
  ASSERT_NE(api, nullptr);
  const auto read = [&api](std::string_view path) {
    return curl({"--http1.1", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", std::to_string(kAnswerBound.count()),
                 "-H", "authorization: " + api->token("operator"), api->daemon().url(fmt::format("/api/v1{}", path))},
                kAnswerBound + 10s)
        .out;
  };
  const auto stp = api->call(Protocol::Http1, "operator", ApiRequest{"GET", "/stp"});
  ASSERT_EQ(stp.status, 200U);

  hold_dir_.write("hold-apply", "");
  auto change = std::async(std::launch::async, [&api, &stp] {
    return api->call(Protocol::Http1, "operator", ApiRequest{"POST", "/stp", stp.body});
  });
  const ReleaseAtEnd release_at_end{*this};
  // The stand-in's marker beside the hold file: the change's apply has reached the hold.
  ASSERT_TRUE(eventually([this] { return std::filesystem::exists(hold_dir_ / "hold-apply.held"); }))
      << "the change never reached the apply";

  constexpr std::size_t kGone = 80;
  const std::size_t begun_before_gone = requests_begun(api->daemon(), "GET", "/api/v1/stp");
  auto args = GetParam().h2load_args;
  args.insert(args.end(), {"-n", std::to_string(kGone), "-H", "authorization: " + api->token("operator"),
                           api->daemon().url("/api/v1/stp")});
  Process gone = Process::start("/usr/bin/h2load", {.args = args});
  // Every one of them reached the daemon before the lane is probed: a probe sent earlier would take a
  // place in the queue and wait there for its whole bound, however loaded the machine.
  ASSERT_TRUE(eventually([&] { return requests_begun(api->daemon(), "GET", "/api/v1/stp") >= begun_before_gone + kGone; }))
      << "the gone readers never reached the daemon";
  ASSERT_EQ(read("/vlans"), "503") << "the gone readers never filled the datastore's lane";
  gone.signal(SIGKILL);
  ASSERT_TRUE(gone.wait_for(10s).has_value());

  const std::size_t readers_before = requests_begun(api->daemon(), "GET", "/api/v1/stp");
  std::vector<std::future<std::string>> live;
  for (int n = 0; n < 5; ++n) live.push_back(std::async(std::launch::async, [&read] { return read("/stp"); }));
  ASSERT_TRUE(eventually([&] { return requests_begun(api->daemon(), "GET", "/api/v1/stp") >= readers_before + 5; }))
      << "the live readers never reached the daemon";
  release();
  EXPECT_EQ(change.get().status, 200U);
  for (auto& reader : live) EXPECT_EQ(reader.get(), "200") << "a live reader was refused";
}

INSTANTIATE_TEST_SUITE_P(Admission, ReadersWhoseClientsHaveGone, ::testing::ValuesIn(kGoneReaders),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::test
