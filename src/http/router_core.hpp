// Method routes on path patterns, with middleware layers and a fallback, built once and compiled into
// the service that dispatches every request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/service.hpp"

namespace ostrel::http {

class BlockingPool;

// Runs on the router's handler pool, or inline on the worker that took the request when it has none.
using Handler = std::function<Response(Request&)>;

// What a handler or layer may cost. A quick one answers from memory or a small local file and waits
// only for locks that are held as briefly (a writer may hold one longer, rarely). A route whose handler
// and layers are all quick runs on the io thread that read the request (either protocol), which spares
// it two thread hand-offs; should it wait after all, a stand-in serves the connections meanwhile. Its
// answer is written there too, so it must stay small (a list that grows with a file is not quick).
// Any other route runs on its lane.
enum class Cost : std::uint8_t { MayBlock, Quick };

// One of the pools a router runs its routes on (handlers_on), by index.
struct Lane {
  std::uint8_t index = 0;
};

// Decides, once a request has passed its route's quick layers, whether it may wait on the route's lane:
// whether its caller holds the route's right, and what else the handler needs at once (a claim that
// must be had before the request waits, attached to the request). A request it does not admit is one
// its handler only refuses, which takes no backend: it is answered where it is (a large body is read on
// the first lane), so that callers who will be refused take no place in a backend's queue.
using Admission = bool (*)(Request&);

// Decides, once a request has been admitted, whether its answer is quick after all, as it is for the
// state of the moment (a list that is short today): then it is answered on the io thread that read it,
// as a quick route's is, sparing the two hand-offs of its lane.
using QuickNow = bool (*)(Request&);

// Where a route runs: its lane, whether it may run on the io thread instead, and which requests may
// wait on its lane (all, without an admission). Every route names its lane: none is assumed, so that a
// route that blocks cannot land on another backend's lane by omission.
struct Placement {
  constexpr Placement(Lane in, Cost quick = Cost::MayBlock) : lane(in), cost(quick) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] constexpr Placement admitting(Admission check) const {
    Placement placed = *this;
    placed.admits = check;
    return placed;
  }
  [[nodiscard]] constexpr Placement quick_when(QuickNow check) const {
    Placement placed = *this;
    placed.quick_now = check;
    return placed;
  }

  Lane lane;
  Cost cost;
  Admission admits = nullptr;
  QuickNow quick_now = nullptr;
};

// Runs before a path's handlers: answers the request itself, or lets it pass (possibly after adding
// extensions to it).
using Middleware = std::function<std::optional<Response>(Request&)>;

// The raw (still percent-encoded) segments that the matched path's "{name}" patterns captured; in the
// request's extensions whenever the path has a capture.
struct PathParams {
  struct Param {
    std::string name;
    std::string value;
  };
  std::vector<Param> params;

  [[nodiscard]] const std::string* find(std::string_view name) const;
};

// A route table under construction. Paths are patterns of literal segments and "{name}" captures of
// one non-empty segment, such as "/ports/{id}/auto/speed". Registering the same method on the same
// path twice, or a path that does not begin with "/", is a programming error and ends the process.
class Router {
 public:
  Router& route(std::string_view path, std::string_view method, Handler handler, Placement placement);
  Router& get(std::string_view path, Handler handler, Placement placement);
  Router& post(std::string_view path, Handler handler, Placement placement);
  Router& del(std::string_view path, Handler handler, Placement placement);

  // Takes over the paths of another router under a prefix ("/ports"); its path "/" becomes the prefix
  // itself. Its layers come along; its fallback does not.
  Router& nest(std::string_view prefix, Router other);
  // Takes over the paths of another router, with their layers, and its fallback if this has none.
  Router& merge(Router other);
  // Puts a middleware in front of every path registered so far, for all its methods (also those the
  // path lacks, so that it answers before a 405). A later layer runs first.
  Router& layer(Middleware middleware, Cost cost = Cost::MayBlock);
  // The service of the requests whose path matches no route; without one they get an empty 404.
  Router& fallback(ServicePtr service);
  // Runs the matched routes (their handler, and their layers unless those are quick) on the pool of
  // their lane, so that handlers that block never hold a worker that serves connections, nor a thread
  // that another lane's routes need. Quick layers, and the route's admission, decide on the worker
  // whether the request waits on the lane at all; the lane's thread runs the layers again as it takes
  // the request (what they found may have changed while it waited). A request that finds its lane's
  // queue full is answered 503; one whose client has gone by the time a thread takes it, or by the time
  // the queue is found full, is answered 503 without running (the answer goes nowhere). The fallback,
  // and quick routes, are still called on the worker. Every lane a route names must be there.
  Router& handlers_on(std::vector<std::shared_ptr<BlockingPool>> lanes);
  // One lane for every route.
  Router& handlers_on(std::shared_ptr<BlockingPool> pool);

  // A registered method on a path pattern ("GET", "/api/v1/ports/{id}/auto/speed"), in registration
  // order, with where it runs.
  struct RouteName {
    std::string method;
    std::string pattern;
    Placement placement;
  };
  [[nodiscard]] std::vector<RouteName> routes() const;

  [[nodiscard]] ServicePtr into_service() &&;

 private:
  struct MethodRoute {
    std::string method;
    Handler handler;
    Placement placement;
  };
  struct PathRoute {
    std::string pattern;
    std::vector<MethodRoute> methods;
    std::vector<Middleware> layers;  // outermost first
    bool quick_layers = true;
  };

  PathRoute& path_route(std::string pattern);
  void add_path(PathRoute route);

  std::vector<PathRoute> paths_;
  ServicePtr fallback_;
  std::vector<std::shared_ptr<BlockingPool>> lanes_;
};

}  // namespace ostrel::http
