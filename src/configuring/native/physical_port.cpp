#include "configuring/native/physical_port.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "rtrpc/port.hpp"
#include "rtrpc/result.hpp"
#include "rtrpc/switch.hpp"

namespace ostrel::configuring::native::physical_port {
namespace {

using models::port::FlowControl;
using models::port::LinkStatus;
using models::port::MediaType;
using models::port::PhysicalPort;
using models::port::PhysicalPortsConfig;
using models::port::Speed;
using Kind = NativePhysicalPortConfigError::Kind;

constexpr std::uint32_t kUnit = 0;
constexpr std::uint32_t kFastEthernetClass = 0;
constexpr std::uint32_t kGigabitClass = 1;
// Frame lengths the chip takes; others in a request are skipped.
constexpr std::uint16_t kMinFrameLength = 65;
constexpr std::uint16_t kMaxFrameLength = 16382;

// The pause bit of the advertised-ability record: 0x10 of its second byte (0x00100000 of the word on
// the big-endian device), whatever the host's byte order.
constexpr std::size_t kPauseByte = 1;
constexpr std::uint8_t kPauseBit = 0x10;

bool pause_advertised(std::uint32_t ability) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &ability, bytes.size());
  return (bytes[kPauseByte] & kPauseBit) != 0;
}

std::uint32_t with_pause(std::uint32_t ability, bool pause) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &ability, bytes.size());
  bytes[kPauseByte] = pause ? (bytes[kPauseByte] | kPauseBit) : (bytes[kPauseByte] & ~kPauseBit);
  std::memcpy(&ability, bytes.data(), bytes.size());
  return ability;
}

// The speed code's half- and full-duplex speeds, indexed by speed code.
struct SpeedPair {
  Speed half;
  Speed full;
};
constexpr std::array<SpeedPair, 11> kSpeedCodes{{
    {Speed::HalfDuplex10m, Speed::FullDuplex10m},
    {Speed::HalfDuplex100m, Speed::FullDuplex100m},
    {Speed::HalfDuplex1g, Speed::FullDuplex1g},
    {Speed::HalfDuplex500m, Speed::FullDuplex500m},
    {Speed::HalfDuplex2g, Speed::FullDuplex2g},
    {Speed::HalfDuplex2_5g, Speed::FullDuplex2_5g},
    {Speed::HalfDuplex5g, Speed::FullDuplex5g},
    {Speed::HalfDuplex10g, Speed::FullDuplex10g},
    {Speed::HalfDuplex2_5gLite, Speed::FullDuplex2_5gLite},
    {Speed::HalfDuplex5gLite, Speed::FullDuplex5gLite},
    {Speed::HalfDuplex10gLite, Speed::FullDuplex10gLite},
}};
constexpr std::uint32_t kHalfDuplex = 0;
constexpr std::uint32_t kFullDuplex = 1;

struct SpeedCodes {
  std::uint32_t speed;
  std::uint32_t duplex;
};

// The codes of a forced speed; none for Auto, Down and NonExisted.
std::optional<SpeedCodes> codes_of(Speed speed) {
  for (std::uint32_t code = 0; code < kSpeedCodes.size(); ++code) {
    if (kSpeedCodes[code].half == speed) return SpeedCodes{code, kHalfDuplex};
    if (kSpeedCodes[code].full == speed) return SpeedCodes{code, kFullDuplex};
  }
  return std::nullopt;
}

// Placeholders of the ports that the chip does not report.
PhysicalPort placeholder(std::size_t port) {
  const bool uplink = port < 2;
  const bool fiber = uplink || port >= 24;
  return PhysicalPort{.link_status = uplink ? LinkStatus::Up : LinkStatus::Down,
                      .media_type = fiber ? MediaType::Fiber : MediaType::Copper,
                      .speed = Speed::FullDuplex100m,
                      .mtu_fe = 1500,
                      .mtu_ge = 1500,
                      .flow_control = FlowControl::Disable};
}

std::uint32_t word_at(const rtrpc::DeviceInfo& info, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, info.bytes.data() + at, sizeof value);
  return value;
}

