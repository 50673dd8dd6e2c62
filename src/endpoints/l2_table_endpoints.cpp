#include "endpoints/l2_table_endpoints.hpp"

#include "endpoints/feature_access.hpp"
#include "models/l2_table.hpp"

namespace ostrel::endpoints::l2_table_endpoints {
namespace {

using models::user::Permission;

}  // namespace

http::Response port_states(const http::Request& request) {
  return serve(request, view(Permission::L2Table), [] { return models::l2_table::learning_modes; });
}

http::Router router() {
  http::Router group;
  group.get("/ports/states", port_states);
  return group;
}

}  // namespace ostrel::endpoints::l2_table_endpoints
