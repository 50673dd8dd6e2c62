#include "endpoints/user_endpoints.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "backend_lanes.hpp"
#include "endpoints/caller.hpp"
#include "endpoints/feature_access.hpp"
#include "input_received.hpp"
#include "http/json_body.hpp"
#include "models/user/authorization_error.hpp"
#include "models/user/jwt.hpp"
#include "models/user/user_credentials.hpp"
#include "models/user/user_permission.hpp"

namespace ostrel::endpoints::user_endpoints {
namespace {

using models::user::AccessError;
using models::user::AuthorizationError;
using models::user::Permissions;
using models::user::jwt::JWT;
using models::user::user_credentials::UserError;

// Up to this many users the list is a few kilobytes, written on the io thread that read the request
// as quickly as a thread of the users file's lane would take it.
constexpr std::size_t kUsersListedWhereRead = 64;

// The users as the authorization just read them.
bool few_users(http::Request& request) {
  const ReadsForInputReceived reads(request.received);
  const auto count = models::user::user_credentials::user_count();
  return count && *count <= kUsersListedWhereRead;
}

}  // namespace

// Reads only: the token key and the users as any check since the request came found them.
std::optional<http::Response> authorize(http::Request& request) {
  const ReadsForInputReceived reads(request.received);
  auto token = JWT::from_header(request.headers.find("authorization"));
  if (!token) return AuthorizationError(AuthorizationError::TokenFailed{std::move(token.error())}).response();
  auto decoded = models::user::jwt::decode_jwt(std::move(*token));
  if (!decoded) return AuthorizationError(AuthorizationError::TokenFailed{std::move(decoded.error())}).response();
  if (auto known = models::user::user_credentials::exist_by_claims(decoded->claims); !known) {
    return AuthorizationError(AuthorizationError::UserFailed{std::move(known.error())}).response();
  }
  auto permissions = models::user::user_permission::by_id_and_name(decoded->claims.id, decoded->claims.name);
  if (!permissions) {
    return AuthorizationError(AuthorizationError::PermissionsFailed{std::move(permissions.error())}).response();
  }
  request.extensions.insert(std::move(*permissions));
  return std::nullopt;
}

http::Response login(http::Request& request) {
  const auto auth = http::json_body<models::user::Auth>(request);
  if (!auth) return auth.error();
  auto user = models::user::user_credentials::find_by_auth(*auth);
  if (!user) return user.error().response();
  const auto token = models::user::jwt::encode_jwt(std::move(*user));
  if (!token) return UserError(UserError::Jwt{token.error()}).response();
  return http::json_answer(*token);
}

http::Response users(http::Request& request) {
  const ReadsForInputReceived reads(request.received);
  return answer(models::user::user_credentials::users());
}

http::Response remove(http::Request& request) {
  const auto caller = caller_permissions(request);
  if (!caller) return caller.error();
  const auto ids = http::json_body<std::set<std::string>>(request);
  if (!ids) return ids.error();
  if (!caller->admin) return UserError(UserError::Access{AccessError{}}).response();
  return answer(models::user::user_credentials::remove(*ids));
}

http::Response configure(http::Request& request) {
  const auto caller = caller_permissions(request);
  if (!caller) return caller.error();
  auto incoming = http::json_body<std::vector<models::user::User>>(request);
  if (!incoming) return incoming.error();
  if (!caller->admin) return UserError(UserError::Access{AccessError{}}).response();
  return answer(models::user::user_credentials::configure(std::move(*incoming)));
}

http::Router router() {
  http::Router group;
  using namespace backend_lanes;
  constexpr auto change = guarded<administrator()>(users_file);
  group.get("/", users, users_file.quick_when(few_users)).post("/", configure, change).del("/", remove, change);
  return group;
}

}  // namespace ostrel::endpoints::user_endpoints
