#include "http/router_core.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "http/blocking_pool.hpp"
#include "http/head_response.hpp"
#include "http/io_threads.hpp"
#include "logging.hpp"

namespace ostrel::http {
namespace {

[[noreturn]] void misuse(std::string_view problem, std::string_view path) {
  std::fprintf(stderr, "route table: %.*s: %.*s\n", static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(path.size()), path.data());
  std::abort();
}

// The largest body a refused request's handler reads on the io thread: some hundred microseconds.
constexpr std::size_t kInlineBodyBound = 64 * 1024;

// Held in place up to this many: splitting a request's path then allocates nothing.
using Segments = boost::container::small_vector<std::string_view, 8>;

// The segments after the leading "/"; "/" alone is one empty segment, and a path that does not begin
// with "/" has none (so it matches no route).
Segments split_segments(std::string_view path) {
  Segments segments;
  if (path.empty() || path.front() != '/') return segments;
  std::size_t start = 1;
  while (true) {
    const auto slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

struct Segment {
  std::string text;  // the literal, or the capture's name
  bool capture = false;
};

std::vector<Segment> compile_pattern(std::string_view pattern) {
  std::vector<Segment> compiled;
  for (const auto segment : split_segments(pattern)) {
    const bool capture = segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
    compiled.push_back({std::string(capture ? segment.substr(1, segment.size() - 2) : segment), capture});
  }
  return compiled;
}

struct CompiledMethod {
  std::string method;
  Handler handler;
  Placement placement;
};

struct CompiledRoute {
  std::vector<Segment> segments;
  bool has_captures = false;
  std::vector<Middleware> layers;  // outermost first
  bool quick_layers = true;
  std::vector<CompiledMethod> methods;
  std::string allow;

  [[nodiscard]] const CompiledMethod* method_for(std::string_view method) const {
    for (const auto& entry : methods) {
      if (entry.method == method) return &entry;
    }
    return nullptr;
  }
  [[nodiscard]] const Handler* handler_for(std::string_view method) const {
    const auto* entry = method_for(method);
    return entry == nullptr ? nullptr : &entry->handler;
  }
  // What answers the method: its own entry, GET's for HEAD, or none (a 405).
  [[nodiscard]] const CompiledMethod* answering(std::string_view method) const {
    const auto* entry = method_for(method);
    if (entry == nullptr && method == "HEAD") entry = method_for("GET");
    return entry;
  }
  // Whether all that answers the method is quick: its layers and its handler, or the 405 of a method
  // the path lacks.
  [[nodiscard]] bool quick_for(std::string_view method) const {
    if (!quick_layers) return false;
    const auto* entry = answering(method);
    return entry == nullptr || entry->placement.cost == Cost::Quick;
  }
  // The lane of the method; the first for a 405.
  [[nodiscard]] std::size_t lane_for(std::string_view method) const {
    const auto* entry = answering(method);
    return entry == nullptr ? 0 : entry->placement.lane.index;
  }
};

bool matches(const CompiledRoute& route, const Segments& segments) {
  if (route.segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& expected = route.segments[i];
    if (expected.capture ? segments[i].empty() : expected.text != segments[i]) return false;
  }
  return true;
}

// Where two patterns match the same path, a literal segment wins over a capture at the first place
// where they differ.
bool more_specific(const CompiledRoute& candidate, const CompiledRoute& best) {
  for (std::size_t i = 0; i < candidate.segments.size(); ++i) {
    if (candidate.segments[i].capture != best.segments[i].capture) return !candidate.segments[i].capture;
  }
  return false;
}

// GET answers HEAD too, so HEAD follows GET unless the path has a HEAD route of its own.
std::string allow_header(const std::vector<CompiledMethod>& methods) {
  const bool explicit_head =
      std::any_of(methods.begin(), methods.end(), [](const CompiledMethod& m) { return m.method == "HEAD"; });
  std::string allow;
  for (const auto& entry : methods) {
    if (!allow.empty()) allow += ',';
    allow += entry.method;
    if (entry.method == "GET" && !explicit_head) allow += ",HEAD";
  }
  return allow;
}

PathParams captures_of(const CompiledRoute& route, const Segments& segments) {
  PathParams captured;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (route.segments[i].capture) captured.params.push_back({route.segments[i].text, std::string(segments[i])});
  }
  return captured;
}

// Whether the layers of a route have run for a request (and let it pass) before its handler's turn.
enum class Layers : std::uint8_t { ToRun, Passed };

// The answer of the first layer that refuses the request, if any.
std::optional<Response> refusal_of_layers(const CompiledRoute& route, Request& request) {
  for (const auto& middleware : route.layers) {
    if (auto refusal = middleware(request)) return refusal;
  }
  return std::nullopt;
}

Response method_not_allowed(const CompiledRoute& route) {
  auto refusal = Response::empty(405);
  refusal.headers.add("allow", route.allow);
  return refusal;
}

Response answer(const CompiledRoute& route, Request& request, Layers layers) {
  if (layers == Layers::ToRun) {
    if (auto refusal = refusal_of_layers(route, request)) return std::move(*refusal);
  }
  if (const auto* handler = route.handler_for(request.method)) return (*handler)(request);
  if (request.method == "HEAD") {
    if (const auto* get = route.handler_for("GET")) return into_head_response((*get)(request));
  }
  return method_not_allowed(route);
}

// A handler that throws (out of memory, say) is answered 500, as on a worker.
Response answer_or_500(const CompiledRoute& route, Request& request, Layers layers) {
  try {
    return answer(route, request, layers);
  } catch (...) {
    return Response::empty(500);
  }
}

// Runs a route on the io thread.
Response answer_inline(const CompiledRoute& route, Request& request, Layers layers) {
  const HeldIoThread held;
  return answer_or_500(route, request, layers);
}

// Where a request goes once its route's quick layers have run: refused by them, to its lane, answered
// where it is as its handler is quick for it now, or answered by its handler apart from the lane (not
// admitted).
struct Admitted {};
struct QuickForNow {};
struct NotAdmitted {};
using Verdict = std::variant<Response, Admitted, QuickForNow, NotAdmitted>;

// The refusal of the route's quick layers, if any, run where the request is.
std::optional<Response> refusal_of_quick_layers(const CompiledRoute& route, Request& request) {
  const HeldIoThread held;
  try {
    return refusal_of_layers(route, request);
  } catch (...) {
    return Response::empty(500);
  }
}

Verdict admit(const CompiledRoute& route, Request& request) {
  if (auto refusal = refusal_of_quick_layers(route, request)) return std::move(*refusal);
  const HeldIoThread held;
  try {
    const auto* entry = route.answering(request.method);
    if (entry == nullptr) return Admitted{};
    if (entry->placement.admits != nullptr && !entry->placement.admits(request)) return NotAdmitted{};
    if (entry->placement.quick_now != nullptr && on_io_thread() && entry->placement.quick_now(request)) {
      return QuickForNow{};
    }
    return Admitted{};
  } catch (...) {
    return Response::empty(500);
  }
}

class RouterService final : public Service {
 public:
  RouterService(std::vector<CompiledRoute> routes, ServicePtr fallback, std::vector<std::shared_ptr<BlockingPool>> lanes)
      : routes_(std::move(routes)), fallback_(std::move(fallback)), lanes_(std::move(lanes)) {}

  void call(Request request, Responder respond) const override {
    const CompiledRoute* route = route_of(request);
    if (route == nullptr) {
      if (fallback_) {
        fallback_->call(std::move(request), std::move(respond));
      } else {
        respond(Response::empty(404));
      }
      return;
    }
    if (lanes_.empty()) {
      respond(answer(*route, request, Layers::ToRun));
      return;
    }
    if (route->quick_for(request.method) && on_io_thread()) {
      respond(answer_inline(*route, request, Layers::ToRun));
      return;
    }
    const auto lane = route->lane_for(request.method);
    if (!route->quick_layers) {
      run_on_lane(lane, *route, std::move(request), std::move(respond), Layers::ToRun);
      return;
    }
    auto admission = admit(*route, request);
    if (auto* refusal = std::get_if<Response>(&admission)) {
      respond(std::move(*refusal));
      return;
    }
    if (std::holds_alternative<Admitted>(admission)) {
      run_on_lane(lane, *route, std::move(request), std::move(respond), Layers::Passed);
      return;
    }
    if (std::holds_alternative<QuickForNow>(admission)) {
      respond(answer_inline(*route, request, Layers::Passed));
      return;
    }
    // Only refused: a small body is read here, a large one on the first lane.
    if (request.body.size() <= kInlineBodyBound) {
      respond(answer_inline(*route, request, Layers::Passed));
      return;
    }
    run_on_lane(0, *route, std::move(request), std::move(respond), Layers::Passed);
  }

  // Decided by the head: no route (the fallback's say), a quick layer's refusal, a method the path
  // lacks. Not a caller without the route's right: its body is refused before the right is looked at.
  std::optional<Response> refusal_by_head(Request& request) const override {
    const CompiledRoute* route = route_of(request);
    if (route == nullptr) {
      if (fallback_) return fallback_->refusal_by_head(request);
      return Response::empty(404);
    }
    if (!route->quick_layers) return std::nullopt;
    if (auto refusal = refusal_of_quick_layers(*route, request)) return refusal;
    if (route->answering(request.method) == nullptr) return method_not_allowed(*route);
    return std::nullopt;
  }

 private:
  // The route the request's path matches, with its captures added to the request; none when no route
  // does.
  const CompiledRoute* route_of(Request& request) const {
    const auto segments = split_segments(request.path);
    const CompiledRoute* route = match(segments);
    if (route != nullptr && route->has_captures) request.extensions.insert(captures_of(*route, segments));
    return route;
  }

  void run_on_lane(std::size_t lane, const CompiledRoute& route, Request request, Responder respond, Layers layers) const {
    auto client = request.client;
    lanes_[lane]->post(
        [route = &route, request = std::move(request), respond = std::move(respond), layers,
         span = logging::Span::current()](bool admitted) mutable {
          if (!admitted || (request.client && request.client->gone())) {
            respond(Response::empty(503));
            return;
          }
          const auto entered = span.enter();
          // Admitted is not yet allowed: the caller's token, and the rights the handler looks at, are
          // checked again as they are now (the key and the users as last read, both quick), so that a
          // caller who lost them while the request waited gets the answer a new request would get.
          if (layers == Layers::Passed) {
            request.received = std::chrono::steady_clock::now();
            layers = Layers::ToRun;
          }
          auto response = answer_or_500(*route, request, layers);
          // What the request held (a turn at the device, say) ends before its answer goes: the client's
          // next request must find it free.
          request = Request{};
          respond(std::move(response));
        },
        std::move(client));
  }

  [[nodiscard]] const CompiledRoute* match(const Segments& segments) const {
    const CompiledRoute* best = nullptr;
    for (const auto& route : routes_) {
      if (matches(route, segments) && (best == nullptr || more_specific(route, *best))) best = &route;
    }
    return best;
  }

  const std::vector<CompiledRoute> routes_;
  const ServicePtr fallback_;
  const std::vector<std::shared_ptr<BlockingPool>> lanes_;
};

}  // namespace

const std::string* PathParams::find(std::string_view name) const {
  for (const auto& param : params) {
    if (param.name == name) return &param.value;
  }
  return nullptr;
}

Router::PathRoute& Router::path_route(std::string pattern) {
  if (pattern.empty() || pattern.front() != '/') misuse("path must begin with \"/\"", pattern);
  for (auto& existing : paths_) {
    if (existing.pattern == pattern) return existing;
  }
  return paths_.emplace_back(PathRoute{.pattern = std::move(pattern), .methods = {}, .layers = {}, .quick_layers = true});
}

void Router::add_path(PathRoute route) {
  for (const auto& existing : paths_) {
    if (existing.pattern == route.pattern) misuse("path registered twice", route.pattern);
  }
  paths_.push_back(std::move(route));
}

Router& Router::route(std::string_view path, std::string_view method, Handler handler, Placement placement) {
  auto& target = path_route(std::string(path));
  for (const auto& existing : target.methods) {
    if (existing.method == method) misuse("method registered twice", path);
  }
  target.methods.push_back({std::string(method), std::move(handler), placement});
  return *this;
}

Router& Router::get(std::string_view path, Handler handler, Placement placement) {
  return route(path, "GET", std::move(handler), placement);
}
Router& Router::post(std::string_view path, Handler handler, Placement placement) {
  return route(path, "POST", std::move(handler), placement);
}
Router& Router::del(std::string_view path, Handler handler, Placement placement) {
  return route(path, "DELETE", std::move(handler), placement);
}

Router& Router::nest(std::string_view prefix, Router other) {
  if (prefix.empty() || prefix.front() != '/' || prefix.back() == '/') misuse("prefix must be \"/name\"", prefix);
  for (auto& sub : other.paths_) {
    sub.pattern = sub.pattern == "/" ? std::string(prefix) : std::string(prefix) + sub.pattern;
    add_path(std::move(sub));
  }
  return *this;
}

Router& Router::merge(Router other) {
  for (auto& path : other.paths_) add_path(std::move(path));
  if (!fallback_) fallback_ = std::move(other.fallback_);
  return *this;
}

Router& Router::layer(Middleware middleware, Cost cost) {
  for (auto& path : paths_) {
    path.layers.insert(path.layers.begin(), middleware);
    path.quick_layers = path.quick_layers && cost == Cost::Quick;
  }
  return *this;
}

Router& Router::fallback(ServicePtr service) {
  fallback_ = std::move(service);
  return *this;
}

Router& Router::handlers_on(std::vector<std::shared_ptr<BlockingPool>> lanes) {
  lanes_ = std::move(lanes);
  return *this;
}

Router& Router::handlers_on(std::shared_ptr<BlockingPool> pool) {
  return handlers_on(std::vector{std::move(pool)});
}

std::vector<Router::RouteName> Router::routes() const {
  std::vector<RouteName> names;
  for (const auto& path : paths_) {
    for (const auto& method : path.methods) names.push_back({method.method, path.pattern, method.placement});
  }
  return names;
}

ServicePtr Router::into_service() && {
  std::vector<CompiledRoute> routes;
  routes.reserve(paths_.size());
  for (auto& path : paths_) {
    auto segments = compile_pattern(path.pattern);
    const bool has_captures = std::any_of(segments.begin(), segments.end(), [](const Segment& s) { return s.capture; });
    std::vector<CompiledMethod> methods;
    for (auto& method : path.methods) {
      if (!lanes_.empty() && method.placement.lane.index >= lanes_.size()) misuse("no such lane", path.pattern);
      methods.push_back({std::move(method.method), std::move(method.handler), method.placement});
    }
    auto allow = allow_header(methods);
    routes.push_back({std::move(segments), has_captures, std::move(path.layers), path.quick_layers, std::move(methods),
                      std::move(allow)});
  }
  return std::make_shared<const RouterService>(std::move(routes), std::move(fallback_), std::move(lanes_));
}

}  // namespace ostrel::http
