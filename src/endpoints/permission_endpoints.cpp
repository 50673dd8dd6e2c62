#include "endpoints/permission_endpoints.hpp"

#include <vector>

#include "backend_lanes.hpp"
#include "endpoints/caller.hpp"
#include "endpoints/feature_access.hpp"
#include "http/json_body.hpp"
#include "models/user/user_permission.hpp"

namespace ostrel::endpoints::permission_endpoints {
namespace {

using models::user::AccessError;
using models::user::Permissions;
using models::user::user_permission::PermissionsError;

http::Response refuse_access() { return PermissionsError(PermissionsError::Access{AccessError{}}).response(); }

}  // namespace

http::Response permissions(http::Request& request) {
  const auto caller = caller_permissions(request);
  if (!caller) return caller.error();
  if (!caller->admin) return refuse_access();
  return http::json_answer(models::user::user_permission::all_permissions());
}

http::Response users(http::Request& request) {
  const auto caller = caller_permissions(request);
  if (!caller) return caller.error();
  if (!caller->admin) return refuse_access();
  return answer(models::user::user_permission::users());
}

http::Response configure(http::Request& request) {
  const auto caller = caller_permissions(request);
  if (!caller) return caller.error();
  auto records = http::json_body<std::vector<Permissions>>(request);
  if (!records) return records.error();
  if (!caller->admin) return refuse_access();
  return answer(models::user::user_permission::configure(std::move(*records)));
}

http::Router router() {
  http::Router group;
  using namespace backend_lanes;
  constexpr auto administrators = guarded<administrator()>(users_file);
  // The names are the program's own: answered from memory.
  group.get("/", permissions, memory);
  group.get("/users", users, administrators).post("/users", configure, administrators);
  return group;
}

}  // namespace ostrel::endpoints::permission_endpoints
