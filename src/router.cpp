#include "router.hpp"

#include "http/router_core.hpp"
#include "http/static_files.hpp"
#include "paths.hpp"

namespace ostrel::router {

http::ServicePtr create_router() {
  // Feature routers join the API router as their handlers are built.
  http::Router api;

  http::Router outer;
  outer.nest("/api/v1", std::move(api));
  outer.fallback(http::serve_dir(build_absolute_path("templates")));
  return std::move(outer).into_service();
}

}  // namespace ostrel::router
