/*
 * Each public call asks status_check for the daemon's state first, and the answer picks the
 * source: a stopped daemon is answered from the configuration file, otherwise a connection is
 * opened and read through its atoms. Errors stay NativeLLDPError inside the helpers and are turned
 * into SwitchConfigError at the outer functions by failure(). Changes, starts and stops hold
 * lldp_changes for their whole run, including the read back, so the reading functions they call
 * must not take that lock. One OperationDeadline is handed down through every connection that
 * belongs to the same operation.
 */
#include "configuring/native/lldp.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "configuring/native/lldp_conf.hpp"
#include "configuring/native/lldp_daemon.hpp"
#include "configuring/native/lldp_error.hpp"
#include "configuring/native/lldp_text.hpp"
#include "configuring/native/lldpctl.hpp"

namespace ostrel::configuring::native::lldp {
namespace {

using models::ProtocolState;
using models::lldp::LLDPDisplay;
using models::lldp::LLDPGlobalConfig;
using models::lldp::LLDPStatus;
using models::lldp::Statistics;

// The library's port status values.
constexpr long tx_only = 1;
constexpr long rx_only = 2;
constexpr long disabled = 3;
constexpr long rx_and_tx = 4;
// Written for every port when a change names no port modes.
constexpr long no_port_modes = 0;

// A change reads the daemon's state and then writes the daemon and the file, a start or stop runs the
// init script after reading it: they run one at a time, so that the file and the daemon always end
// with the same change, and a start or stop acts on the state it read. Reads take no lock.
std::mutex lldp_changes;

// Anything but the three sending or receiving values becomes No, including the 0 that the reader
// puts in place of a status it could not get.
LLDPStatus status_of_library_value(long value) {
  switch (value) {
    case tx_only: return LLDPStatus::Tx;
    case rx_only: return LLDPStatus::Rx;
    case rx_and_tx: return LLDPStatus::RxTx;
    default: return LLDPStatus::No;
  }
}

long library_value(LLDPStatus status) {
  switch (status) {
    case LLDPStatus::No: return disabled;
    case LLDPStatus::Rx: return rx_only;
    case LLDPStatus::Tx: return tx_only;
    case LLDPStatus::RxTx: return rx_and_tx;
  }
  // Reached only by a value outside the enumerators; the switch has no default so that a compiler
  // can warn when a new enumerator is not handled.
  return disabled;
}

// An unset display compares unequal to Show, so it is written as 0, the same as Hide.
long advertised(const std::optional<LLDPDisplay>& display) { return display == LLDPDisplay::Show ? 1 : 0; }
LLDPDisplay display_of(long value) { return value != 0 ? LLDPDisplay::Show : LLDPDisplay::Hide; }

tl::unexpected<SwitchConfigError> failure(const NativeLLDPError& error) {
  return tl::unexpected(error.to_switch_config_error());
}

// A text that the library does not give is empty.
std::string text_of(const Atom& atom, lldpctl_key_t key) { return get_str(atom, key).value_or(std::string()); }

// A connection with the daemon's configuration object and interface list.
struct Session {
  // Members are destroyed in reverse order, so both atoms are released before the connection they
  // were obtained from. Keep the connection first.
  Connection connection;
  Atom configuration;
  Atom interfaces;
};

tl::expected<Connection, NativeLLDPError> connect(const OperationDeadline& deadline) {
  auto connection = Connection::open(deadline);
  if (!connection) return tl::unexpected(NativeLLDPError::ConnectionFailed{"Failed to connect to lldpd"});
  return std::move(*connection);
}

// An empty atom from the connection counts as a failed read of the state, even when the caller
// opened the session in order to write.
tl::expected<Session, NativeLLDPError> open_session(const OperationDeadline& deadline) {
  auto connection = connect(deadline);
  if (!connection) return tl::unexpected(connection.error());
  Atom configuration = connection->configuration();
  if (!configuration) return tl::unexpected(NativeLLDPError::GetStateFailed{});
  Atom interfaces = connection->interfaces();
  if (!interfaces) return tl::unexpected(NativeLLDPError::GetStateFailed{});
  return Session{std::move(*connection), std::move(configuration), std::move(interfaces)};
}

// The four global values are required and the first that cannot be read ends the call, while a
// port that cannot be read merely stays at No.
tl::expected<LLDPGlobalConfig, NativeLLDPError> read_running_config(const OperationDeadline& deadline) {
  const auto session = open_session(deadline);
  if (!session) return tl::unexpected(session.error());
  const auto tx_interval = get_int(session->configuration, lldpctl_k_config_tx_interval);
  if (!tx_interval) return tl::unexpected(tx_interval.error());
  const auto tx_hold = get_int(session->configuration, lldpctl_k_config_tx_hold);
  if (!tx_hold) return tl::unexpected(tx_hold.error());
  const auto capabilities = get_int(session->configuration, lldpctl_k_config_chassis_cap_advertise);
  if (!capabilities) return tl::unexpected(capabilities.error());
  const auto management_address = get_int(session->configuration, lldpctl_k_config_chassis_mgmt_advertise);
  if (!management_address) return tl::unexpected(management_address.error());

  models::PortArray<LLDPStatus> ports{};
  session->interfaces.for_each([&ports](const Atom& interface) {
    const auto port = port_of_interface(text_of(interface, lldpctl_k_interface_name));
    // Interfaces whose name gives no port number of this switch are passed over; returning true
    // keeps the walk going.
    if (!port) return true;
    const Atom local = interface.local_port();
    if (local) ports[*port] = status_of_library_value(get_int(local, lldpctl_k_port_status).value_or(0));
    return true;
  });
  // Inside the walk a failed read turns into an empty name or a 0 status, so a connection lost
  // midway would otherwise be answered as ports set to No.
  if (session->connection.lost()) return tl::unexpected(NativeLLDPError::GetStateFailed{});
  return LLDPGlobalConfig{.state = ProtocolState::Enable,
                          .tx_interval = static_cast<std::uint16_t>(*tx_interval),
                          .tx_hold = static_cast<std::uint16_t>(*tx_hold),
                          .capabilities = display_of(*capabilities),
                          .management_address = display_of(*management_address),
                          .ports = ports};
}

// Writes the configuration into the running daemon, then the file with the daemon's interface names.
// What was written before a refused write stays; the file is not written then.
tl::expected<void, NativeLLDPError> write_running_config(const LLDPGlobalConfig& config,
                                                         const OperationDeadline& deadline) {
  const auto session = open_session(deadline);
  if (!session) return tl::unexpected(session.error());
  const Atom& configuration = session->configuration;
  // The chain stops at the first refused write, leaving the later values untouched. Unset numbers
  // are written as the defaults 30 and 4, the same ones lldpd_conf_text puts in the file.
  if (!configuration.set_int(lldpctl_k_config_tx_interval, config.tx_interval.value_or(default_tx_interval)) ||
      !configuration.set_int(lldpctl_k_config_tx_hold, config.tx_hold.value_or(default_tx_hold)) ||
      !configuration.set_int(lldpctl_k_config_chassis_cap_advertise, advertised(config.capabilities)) ||
      !configuration.set_int(lldpctl_k_config_chassis_mgmt_advertise, advertised(config.management_address))) {
    return tl::unexpected(NativeLLDPError::SetStateFailed{});
  }
  PortNames names;
  const bool all_written = session->interfaces.for_each([&config, &names](const Atom& interface) {
    std::string name = text_of(interface, lldpctl_k_interface_name);
    const auto port = port_of_interface(name);
    if (!port) return true;
    // The name is moved away only after its port number has been taken from it. When two
    // interfaces give the same number, the later name is the one the file gets.
    names[*port] = std::move(name);
    const long value = config.ports ? library_value((*config.ports)[*port]) : no_port_modes;
    const Atom local = interface.local_port();
    // An interface without a local port has nothing to write and does not count as a failure; only
    // a refused status does.
    return !local || local.set_int(lldpctl_k_port_status, value);
  });
  // The file is written last, so a refused or interrupted change leaves it as it was.
  if (!all_written || session->connection.lost()) return tl::unexpected(NativeLLDPError::SetStateFailed{});
  return save_to_lldpd_conf(config, names);
}

// lldpd keeps its transmit interval or hold multiplier when given 0, the library reporting success, and
// so does a start that applies a file naming 0. Such a change is refused before anything is written:
// the file never names a value the running daemon does not hold.
bool daemon_takes(const LLDPGlobalConfig& config) {
  // Unset values are judged by their defaults: a change that names neither passes as 30 and 4,
  // while an interval given as 0 is refused even with a valid hold multiplier.
  return config.tx_interval.value_or(default_tx_interval) != 0 && config.tx_hold.value_or(default_tx_hold) != 0;
}

// Ids that do not parse as a MAC address, such as an interface name used as port id, are answered
// as the all-zero address and do not drop the neighbour.
Statistics neighbour_statistics(const std::string& local_interface, const Atom& neighbour) {
  const Atom chassis = neighbour.object(lldpctl_k_port_chassis);
  std::string management_address;
  {
    // Only the first management address is kept, and the inner scope releases the address list
    // before the other texts are read.
    const Atom addresses = chassis.object(lldpctl_k_chassis_mgmt);
    management_address = text_of(addresses.first(), lldpctl_k_mgmt_ip);
  }
  return Statistics{.local_interface = local_interface,
                    .id_chassis = parse_mac(text_of(chassis, lldpctl_k_chassis_id)).value_or(models::MacAddress{}),
                    .id_port = parse_mac(text_of(neighbour, lldpctl_k_port_id)).value_or(models::MacAddress{}),
                    .port_description = text_of(neighbour, lldpctl_k_port_descr),
                    .system_name = text_of(chassis, lldpctl_k_chassis_name),
                    .management_address = std::move(management_address)};
}

tl::expected<std::vector<Statistics>, NativeLLDPError> read_neighbours(const OperationDeadline& deadline) {
  const auto connection = connect(deadline);
  if (!connection) return tl::unexpected(connection.error());
  const Atom interfaces = connection->interfaces();
  if (!interfaces) return tl::unexpected(NativeLLDPError::GetStateFailed{});
  std::vector<Statistics> neighbours;
  // Interfaces are not filtered by port number here, so neighbours heard on any interface the
  // daemon lists are included, each with that interface's name.
  interfaces.for_each([&neighbours](const Atom& interface) {
    const std::string name = text_of(interface, lldpctl_k_interface_name);
    const Atom port = interface.local_port();
    const Atom list = port.object(lldpctl_k_port_neighbors);
    list.for_each([&](const Atom& neighbour) {
      neighbours.push_back(neighbour_statistics(name, neighbour));
      return true;
    });
    return true;
  });
  // A lost connection would cut the lists short, so the neighbours gathered so far are dropped and
  // an error is answered.
  if (connection->lost()) return tl::unexpected(NativeLLDPError::GetStateFailed{});
  return neighbours;
}

// Takes no lock, because set_lldp_global_config calls it while holding lldp_changes. Only Disable
// leads to the file; NonExistant goes on to the connection just as Enable does.
tl::expected<LLDPGlobalConfig, SwitchConfigError> global_config(const OperationDeadline& deadline) {
  const auto state = status_check();
  if (!state) return tl::unexpected(state.error());
  if (*state == ProtocolState::Disable) return parse_lldpd_conf();
  auto config = read_running_config(deadline);
  if (!config) return failure(config.error());
  return std::move(*config);
}

}  // namespace

tl::expected<LLDPGlobalConfig, SwitchConfigError> get_lldp_global_config() {
  return global_config(OperationDeadline());
}

tl::expected<LLDPGlobalConfig, SwitchConfigError> set_lldp_global_config(const LLDPGlobalConfig& config) {
  const std::lock_guard one_change(lldp_changes);
  // The write and the read back are one operation: the start or stop waiting for the lock waits for
  // one bound at most.
  const OperationDeadline deadline;
  const auto state = status_check();
  if (!state) return tl::unexpected(state.error());
  // This check stands before both branches, so a 0 is refused for the stopped daemon's file as
  // well.
  if (!daemon_takes(config)) return failure(NativeLLDPError::SetStateFailed{});
  // With the daemon stopped there is no interface list to ask, so the port names come from the
  // present file. A port without a line there gets none in the new text, and its requested mode is
  // then read back as No.
  const auto written = *state == ProtocolState::Disable ? save_to_lldpd_conf(config, port_names_of_lldpd_conf())
                                                        : write_running_config(config, deadline);
  if (!written) return failure(written.error());
  return global_config(deadline);
}

tl::expected<std::vector<Statistics>, SwitchConfigError> get_lldp_statistic() {
  const OperationDeadline deadline;
  const auto state = status_check();
  if (!state) return tl::unexpected(state.error());
  if (*state == ProtocolState::Disable) return std::vector<Statistics>{};
  auto neighbours = read_neighbours(deadline);
  if (!neighbours) return failure(neighbours.error());
  return std::move(*neighbours);
}

tl::expected<LLDPGlobalConfig, SwitchConfigError> activate_or_deactivate_lldp_config(ProtocolState requested) {
  const std::lock_guard one_change(lldp_changes);
  const auto state = status_check();
  if (!state) return tl::unexpected(state.error());
  // Asking for the state that already holds is an error, not a silent success: Enable while the
  // daemon runs answers ComponentFailed and the script is not run. NonExistant is not a state that
  // can be requested.
  const bool already = requested == *state || requested == ProtocolState::NonExistant;
  if (already) {
    return tl::unexpected(
        SwitchConfigError::ComponentFailed{"LLDP config", std::string(already_in_state_reason(requested))});
  }
  const std::string_view action = requested == ProtocolState::Enable ? "start" : "stop";
  if (const auto ran = run_init_script(action); !ran) return failure(ran.error());
  // The lock is still held here and std::mutex is not recursive, so this getter has to stay free
  // of it. It makes its own deadline, so the time the script took does not count against the read.
  if (requested == ProtocolState::Enable) return get_lldp_global_config();
  return parse_lldpd_conf();
}

}  // namespace ostrel::configuring::native::lldp
