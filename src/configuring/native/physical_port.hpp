// The 28 physical ports of chip unit 0: link, medium, speed and duplex or auto-negotiation,
// administrative state, flow control and the two largest frame lengths, read from and written to the
// chip. Every change is answered with the ports read back.
#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "configuring/switch_config_error.hpp"
#include "models/port.hpp"

namespace ostrel::configuring::native::physical_port {

// The failed chip call: reading variants name the value, writing variants the port's failed step.
class NativePhysicalPortConfigError {
 public:
  enum class Kind : std::uint8_t {
    LinkRead,
    SpeedDuplexRead,
    MtuFeRead,
    MtuGeRead,
    AutoNegotiationRead,
    AbilityRead,
    StateRead,
    SpeedWrite,
    MtuWrite,
    AbilityWrite,
    ForcedModeWrite,
  };

  NativePhysicalPortConfigError(Kind kind, std::uint32_t port, std::string step = {})
      : kind_(kind), port_(port), step_(std::move(step)) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string text() const;
  // Reading variants as GetConfigFailed, writing variants as ConfigureFailed, each with the text.
  [[nodiscard]] SwitchConfigError to_switch_config_error() const;

  bool operator==(const NativePhysicalPortConfigError&) const = default;

 private:
  Kind kind_;
  std::uint32_t port_;
  std::string step_;
};

// One port as the chip reports it, in the chip's codes.
struct PortReading {
  std::uint32_t mtu_fe = 0;  // largest frame, speed class 0
  std::uint32_t mtu_ge = 0;  // largest frame, speed class 1
  std::uint32_t link = 0;
  std::uint32_t auto_negotiation = 0;
  std::uint32_t admin = 0;
  std::uint32_t ability = 0;  // the advertised-ability record, as its bytes lie in memory
  std::uint32_t speed = 0;    // forced mode
  std::uint32_t duplex = 0;   // forced mode
  std::uint32_t flow_control = 0;  // forced mode
};

// The chip's reading of one port: max frame lengths class 0 and 1, link, auto-negotiation, admin state,
// ability, forced mode; the first failure ends it.
[[nodiscard]] tl::expected<PortReading, NativePhysicalPortConfigError> get_port_config(std::uint32_t port);

// The 28 ports; entries from the chip's port count up keep their placeholders.
[[nodiscard]] tl::expected<models::port::PhysicalPortsConfig, SwitchConfigError> get_ports_config();

// Writes each port in turn (a port that cannot be read is left alone); the first failed write ends the
// change with the writes before it left in place. Answers the ports read back.
[[nodiscard]] tl::expected<models::port::PhysicalPortsConfig, SwitchConfigError> set_ports_config(
    models::PortArray<models::port::PhysicalPort> ports);

// The speed a port in auto-negotiation runs at (Down while its link is down). The port number goes to
// the chip unchecked: the chip refuses the ports it does not have.
[[nodiscard]] tl::expected<models::port::Speed, SwitchConfigError> get_current_auto_negotiated_speed(
    std::uint8_t port);

// The speed of the chip's speed and duplex codes; NonExisted for codes outside the table.
[[nodiscard]] models::port::Speed speed_of(std::uint32_t speed_code, std::uint32_t duplex_code);

}  // namespace ostrel::configuring::native::physical_port
