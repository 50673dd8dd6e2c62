#include "http/router_core.hpp"

#include "http/blocking_pool.hpp"
#include "http/io_threads.hpp"
#include "http/json_body.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "unit/http/fixed_presence.hpp"

namespace ostrel::http {
namespace {

// The lane of the routes whose lane a test does not choose.
constexpr Lane kOnlyLane{0};

// Every route names its placement: a route that blocks cannot land on the first lane by omission.
template <class Routes>
concept TakesARouteWithoutAPlacement = requires(Routes routes, Handler handler) {
  routes.get("/", handler);
  routes.post("/", handler);
  routes.del("/", handler);
  routes.route("/", "PUT", handler);
};
static_assert(!TakesARouteWithoutAPlacement<Router>);
static_assert(!std::is_convertible_v<Cost, Placement>, "a cost alone names no lane");

// Who the authorizing middleware let through.
struct Caller {
  std::string name;
};

Request request_for(std::string method, std::string_view target, bool with_token = false) {
  Request request;
  request.method = std::move(method);
  request.set_target(target, target);
  if (with_token) request.headers.add("authorization", "Bearer alice");
  return request;
}

Response call(const ServicePtr& service, Request request) {
  std::promise<Response> answer;
  auto future = answer.get_future();
  service->call(std::move(request), [&answer](Response response) { answer.set_value(std::move(response)); });
  return future.get();
}

Handler says(std::string text) {
  return [text = std::move(text)](Request&) { return Response::text(200, text); };
}

// Names the caller the middleware attached, so a test sees that the handler ran after it.
Handler says_with_caller(std::string text) {
  return [text = std::move(text)](Request& request) {
    const auto* caller = request.extensions.get<Caller>();
    return Response::text(200, text + (caller == nullptr ? "" : " for " + caller->name));
  };
}

Handler says_param(std::string name) {
  return [name = std::move(name)](Request& request) {
    const auto* params = request.extensions.get<PathParams>();
    const auto* value = params == nullptr ? nullptr : params->find(name);
    return Response::text(200, value == nullptr ? "<none>" : *value);
  };
}

std::optional<Response> require_token(Request& request) {
  if (request.headers.find("authorization") == nullptr) return Response::text(401, "refused");
  request.extensions.insert(Caller{"alice"});
  return std::nullopt;
}

// Answers with the path it was given, so that a test sees the request reached it unchanged.
class EchoFallback final : public Service {
 public:
  void call(Request request, Responder respond) const override { respond(Response::text(299, "fallback " + request.path)); }
};

// The daemon's shape in small: feature routers nested in a protected router behind the middleware,
// a public router merged beside it, all nested at "/api/v1" with a fallback.
ServicePtr api_like_service() {
  Router ports;
  ports.get("/", says_with_caller("ports_info"), kOnlyLane)
      .post("/", says("configure_ports"), kOnlyLane)
      .get("/speed", says("speed_values"), kOnlyLane)
      .get("/{id}/auto/speed", says_param("id"), kOnlyLane);
  Router vlans;
  vlans.get("/", says("vlans_info"), kOnlyLane)
      .post("/", says("configure_vlans"), kOnlyLane)
      .del("/", says("remove_vlans"), kOnlyLane);
  Router stp;
  stp.get("/", says("stp_info"), kOnlyLane).post("/", says("configure_stp"), kOnlyLane);

  Router protected_routes;
  protected_routes.get("/device/reboot", says("reboot"), kOnlyLane)
      .nest("/ports", std::move(ports))
      .nest("/vlans", std::move(vlans))
      .nest("/stp", std::move(stp))
      .layer(require_token);
  Router public_routes;
  public_routes.post("/auth/login", says("login"), kOnlyLane);

  Router api;
  api.merge(std::move(protected_routes)).merge(std::move(public_routes));
  Router outer;
  outer.nest("/api/v1", std::move(api)).fallback(std::make_shared<const EchoFallback>());
  return std::move(outer).into_service();
}

struct DispatchCase {
  std::string method;
  std::string target;
  bool with_token;
  unsigned status;
  std::string body;
  std::string allow;  // empty: no "allow" header
};
void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.method << " " << c.target << (c.with_token ? " with a token" : ""); }

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, AnswersAsTheTableSays) {
  static const auto service = api_like_service();
  const auto& c = GetParam();
  const auto response = call(service, request_for(c.method, c.target, c.with_token));
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.body, c.body);
  const auto* allow = response.headers.find("allow");
  EXPECT_EQ(allow == nullptr ? "" : *allow, c.allow);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, Dispatch,
    ::testing::Values(
        DispatchCase{"GET", "/api/v1/ports", true, 200, "ports_info for alice", ""},
        DispatchCase{"GET", "/api/v1/ports?x=1", true, 200, "ports_info for alice", ""},
        DispatchCase{"GET", "/api/v1/ports", false, 401, "refused", ""},
        DispatchCase{"GET", "/api/v1/ports/speed", true, 200, "speed_values", ""},
        DispatchCase{"GET", "/api/v1/ports/7/auto/speed", true, 200, "7", ""},
        DispatchCase{"GET", "/api/v1/ports/%37/auto/speed", true, 200, "%37", ""},
        DispatchCase{"POST", "/api/v1/auth/login", false, 200, "login", ""},
        DispatchCase{"GET", "/api/v1/auth/login", false, 405, "", "POST"},
        // The middleware answers before the missing method is noticed.
        DispatchCase{"PUT", "/api/v1/vlans", false, 401, "refused", ""},
        DispatchCase{"PUT", "/api/v1/vlans", true, 405, "", "GET,HEAD,POST,DELETE"},
        DispatchCase{"DELETE", "/api/v1/stp", true, 405, "", "GET,HEAD,POST"},
        DispatchCase{"get", "/api/v1/device/reboot", true, 405, "", "GET,HEAD"},
        // Neither a trailing slash, another case, an encoded letter, an empty capture nor a partial
        // path matches; the fallback gets them without the middleware.
        DispatchCase{"GET", "/api/v1/ports/", false, 299, "fallback /api/v1/ports/", ""},
        DispatchCase{"GET", "/api/v1/ports/", true, 299, "fallback /api/v1/ports/", ""},
        DispatchCase{"GET", "/API/v1/ports", true, 299, "fallback /API/v1/ports", ""},
        DispatchCase{"GET", "/api/v1/%70orts", true, 299, "fallback /api/v1/%70orts", ""},
        DispatchCase{"GET", "/api/v1/ports//auto/speed", true, 299, "fallback /api/v1/ports//auto/speed", ""},
        DispatchCase{"GET", "/api/v1", true, 299, "fallback /api/v1", ""},
        DispatchCase{"POST", "/api/v1/nothing", false, 299, "fallback /api/v1/nothing", ""},
        DispatchCase{"GET", "/", false, 299, "fallback /", ""}));

