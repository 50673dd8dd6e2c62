#include "configuring/native/mirroring.hpp"

#include <fmt/format.h>

#include <mutex>
#include <string>

#include "rtrpc/mirror.hpp"
#include "rtrpc/result.hpp"

namespace ostrel::configuring::native::mirroring {
namespace {

using models::ProtocolState;
using models::mirroring::Mirror;
using models::mirroring::MirroringMode;
using models::mirroring::MirroringOperation;
using models::mirroring::MirroringState;

constexpr std::uint32_t kUnit = 0;
constexpr std::uint32_t kGroup = 0;

// Words of the mirror entry that the daemon interprets; the others are written back as read.
constexpr std::size_t kState = 0;
constexpr std::size_t kMirroringPort = 3;
constexpr std::size_t kIngress = 4;  // and kIngress + 1 for ports 32 to 63
constexpr std::size_t kEgress = 6;   // and kEgress + 1
constexpr std::size_t kOperation = 8;
constexpr std::size_t kSelection = 9;
constexpr std::size_t kIsolation = 10;

// A change reads the whole entry and writes it back whole: changes run one at a time so that none is
// lost between another's read and write.
std::mutex mirror_changes;

ProtocolState state_of(std::uint32_t word) {
  return word == 0 ? ProtocolState::Disable : word == 1 ? ProtocolState::Enable : ProtocolState::NonExistant;
}

MirroringState on_off_of(std::uint32_t word) {
  return word == 0 ? MirroringState::Disable : word == 1 ? MirroringState::Enable : MirroringState::NonExistant;
}

std::uint32_t word_of(MirroringState state) {
  switch (state) {
    case MirroringState::Disable: return 0;
    case MirroringState::Enable: return 1;
    case MirroringState::NonExistant: return 2;
  }
  return 2;
}

MirroringOperation operation_of(std::uint32_t word) {
  return word == 0 ? MirroringOperation::OR : word == 1 ? MirroringOperation::AND : MirroringOperation::NonExistant;
}

std::uint32_t word_of(MirroringOperation operation) {
  switch (operation) {
    case MirroringOperation::AND: return 1;
    case MirroringOperation::OR: return 0;
    case MirroringOperation::NonExistant: return 2;
  }
  return 2;
}

bool has_port(std::uint32_t mask, std::size_t port) { return ((mask >> port) & 1U) != 0; }

Mirror mirror_of(const rtrpc::MirrorEntry& entry) {
  const auto& words = entry.words;
  models::PortArray<MirroringMode> modes{};
  for (std::size_t port = 0; port < modes.size(); ++port) {
    const bool ingress = has_port(words[kIngress], port);
    const bool egress = has_port(words[kEgress], port);
    modes[port] = ingress && egress ? MirroringMode::All
                  : ingress         ? MirroringMode::Ingress
                  : egress          ? MirroringMode::Egress
                                    : MirroringMode::NonSelected;
  }
  return Mirror{.id = 0,
                .state = state_of(words[kState]),
                .mirroring_port = static_cast<std::uint8_t>(words[kMirroringPort] & 0xFF),
                .operation = operation_of(words[kOperation]),
                .isolation = on_off_of(words[kIsolation]),
                .selection = on_off_of(words[kSelection]),
                .ports_status = modes};
}

SwitchConfigError port_out_of_range(std::uint8_t id) {
  return SwitchConfigError::ConfigureFailed{
      fmt::format("Mirroring config with id {} error: incorrect mirroring port number, must be 0..27", id)};
}

tl::expected<void, SwitchConfigError> write_entry(std::uint8_t id, const rtrpc::MirrorEntry& entry) {
  if (rtrpc_mirror_group_set(kUnit, kGroup, &entry) != rtrpc::kOk) {
    return tl::unexpected(SwitchConfigError::ConfigureFailed{
        fmt::format("Mirroring config with id {} error while setting mirror config", id)});
  }
  return {};
}

}  // namespace

tl::expected<rtrpc::MirrorEntry, SwitchConfigError> get_rtk_mirror(std::uint8_t id) {
  rtrpc::MirrorEntry entry{};
  if (rtrpc_mirror_group_get(kUnit, kGroup, &entry) != rtrpc::kOk) {
    return tl::unexpected(SwitchConfigError::GetConfigFailed{
        fmt::format("Mirroring config with id {} error while getting mirror config", id)});
  }
  return entry;
}

tl::expected<models::mirroring::MirroringConfig, SwitchConfigError> get_mirroring_config() {
  return get_rtk_mirror(0).map(
      [](const rtrpc::MirrorEntry& entry) { return models::mirroring::MirroringConfig{.mirrors = {mirror_of(entry)}}; });
}

tl::expected<Mirror, SwitchConfigError> set_mirroring_config(Mirror mirror) {
  const std::lock_guard one_change(mirror_changes);
  auto read = get_rtk_mirror(0);
  if (!read) return tl::unexpected(read.error());
  rtrpc::MirrorEntry entry = *read;
  auto& words = entry.words;

  if (mirror.isolation) words[kIsolation] = word_of(*mirror.isolation);
  if (mirror.selection) words[kSelection] = word_of(*mirror.selection);
  if (mirror.operation) words[kOperation] = word_of(*mirror.operation);
  if (mirror.mirroring_port) {
    if (*mirror.mirroring_port >= models::port_count) return tl::unexpected(port_out_of_range(mirror.id));
    words[kMirroringPort] = *mirror.mirroring_port;
  }
  if (mirror.ports_status) {
    const auto& modes = *mirror.ports_status;
    // The port the chip mirrors to may be one the record cannot name: refused like a port asked for.
    const std::uint32_t mirroring_port = words[kMirroringPort];
    if (mirroring_port >= modes.size()) return tl::unexpected(port_out_of_range(mirror.id));
    if (modes[mirroring_port] != MirroringMode::NonSelected) {
      return tl::unexpected(SwitchConfigError::ConfigureFailed{fmt::format(
          "Mirroring config with id {} error: mirroring port must non-mirrored on itself, set its state in ports "
          "state as NonSelected",
          mirror.id)});
    }
    std::uint32_t ingress = 0;
    std::uint32_t egress = 0;
    for (std::size_t port = 0; port < modes.size(); ++port) {
      const std::uint32_t bit = std::uint32_t{1} << port;
      if (modes[port] == MirroringMode::Ingress || modes[port] == MirroringMode::All) ingress |= bit;
      if (modes[port] == MirroringMode::Egress || modes[port] == MirroringMode::All) egress |= bit;
    }
    words[kIngress] = ingress;
    words[kIngress + 1] = 0;
    words[kEgress] = egress;
    words[kEgress + 1] = 0;
  }
  if (auto written = write_entry(0, entry); !written) return tl::unexpected(written.error());
  return mirror_of(entry);
}

tl::expected<Mirror, SwitchConfigError> activate_or_deactivate_mirroring_config(std::uint8_t id, bool activate) {
  const std::lock_guard one_change(mirror_changes);
  auto read = get_rtk_mirror(id);
  if (!read) return tl::unexpected(read.error());
  rtrpc::MirrorEntry entry = *read;
  const std::uint32_t wanted = activate ? 1 : 0;
  if (entry.words[kState] == wanted) {
    return tl::unexpected(SwitchConfigError::ComponentFailed{
        fmt::format("Mirroring config with id {}", id),
        activate ? "this config is already activated" : "this config is already deactivated"});
  }
  entry.words[kState] = wanted;
  if (auto written = write_entry(id, entry); !written) return tl::unexpected(written.error());
  return mirror_of(entry);
}

}  // namespace ostrel::configuring::native::mirroring