bool has_port(std::uint32_t mask, std::size_t port) { return port < 32 && ((mask >> port) & 1U) != 0; }

PhysicalPort port_of(const PortReading& reading, std::size_t port, std::uint32_t copper, std::uint32_t fiber) {
  const bool negotiating = reading.auto_negotiation == 1;
  PhysicalPort entry;
  entry.link_status = reading.link == 1 ? LinkStatus::Up : reading.link == 0 ? LinkStatus::Down : LinkStatus::NonExisted;
  entry.media_type = has_port(copper, port) ? MediaType::Copper : has_port(fiber, port) ? MediaType::Fiber : MediaType::NonExisted;
  entry.speed = reading.admin == 0 ? Speed::Down : negotiating ? Speed::Auto : speed_of(reading.speed, reading.duplex);
  if (negotiating) {
    entry.flow_control = pause_advertised(reading.ability) ? FlowControl::Enable : FlowControl::Disable;
  } else {
    entry.flow_control = reading.flow_control == 1   ? FlowControl::Enable
                         : reading.flow_control == 0 ? FlowControl::Disable
                                                     : FlowControl::NonExisted;
  }
  // The record's lengths are 16-bit; the chip's largest (16383) fits.
  entry.mtu_fe = static_cast<std::uint16_t>(reading.mtu_fe);
  entry.mtu_ge = static_cast<std::uint16_t>(reading.mtu_ge);
  return entry;
}

// One port's writes, in order; the first failure is the port's error.
class PortWriter {
 public:
  PortWriter(std::uint32_t port, const PortReading& reading) : port_(port), reading_(reading) {}

  tl::expected<void, NativePhysicalPortConfigError> apply(const PhysicalPort& wanted) {
    if (wanted.speed) {
      if (auto speed = set_speed(*wanted.speed); !speed) return speed;
    }
    if (auto mtu = set_frame_length(wanted.mtu_fe, kFastEthernetClass, "error while configuring for fast ethernet"); !mtu) {
      return mtu;
    }
    if (auto mtu = set_frame_length(wanted.mtu_ge, kGigabitClass, "error while configuring for gigabit ethernet"); !mtu) {
      return mtu;
    }
    std::uint32_t ability = reading_.ability;
    std::uint32_t flow_control = reading_.flow_control;
    if (wanted.flow_control == FlowControl::Enable || wanted.flow_control == FlowControl::Disable) {
      const bool enable = wanted.flow_control == FlowControl::Enable;
      ability = with_pause(ability, enable);
      flow_control = enable ? 1 : 0;
    }
    if (rtrpc_port_phyAutoNegoAbility_set(kUnit, port_, &ability) != rtrpc::kOk) {
      return fail(Kind::AbilityWrite, "error while configuring auto negotiated flow control");
    }
    if (rtrpc_port_phyForceModeAbility_set(kUnit, port_, speed_code_, duplex_code_, flow_control) != rtrpc::kOk) {
      return fail(Kind::ForcedModeWrite, "error while configuring native speed flow control");
    }
    return {};
  }

 private:
  tl::unexpected<NativePhysicalPortConfigError> fail(Kind kind, std::string step) const {
    return tl::unexpected(NativePhysicalPortConfigError(kind, port_, std::move(step)));
  }