TEST(Router, HeadRunsTheGetHandlerAndKeepsItsHeadersAndLength) {
  std::atomic<int> runs = 0;
  Router router;
  router.get("/stp", [&runs](Request&) {
    ++runs;
    return Response::json(200, R"({"state":"Enable"})");
  }, kOnlyLane);
  const auto service = std::move(router).into_service();

  const auto response = call(service, request_for("HEAD", "/stp"));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.omit_body);
  EXPECT_EQ(response.body, "");
  ASSERT_NE(response.headers.find("content-length"), nullptr);
  EXPECT_EQ(*response.headers.find("content-length"), "18");
  ASSERT_NE(response.headers.find("content-type"), nullptr);
  EXPECT_EQ(*response.headers.find("content-type"), "application/json");
}

TEST(Router, LaterLayersRunFirstAndOnlyOverEarlierRoutes) {
  std::vector<std::string> order;
  const auto recording = [&order](std::string name) {
    return [&order, name = std::move(name)](Request&) -> std::optional<Response> {
      order.push_back(name);
      return std::nullopt;
    };
  };
  Router router;
  router.get("/early", says("early"), kOnlyLane)
      .layer(recording("inner"))
      .layer(recording("outer"))
      .get("/late", says("late"), kOnlyLane);
  const auto service = std::move(router).into_service();

  EXPECT_EQ(call(service, request_for("GET", "/early")).body, "early");
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
  order.clear();
  EXPECT_EQ(call(service, request_for("GET", "/late")).body, "late");
  EXPECT_TRUE(order.empty());
}

