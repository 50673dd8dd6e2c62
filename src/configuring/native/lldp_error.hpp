// The LLDP backend's error, and how it reaches the client as a SwitchConfigError.
#pragma once

#include <string>
#include <variant>

#include "configuring/switch_config_error.hpp"

namespace ostrel::configuring::native::lldp {

class NativeLLDPError {
 public:
  struct GetStateFailed {
    bool operator==(const GetStateFailed&) const = default;
  };
  struct SetStateFailed {
    bool operator==(const SetStateFailed&) const = default;
  };
  struct ParseOutputFailed {
    std::string text;
    bool operator==(const ParseOutputFailed&) const = default;
  };
  struct WriteConfigFailed {
    bool operator==(const WriteConfigFailed&) const = default;
  };
  // Every failure to reach the daemon or its programs.
  struct ConnectionFailed {
    std::string text;
    bool operator==(const ConnectionFailed&) const = default;
  };
  using Variant = std::variant<GetStateFailed, SetStateFailed, ParseOutputFailed, WriteConfigFailed, ConnectionFailed>;

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  NativeLLDPError(Alternative&& alternative) : variant_(std::forward<Alternative>(alternative)) {}

  [[nodiscard]] const Variant& variant() const { return variant_; }
  [[nodiscard]] std::string text() const;
  // Reads fail as GetConfigFailed, the rest as ConfigureFailed, with this error's text.
  [[nodiscard]] SwitchConfigError to_switch_config_error() const;

  bool operator==(const NativeLLDPError&) const = default;

 private:
  Variant variant_;
};

}  // namespace ostrel::configuring::native::lldp