  tl::expected<void, NativePhysicalPortConfigError> set_speed(Speed speed) {
    if (speed == Speed::NonExisted) return {};
    if (speed == Speed::Down) {
      if (rtrpc_port_adminEnable_set(kUnit, port_, 0) != rtrpc::kOk) return fail(Kind::SpeedWrite, "error while port disabling");
      return {};
    }
    if (speed == Speed::Auto) {
      if (reading_.admin == 0 && rtrpc_port_adminEnable_set(kUnit, port_, 1) != rtrpc::kOk) {
        return fail(Kind::SpeedWrite, "error while port enabling in port speed auto setting");
      }
      if (rtrpc_port_phyAutoNegoEnable_set(kUnit, port_, 1) != rtrpc::kOk) {
        return fail(Kind::SpeedWrite, "error while port auto negotiation setting");
      }
      return {};
    }
    const std::optional<SpeedCodes> codes = codes_of(speed);
    if (!codes) return {};
    if (reading_.admin == 0 && rtrpc_port_adminEnable_set(kUnit, port_, 1) != rtrpc::kOk) {
      return fail(Kind::SpeedWrite, "error while port enabling in port speed setting");
    }
    if (reading_.auto_negotiation == 1 && rtrpc_port_phyAutoNegoEnable_set(kUnit, port_, 0) != rtrpc::kOk) {
      return fail(Kind::SpeedWrite, "error while port auto negotiation disabling in port speed setting");
    }
    if (rtrpc_port_phyForceModeAbility_set(kUnit, port_, codes->speed, codes->duplex, reading_.flow_control) !=
        rtrpc::kOk) {
      return fail(Kind::SpeedWrite, "error while native speed setting");
    }
    speed_code_ = codes->speed;
    duplex_code_ = codes->duplex;
    return {};
  }

  tl::expected<void, NativePhysicalPortConfigError> set_frame_length(std::optional<std::uint16_t> length,
                                                                    std::uint32_t speed_class, std::string step) const {
    if (!length || *length < kMinFrameLength || *length > kMaxFrameLength) return {};
    if (rtrpc_switch_portMaxPktLenLinkSpeed_set(kUnit, port_, speed_class, *length) != rtrpc::kOk) {
      return fail(Kind::MtuWrite, std::move(step));
    }
    return {};
  }

  std::uint32_t port_;
  PortReading reading_;
  std::uint32_t speed_code_ = reading_.speed;
  std::uint32_t duplex_code_ = reading_.duplex;
};

// A change writes each port from its reading and then reads all of them back: changes run one at a time,
// so that the ports never end as a mix of two changes and each answer shows its own.
std::mutex port_changes;

}  // namespace

std::string NativePhysicalPortConfigError::text() const {
  switch (kind_) {
    case Kind::LinkRead: return fmt::format("Error while get port {} link information", port_);
    case Kind::SpeedDuplexRead: return fmt::format("Error while get port {} speed/duplex information", port_);
    case Kind::MtuFeRead: return fmt::format("Error while get port {} mtu on fe speed information", port_);
    case Kind::MtuGeRead: return fmt::format("Error while get port {} mtu on ge speed information", port_);
    case Kind::AutoNegotiationRead: return fmt::format("Error while get port {} auto negotiation information", port_);
    case Kind::AbilityRead:
      return fmt::format("Error while get port {} auto negotiation ability information", port_);
    case Kind::StateRead: return fmt::format("Error while get port {} state information", port_);
    case Kind::SpeedWrite: return fmt::format("Port {} speed configuring error: {}", port_, step_);
    case Kind::MtuWrite: return fmt::format("Port {} MTU configuring error: {}", port_, step_);
    case Kind::AbilityWrite:
    case Kind::ForcedModeWrite: return fmt::format("Port {} flow control configuring error: {}", port_, step_);
  }
  return {};
}

SwitchConfigError NativePhysicalPortConfigError::to_switch_config_error() const {
  if (kind_ >= Kind::SpeedWrite) return SwitchConfigError::ConfigureFailed{text()};
  return SwitchConfigError::GetConfigFailed{text()};
}

Speed speed_of(std::uint32_t speed_code, std::uint32_t duplex_code) {
  if (speed_code >= kSpeedCodes.size()) return Speed::NonExisted;
  if (duplex_code == kHalfDuplex) return kSpeedCodes[speed_code].half;
  if (duplex_code == kFullDuplex) return kSpeedCodes[speed_code].full;
  return Speed::NonExisted;
}

