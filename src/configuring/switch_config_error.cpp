#include "configuring/switch_config_error.hpp"

#include <fmt/format.h>

#include "overloaded.hpp"

namespace ostrel::configuring {

std::string SwitchConfigError::text() const {
  return std::visit(
      Overloaded{
          [](const GetConfigFailed& error) { return fmt::format("Error while get config: {}", error.text); },
          [](const ConfigureFailed& error) { return fmt::format("Error while configuring: {}", error.text); },
          [](const Other& error) { return error.text; },
          [](const AccessDenied& error) { return fmt::format("Access error: {}", error.error.text()); },
          [](const ComponentFailed& error) { return fmt::format("{} error: {}", error.component, error.reason); },
          [](const DatastoreFailed& error) { return fmt::format("Sysrepo error: {}", error.code); },
      },
      variant_);
}

unsigned SwitchConfigError::status() const { return std::holds_alternative<AccessDenied>(variant_) ? 403 : 400; }

http::Response SwitchConfigError::response() const { return http::Response::text(status(), text()); }

std::string_view already_in_state_reason(models::ProtocolState asked) {
  switch (asked) {
    case models::ProtocolState::Disable: return "this is already deactivated";
    case models::ProtocolState::Enable: return "this is already activated";
    case models::ProtocolState::NonExistant: return "this is non-existant value of protocol state";
  }
  return "this is non-existant value of protocol state";
}

}  // namespace ostrel::configuring
