#include "models/user/authorization_error.hpp"

#include <fmt/format.h>

#include "logging.hpp"
#include "overloaded.hpp"

namespace ostrel::models::user {
namespace {

constexpr std::string_view log_target = "ostrel::models::user";

}  // namespace

std::string AuthorizationError::text() const {
  return std::visit(
      Overloaded{
          [](const TokenFailed& e) { return fmt::format("token error while authorize request: {}", e.error.text()); },
          [](const PermissionsFailed& e) {
            return fmt::format("permission error while authorize request: {}", e.error.text());
          },
          [](const UserFailed& e) { return fmt::format("user common error while authorize request: {}", e.error.text()); },
      },
      variant_);
}

http::Response AuthorizationError::response() const {
  const unsigned status = std::visit([](const auto& e) { return e.error.response().status; }, variant_);
  auto message = text();
  logging::error(log_target, message);
  return http::Response::text(status, std::move(message));
}

}  // namespace ostrel::models::user