tl::expected<PortReading, NativePhysicalPortConfigError> get_port_config(std::uint32_t port) {
  PortReading reading;
  const auto fail = [port](Kind kind) { return tl::unexpected(NativePhysicalPortConfigError(kind, port)); };
  if (rtrpc_switch_portMaxPktLenLinkSpeed_get(kUnit, port, kFastEthernetClass, &reading.mtu_fe) != rtrpc::kOk) {
    return fail(Kind::MtuFeRead);
  }
  if (rtrpc_switch_portMaxPktLenLinkSpeed_get(kUnit, port, kGigabitClass, &reading.mtu_ge) != rtrpc::kOk) {
    return fail(Kind::MtuGeRead);
  }
  if (rtrpc_port_link_get(kUnit, port, &reading.link) != rtrpc::kOk) return fail(Kind::LinkRead);
  if (rtrpc_port_phyAutoNegoEnable_get(kUnit, port, &reading.auto_negotiation) != rtrpc::kOk) {
    return fail(Kind::AutoNegotiationRead);
  }
  if (rtrpc_port_adminEnable_get(kUnit, port, &reading.admin) != rtrpc::kOk) return fail(Kind::StateRead);
  if (rtrpc_port_phyAutoNegoAbility_get(kUnit, port, &reading.ability) != rtrpc::kOk) return fail(Kind::AbilityRead);
  if (rtrpc_port_phyForceModeAbility_get(kUnit, port, &reading.speed, &reading.duplex, &reading.flow_control) !=
      rtrpc::kOk) {
    return fail(Kind::SpeedDuplexRead);
  }
  return reading;
}

tl::expected<PhysicalPortsConfig, SwitchConfigError> get_ports_config() {
  rtrpc::DeviceInfo info{};
  if (rtrpc_switch_deviceInfo_get(kUnit, &info) != rtrpc::kOk) {
    return tl::unexpected(SwitchConfigError::GetConfigFailed{"Error while get device information"});
  }
  const std::uint32_t chip_ports = word_at(info, rtrpc::DeviceInfo::kPortCountAt);
  const std::uint32_t copper = word_at(info, rtrpc::DeviceInfo::kCopperMaskAt);
  const std::uint32_t fiber = word_at(info, rtrpc::DeviceInfo::kFiberMaskAt);

  PhysicalPortsConfig config;
  for (std::size_t port = 0; port < config.ports.size(); ++port) config.ports[port] = placeholder(port);
  const std::size_t reported = std::min<std::size_t>(chip_ports, config.ports.size());
  for (std::size_t port = 0; port < reported; ++port) {
    const auto reading = get_port_config(static_cast<std::uint32_t>(port));
    if (!reading) return tl::unexpected(SwitchConfigError::GetConfigFailed{reading.error().text()});
    config.ports[port] = port_of(*reading, port, copper, fiber);
  }
  return config;
}

tl::expected<PhysicalPortsConfig, SwitchConfigError> set_ports_config(models::PortArray<PhysicalPort> ports) {
  const std::lock_guard one_change(port_changes);
  for (std::uint32_t port = 0; port < ports.size(); ++port) {
    const auto reading = get_port_config(port);
    if (!reading) continue;
    if (auto written = PortWriter(port, *reading).apply(ports[port]); !written) {
      return tl::unexpected(written.error().to_switch_config_error());
    }
  }
  return get_ports_config();
}

tl::expected<Speed, SwitchConfigError> get_current_auto_negotiated_speed(std::uint8_t port) {
  const auto fail = [port](Kind kind) {
    return tl::unexpected(NativePhysicalPortConfigError(kind, port).to_switch_config_error());
  };
  std::uint32_t auto_negotiation = 0;
  if (rtrpc_port_phyAutoNegoEnable_get(kUnit, port, &auto_negotiation) != rtrpc::kOk) {
    return fail(Kind::AutoNegotiationRead);
  }
  if (auto_negotiation == 0) {
    return tl::unexpected(SwitchConfigError::ConfigureFailed{
        fmt::format("Port {}. speed error, must be enabled auto negotiation", port)});
  }
  std::uint32_t link = 0;
  if (rtrpc_port_link_get(kUnit, port, &link) != rtrpc::kOk) return fail(Kind::LinkRead);
  if (link == 0) return Speed::Down;
  std::uint32_t speed = 0;
  std::uint32_t duplex = 0;
  if (rtrpc_port_speedDuplex_get(kUnit, port, &speed, &duplex) != rtrpc::kOk) return fail(Kind::SpeedDuplexRead);
  return speed_of(speed, duplex);
}

}  // namespace ostrel::configuring::native::physical_port
