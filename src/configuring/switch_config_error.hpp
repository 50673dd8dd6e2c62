// The one error of every switch-feature operation, and its plain-text HTTP answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "http/response.hpp"
#include "models/protocol_state.hpp"
#include "models/user/access_error.hpp"

namespace ostrel::configuring {

class SwitchConfigError {
 public:
  struct GetConfigFailed {
    std::string text;
    bool operator==(const GetConfigFailed&) const = default;
  };
  struct ConfigureFailed {
    std::string text;
    bool operator==(const ConfigureFailed&) const = default;
  };
  // Answered with its text unchanged.
  struct Other {
    std::string text;
    bool operator==(const Other&) const = default;
  };
  // The caller lacks the feature's right: "Access error: " and the access error's text, status 403.
  struct AccessDenied {
    models::user::AccessError error;
    bool operator==(const AccessDenied&) const = default;
  };
  // A refused activation or deactivation: the component ("STP config", ...) and the reason.
  struct ComponentFailed {
    std::string component;
    std::string reason;
    bool operator==(const ComponentFailed&) const = default;
  };
  // The datastore's return code.
  struct DatastoreFailed {
    std::int32_t code;
    bool operator==(const DatastoreFailed&) const = default;
  };
  using Variant = std::variant<GetConfigFailed, ConfigureFailed, Other, AccessDenied, ComponentFailed, DatastoreFailed>;

  // Implicit: every variant is a SwitchConfigError.
  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  SwitchConfigError(Alternative&& alternative) : variant_(std::forward<Alternative>(alternative)) {}

  [[nodiscard]] const Variant& variant() const { return variant_; }
  // The display text, one line.
  [[nodiscard]] std::string text() const;
  // 403 for AccessDenied, 400 for every other variant.
  [[nodiscard]] unsigned status() const;
  // The plain-text answer: the status and the display text.
  [[nodiscard]] http::Response response() const;

  bool operator==(const SwitchConfigError&) const = default;

 private:
  Variant variant_;
};

// The reason of a spanning-tree or LLDP (de)activation refused because the state asked for is already
// in place.
[[nodiscard]] std::string_view already_in_state_reason(models::ProtocolState asked);

}  // namespace ostrel::configuring