TEST(Router, LiteralSegmentsWinOverCapturesWhateverTheOrder) {
  Router router;
  router.get("/items/{id}", says_param("id"), kOnlyLane)
      .get("/items/new", says("new"), kOnlyLane)
      .get("/{a}/{b}", says("pair"), kOnlyLane);
  const auto service = std::move(router).into_service();

  EXPECT_EQ(call(service, request_for("GET", "/items/new")).body, "new");
  EXPECT_EQ(call(service, request_for("GET", "/items/12")).body, "12");
  EXPECT_EQ(call(service, request_for("GET", "/other/12")).body, "pair");
}

TEST(Router, MergeTakesTheOtherFallbackWhenItHasNone) {
  Router other;
  other.get("/b", says("b"), kOnlyLane).fallback(std::make_shared<const EchoFallback>());
  Router router;
  router.get("/a", says("a"), kOnlyLane).merge(std::move(other));
  const auto service = std::move(router).into_service();

  EXPECT_EQ(call(service, request_for("GET", "/a")).body, "a");
  EXPECT_EQ(call(service, request_for("GET", "/b")).body, "b");
  EXPECT_EQ(call(service, request_for("GET", "/c")).status, 299);
}

TEST(Router, WithoutFallbackAnUnmatchedPathIsAnEmpty404) {
  Router router;
  router.get("/a", says("a"), kOnlyLane);
  const auto response = call(std::move(router).into_service(), request_for("GET", "/b"));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "");
}

TEST(Router, PathsWithoutCapturesCarryNoParams) {
  Router router;
  router.get("/plain", [](Request& request) {
    return Response::text(200, request.extensions.get<PathParams>() == nullptr ? "none" : "some");
  }, kOnlyLane);
  EXPECT_EQ(call(std::move(router).into_service(), request_for("GET", "/plain")).body, "none");
}

