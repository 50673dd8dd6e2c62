#include "endpoints/feature_access.hpp"

namespace ostrel::endpoints {

tl::expected<void, configuring::SwitchConfigError> check_access(const models::user::Permissions& caller, Guard guard) {
  const bool held = guard.set == RightSet::Admin ? caller.admin
                    : guard.set == RightSet::View  ? caller.view.contains(guard.feature)
                                                   : caller.configure.contains(guard.feature);
  if (!held) return tl::unexpected(configuring::SwitchConfigError::AccessDenied{});
  return {};
}

tl::expected<std::tuple<>, http::Response> NoInput::extract(const http::Request&) { return std::tuple<>(); }

tl::expected<std::tuple<std::uint8_t>, http::Response> PathId::extract(const http::Request& request) {
  const auto id = http::path_u8(request, "id");
  if (!id) return tl::unexpected(id.error());
  return std::tuple<std::uint8_t>(*id);
}

}  // namespace ostrel::endpoints
