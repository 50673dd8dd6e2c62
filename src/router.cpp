/*
 * Assembles the daemon's routes from the routers of the endpoint groups. The protected groups are
 * collected in one router and wrapped in the authorization layer, while the login sits in a router
 * of its own. Both are joined and nested under the API prefix. create_router then adds the static
 * files and the handler lanes and turns the result into a service.
 */
#include "router.hpp"

#include "backend_lanes.hpp"
#include "endpoints/acl_endpoints.hpp"
#include "endpoints/l2_table_endpoints.hpp"
#include "endpoints/lacp_endpoints.hpp"
#include "endpoints/lldp_endpoints.hpp"
#include "endpoints/mirroring_endpoints.hpp"
#include "endpoints/ntp_endpoints.hpp"
#include "endpoints/permission_endpoints.hpp"
#include "endpoints/ports_endpoints.hpp"
#include "endpoints/service_endpoints.hpp"
#include "endpoints/stp_endpoints.hpp"
#include "endpoints/user_endpoints.hpp"
#include "endpoints/vlans_endpoint.hpp"
#include "http/router_core.hpp"
#include "http/static_files.hpp"
#include "files/paths.hpp"

namespace ostrel::router {

http::Router rest_routes() {
  // Every route but the login passes the authorization middleware.
  http::Router protected_routes;
  protected_routes.merge(endpoints::service_endpoints::router());
  protected_routes.nest("/ports", endpoints::ports_endpoints::router());
  protected_routes.nest("/mirroring", endpoints::mirroring_endpoints::router());
  protected_routes.nest("/vlans", endpoints::vlans_endpoint::router());
  protected_routes.nest("/lacp", endpoints::lacp_endpoints::router());
  protected_routes.nest("/l2/table", endpoints::l2_table_endpoints::router());
  protected_routes.nest("/users", endpoints::user_endpoints::router());
  protected_routes.nest("/permissions", endpoints::permission_endpoints::router());
  protected_routes.nest("/lldp", endpoints::lldp_endpoints::router());
  protected_routes.nest("/ntp", endpoints::ntp_endpoints::router());
  protected_routes.nest("/stp", endpoints::stp_endpoints::router());
  protected_routes.nest("/acl", endpoints::acl_endpoints::router());
  // Applied before the merge with the public routes: on the joined router it would demand
  // authorization for the login as well.
  protected_routes.layer(endpoints::user_endpoints::authorize, http::Cost::Quick);

  http::Router public_routes;
  public_routes.post("/auth/login", endpoints::user_endpoints::login, backend_lanes::users_file);

  http::Router api;
  api.merge(std::move(protected_routes)).merge(std::move(public_routes));

  http::Router outer;
  outer.nest("/api/v1", std::move(api));
  return outer;
}

http::ServicePtr create_router() {
  http::Router outer = rest_routes();
  // Set on the outer router, outside the authorization layer, so that the web interface can load
  // before anyone has logged in.
  outer.fallback(http::serve_dir(files::build_absolute_path("templates")));
  outer.handlers_on(backend_lanes::make_lanes());
  return std::move(outer).into_service();
}

}  // namespace ostrel::router