// On a handler pool, the layers and the handler run on its thread, the fallback on the caller's; a
// request that finds the pool's queue full is answered 503 at once, and one whose handler throws 500.
TEST(Router, RunsHandlersOnItsPoolAndAnswers503WhenItsQueueIsFull) {
  std::promise<void> release;
  auto released = release.get_future().share();
  auto started = std::make_shared<std::promise<void>>();
  const auto caller = std::this_thread::get_id();
  Router router;
  router.get("/where", [caller](Request& request) {
    const bool on_pool = std::this_thread::get_id() != caller;
    return Response::text(200, fmt::format("{} {}", on_pool, request.extensions.get<Caller>() != nullptr));
  }, kOnlyLane);
  router.get("/hold", [released, started, first = std::make_shared<std::atomic_flag>()](Request&) {
    if (!first->test_and_set()) started->set_value();
    released.wait();
    return Response::text(200, "held");
  }, kOnlyLane);
  router.get("/throw", [](Request&) -> Response { throw std::bad_alloc(); }, kOnlyLane);
  router.layer([](Request& request) -> std::optional<Response> {
    request.extensions.insert(Caller{"pool"});
    return std::nullopt;
  });
  router.fallback(std::make_shared<const EchoFallback>());
  router.handlers_on(std::make_shared<BlockingPool>(1, 1));
  const auto service = std::move(router).into_service();

  EXPECT_EQ(call(service, request_for("GET", "/where")).body, "true true");
  EXPECT_EQ(call(service, request_for("GET", "/throw")).status, 500);

  std::vector<std::future<Response>> held;
  const auto hold = [&] {
    auto answer = std::make_shared<std::promise<Response>>();
    held.push_back(answer->get_future());
    service->call(request_for("GET", "/hold"), [answer](Response response) { answer->set_value(std::move(response)); });
  };
  hold();
  started->get_future().wait();
  hold();  // queued
  hold();  // no room
  ASSERT_EQ(held[2].wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(held[2].get().status, 503);
  EXPECT_EQ(call(service, request_for("GET", "/unmatched")).status, 299);
  release.set_value();
  EXPECT_EQ(held[0].get().body, "held");
  EXPECT_EQ(held[1].get().body, "held");
}

struct PlacementCase {
  std::string name;
  Cost handler;
  Cost layer;
  std::string method;
  std::string ran_on;
  QuickNow quick_now = nullptr;
};
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

class RoutePlacement : public ::testing::TestWithParam<PlacementCase> {};

// A route runs on the io thread that took the request only when its handler and layers are all quick;
// otherwise on its lane.
TEST_P(RoutePlacement, RunsQuickRoutesOnTheIoThread) {
  const auto& row = GetParam();
  Router router;
  router.get("/place", [](Request&) {
    auto response = json_answer(std::vector<std::string>{"x"});
    response.headers.add("x-ran-on", on_io_thread() ? "io thread" : "pool");
    return response;
  }, Placement{kOnlyLane, row.handler}.quick_when(row.quick_now));
  router.layer([](Request&) -> std::optional<Response> { return std::nullopt; }, row.layer);
  router.handlers_on(std::make_shared<BlockingPool>(1, 4));
  const auto service = std::move(router).into_service();

  IoThreads io_threads(1);
  auto& io = io_threads.context(0);
  std::promise<Response> answer;
  auto request = request_for(row.method, "/place");
  boost::asio::post(io, [&] {
    service->call(std::move(request), [&](Response response) { answer.set_value(std::move(response)); });
  });
  std::jthread runner([&io_threads] { ASSERT_TRUE(io_threads.run()); });
  const auto response = answer.get_future().get();
  io.stop();
  const auto* ran_on = response.headers.find("x-ran-on");
  ASSERT_NE(ran_on, nullptr);
  EXPECT_EQ(*ran_on, row.ran_on);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RoutePlacement,
    ::testing::Values(PlacementCase{"Quick", Cost::Quick, Cost::Quick, "GET", "io thread"},
                      PlacementCase{"HeadAsItsGet", Cost::Quick, Cost::Quick, "HEAD", "io thread"},
                      PlacementCase{"QuickBehindALayerThatMayBlock", Cost::Quick, Cost::MayBlock, "GET", "pool"},
                      PlacementCase{"MayBlockBehindAQuickLayer", Cost::MayBlock, Cost::Quick, "GET", "pool"},
                      PlacementCase{"QuickForNow", Cost::MayBlock, Cost::Quick, "GET", "io thread",
                                    [](Request&) { return true; }},
                      PlacementCase{"NotQuickForNow", Cost::MayBlock, Cost::Quick, "GET", "pool",
                                    [](Request&) { return false; }},
                      PlacementCase{"QuickForNowBehindALayerThatMayBlock", Cost::MayBlock, Cost::MayBlock, "GET",
                                    "pool", [](Request&) { return true; }}),
    [](const auto& info) { return info.param.name; });

// A request that waits for a held lane.
class HeldLane {
 public:
  explicit HeldLane(const ServicePtr& service, std::string path) : service_(service), path_(std::move(path)) {}

  // Sends a request on the lane; the first one holds its thread until release().
  void send(std::shared_ptr<const ClientPresence> client = nullptr) {
    auto answer = std::make_shared<std::promise<Response>>();
    answers_.push_back(answer->get_future());
    auto request = request_for("GET", path_);
    request.client = std::move(client);
    service_->call(std::move(request), [answer](Response response) { answer->set_value(std::move(response)); });
  }
  [[nodiscard]] std::future<Response>& answer(std::size_t index) { return answers_.at(index); }

 private:
  ServicePtr service_;
  std::string path_;
  std::vector<std::future<Response>> answers_;
};

// Holds the first call until released, and counts the calls.
struct Holder {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> calls = 0;

  Handler handler() {
    return [this](Request&) {
      if (calls.fetch_add(1) == 0) {
        started.set_value();
        released.wait();
      }
      return Response::text(200, "held");
    };
  }
};

// Each lane is a bulkhead: one full lane answers 503 for its own routes and for nothing else.
TEST(Router, AFullLaneAnswers503ForItsRoutesOnly) {
  Holder holder;
  Router router;
  router.get("/slow", holder.handler(), Lane{1})
      .get("/other", says("other"), Lane{2})
      .get("/first", says("first"), kOnlyLane);
  router.handlers_on({std::make_shared<BlockingPool>(1, 1), std::make_shared<BlockingPool>(1, 1),
                      std::make_shared<BlockingPool>(1, 1)});
  const auto service = std::move(router).into_service();

  HeldLane slow(service, "/slow");
  slow.send();
  holder.started.get_future().wait();
  slow.send();  // queued
  slow.send();  // no room
  ASSERT_EQ(slow.answer(2).wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(slow.answer(2).get().status, 503);
  EXPECT_EQ(call(service, request_for("GET", "/other")).body, "other");
  EXPECT_EQ(call(service, request_for("GET", "/first")).body, "first");
  holder.release.set_value();
  EXPECT_EQ(slow.answer(0).get().body, "held");
  EXPECT_EQ(slow.answer(1).get().body, "held");
}

// A queued request whose client has gone is answered 503 without running; one whose client is there,
// or cannot tell, runs.
TEST(Router, DropsAQueuedRequestWhoseClientHasGone) {
  Holder holder;
  Router router;
  router.get("/slow", holder.handler(), kOnlyLane);
  router.handlers_on(std::make_shared<BlockingPool>(1, 4));
  const auto service = std::move(router).into_service();

  HeldLane slow(service, "/slow");
  slow.send();
  holder.started.get_future().wait();
  slow.send(std::make_shared<FixedPresence>(true));
  slow.send(std::make_shared<FixedPresence>(false));
  slow.send();
  holder.release.set_value();
  EXPECT_EQ(slow.answer(1).get().status, 503);
  EXPECT_EQ(slow.answer(2).get().body, "held");
  EXPECT_EQ(slow.answer(3).get().body, "held");
  EXPECT_EQ(slow.answer(0).get().body, "held");
  EXPECT_EQ(holder.calls, 3);
}

TEST(RouterDeathTest, ARouteOnALaneThatIsNotThereIsAProgrammingError) {
  EXPECT_DEATH(
      {
        Router router;
        router.get("/a", says("a"), Lane{1}).handlers_on(std::make_shared<BlockingPool>(1, 1));
        static_cast<void>(std::move(router).into_service());
      },
      "no such lane: /a");
}

TEST(RouterDeathTest, RegisteringAMethodTwiceIsAProgrammingError) {
  EXPECT_DEATH(
      {
        Router router;
        router.get("/a", says("a"), kOnlyLane).get("/a", says("again"), kOnlyLane);
      },
      "method registered twice: /a");
}

// A request admitted to a lane passes its route's quick layers again when the lane takes it: what they
// refuse then (a token that no longer holds, say) is their answer, and the handler does not run.
TEST(Router, AQueuedRequestPassesItsLayersAgainWhenItsLaneTakesIt) {
  Holder holder;
  auto refusing = std::make_shared<std::atomic<bool>>(false);
  Router router;
  router.get("/slow", holder.handler(), kOnlyLane);
  router.layer([refusing](Request&) -> std::optional<Response> {
    if (*refusing) return Response::text(401, "refused now");
    return std::nullopt;
  }, Cost::Quick);
  router.handlers_on(std::make_shared<BlockingPool>(1, 4));
  const auto service = std::move(router).into_service();

  HeldLane slow(service, "/slow");
  slow.send();
  holder.started.get_future().wait();
  slow.send();
  *refusing = true;
  holder.release.set_value();
  EXPECT_EQ(slow.answer(0).get().body, "held");
  const auto queued = slow.answer(1).get();
  EXPECT_EQ(queued.status, 401);
  EXPECT_EQ(queued.body, "refused now");
  EXPECT_EQ(holder.calls, 1);
}

}  // namespace
}  // namespace ostrel::http
