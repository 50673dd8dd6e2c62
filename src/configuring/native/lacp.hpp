// Link aggregation on chip unit 0: the trunk mode, the members of the chip's eight trunks and the hash
// inputs that spread a trunk's traffic over its members. Every change is answered with what the chip
// holds afterwards.
#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "configuring/switch_config_error.hpp"
#include "models/lacp.hpp"

namespace ostrel::configuring::native::lacp {

// The failed chip call or the refused change; trunks are the chip's trunk numbers (0 to 7).
class NativeLACPError {
 public:
  enum class Kind : std::uint8_t {
    ModeRead,
    MembersRead,
    AlgorithmRead,
    ModeWrite,
    TooManyMembers,
    MembersWrite,
    ParametersWrite,
    BindingWrite,
  };

  explicit NativeLACPError(Kind kind, std::uint32_t trunk = 0, std::string label = {})
      : kind_(kind), trunk_(trunk), label_(std::move(label)) {}

  [[nodiscard]] std::string text() const;
  // Reading variants as GetConfigFailed, writing variants as ConfigureFailed, each with the text.
  [[nodiscard]] SwitchConfigError to_switch_config_error() const;

 private:
  Kind kind_;
  std::uint32_t trunk_;
  std::string label_;  // the traffic type of a failed algorithm read
};

// A trunk holds at most this many ports.
inline constexpr std::size_t kMaxTrunkMembers = 8;

[[nodiscard]] tl::expected<models::lacp::LACPConfig, SwitchConfigError> get_lacp_config();

// Writes the trunk mode, the hash inputs and then each trunk's members and algorithm bindings; the first
// failure ends it with the earlier writes left on the chip. Answers get_lacp_config().
[[nodiscard]] tl::expected<models::lacp::LACPConfig, SwitchConfigError> set_lacp_config(
    models::lacp::LACPConfig config);

}  // namespace ostrel::configuring::native::lacp
