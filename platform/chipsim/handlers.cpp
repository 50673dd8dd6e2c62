#include "platform/chipsim/handlers.hpp"

#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include "rtrpc/debug.hpp"
#include "rtrpc/l2.hpp"
#include "rtrpc/mirror.hpp"
#include "rtrpc/port.hpp"
#include "rtrpc/result.hpp"
#include "rtrpc/switch.hpp"
#include "rtrpc/trunk.hpp"

namespace platform::chipsim {

std::uint32_t Message::word(std::size_t at) const {
  std::uint32_t value = 0;
  read(at, &value, sizeof value);
  return value;
}

void Message::set_word(std::size_t at, std::uint32_t value) { write(at, &value, sizeof value); }

void Message::read(std::size_t at, void* out, std::size_t length) const {
  std::memcpy(out, bytes_.data() + at, length);
}

void Message::write(std::size_t at, const void* data, std::size_t length) {
  std::memcpy(bytes_.data() + at, data, length);
}

namespace {

using rtrpc::kOk;

using rtrpc::kInvalidInput;

// Runs the body on the port at the offset, or answers the SDK's code for an invalid port.
template <typename Body>
std::int32_t on_port(ChipState& state, const Message& message, std::size_t port_at, Body body) {
  const std::uint32_t port = message.word(port_at);
  if (port >= state.ports.size()) return rtrpc::kInvalidPort;
  body(state.ports[port]);
  return kOk;
}

// A per-port word at (port place, value place) that reads back what was written.
template <std::uint32_t PortState::*Field, std::size_t PortAt, std::size_t ValueAt>
std::int32_t get_port_word(ChipState& state, Message& message) {
  return on_port(state, message, PortAt, [&](const PortState& port) { message.set_word(ValueAt, port.*Field); });
}
template <std::uint32_t PortState::*Field, std::size_t PortAt, std::size_t ValueAt>
std::int32_t set_port_word(ChipState& state, Message& message) {
  return on_port(state, message, PortAt, [&](PortState& port) { port.*Field = message.word(ValueAt); });
}

bool link_up(const PortState& port) { return port.cable && port.admin != 0; }

std::int32_t port_link_get(ChipState& state, Message& message) {
  return on_port(state, message, 24, [&](const PortState& port) { message.set_word(36, link_up(port) ? 1 : 0); });
}

std::int32_t port_speed_duplex_get(ChipState& state, Message& message) {
  return on_port(state, message, 4, [&](const PortState& port) {
    const bool negotiated = port.autoneg != 0;
    message.set_word(8, negotiated ? port.negotiated_speed : port.forced_speed);
    message.set_word(12, negotiated ? port.negotiated_duplex : port.forced_duplex);
  });
}

std::int32_t port_force_mode_get(ChipState& state, Message& message) {
  return on_port(state, message, 4, [&](const PortState& port) {
    message.set_word(8, port.forced_speed);
    message.set_word(12, port.forced_duplex);
    message.set_word(16, port.forced_flow_control);
  });
}

std::int32_t port_force_mode_set(ChipState& state, Message& message) {
  return on_port(state, message, 4, [&](PortState& port) {
    port.forced_speed = message.word(8);
    port.forced_duplex = message.word(12);
    port.forced_flow_control = message.word(16);
  });
}

std::int32_t max_frame_get(ChipState& state, Message& message) {
  const std::uint32_t speed_class = message.word(8);
  if (speed_class >= kSpeedClasses) return kInvalidInput;
  return on_port(state, message, 20, [&](const PortState& port) { message.set_word(4, port.max_frame[speed_class]); });
}

std::int32_t max_frame_set(ChipState& state, Message& message) {
  const std::uint32_t speed_class = message.word(8);
  if (speed_class >= kSpeedClasses) return kInvalidInput;
  return on_port(state, message, 20, [&](PortState& port) { port.max_frame[speed_class] = message.word(4); });
}

std::int32_t device_info_get(ChipState& state, Message& message) {
  message.write(8, state.device_info.bytes.data(), state.device_info.bytes.size());
  return kOk;
}

std::int32_t trunk_mode_get(ChipState& state, Message& message) {
  message.set_word(4, state.trunk_mode);
  return kOk;
}

std::int32_t trunk_mode_set(ChipState& state, Message& message) {
  state.trunk_mode = message.word(4);
  return kOk;
}

std::int32_t trunk_bind(ChipState& state, Message& message, bool write) {
  const std::uint32_t trunk = message.word(8);
  const std::uint32_t type = message.word(192);
  if (trunk >= kTrunks || type >= kTrafficTypes) return kInvalidInput;
  if (write) {
    const std::uint32_t algorithm = message.word(12);
    if (algorithm >= kAlgorithms) return kInvalidInput;
    state.trunk_bind[trunk][type] = algorithm;
  } else {
    message.set_word(12, state.trunk_bind[trunk][type]);
  }
  return kOk;
}
std::int32_t trunk_bind_get(ChipState& state, Message& message) { return trunk_bind(state, message, false); }
std::int32_t trunk_bind_set(ChipState& state, Message& message) { return trunk_bind(state, message, true); }

std::int32_t trunk_param(ChipState& state, Message& message, bool write) {
  const std::uint32_t type = message.word(196);
  const std::uint32_t algorithm = message.word(12);
  if (type >= kTrafficTypes || algorithm >= kAlgorithms) return kInvalidInput;
  if (write) {
    state.hash_params[type][algorithm] = message.word(16);
  } else {
    message.set_word(16, state.hash_params[type][algorithm]);
  }
  return kOk;
}
std::int32_t trunk_param_get(ChipState& state, Message& message) { return trunk_param(state, message, false); }
std::int32_t trunk_param_set(ChipState& state, Message& message) { return trunk_param(state, message, true); }

std::int32_t trunk_members(ChipState& state, Message& message, bool write) {
  const std::uint32_t trunk = message.word(8);
  if (trunk >= kTrunks) return kInvalidInput;
  rtrpc::PortMask& members = state.trunk_members[trunk];
  if (write) {
    message.read(20, &members, sizeof members);
  } else {
    message.write(20, &members, sizeof members);
  }
  return kOk;
}
std::int32_t trunk_members_get(ChipState& state, Message& message) { return trunk_members(state, message, false); }
std::int32_t trunk_members_set(ChipState& state, Message& message) { return trunk_members(state, message, true); }

std::int32_t mirror_group(ChipState& state, Message& message, bool write) {
  const std::uint32_t group = message.word(4);
  if (group >= kMirrorGroups) return kInvalidInput;
  rtrpc::MirrorEntry& entry = state.mirror_groups[group];
  if (write) {
    message.read(40, &entry, sizeof entry);
  } else {
    message.write(40, &entry, sizeof entry);
  }
  return kOk;
}
std::int32_t mirror_group_get(ChipState& state, Message& message) { return mirror_group(state, message, false); }
std::int32_t mirror_group_set(ChipState& state, Message& message) { return mirror_group(state, message, true); }

std::int32_t aging_time_get(ChipState& state, Message& message) {
  const std::uint32_t type = message.word(12);
  if (type >= kAgingTypes) return kInvalidInput;
  message.set_word(16, state.aging_time[type]);
  return kOk;
}

std::int32_t aging_time_set(ChipState& state, Message& message) {
  const std::uint32_t type = message.word(4);
  if (type >= kAgingTypes) return kInvalidInput;
  state.aging_time[type] = message.word(8);
  return kOk;
}

std::int32_t new_mac_op_get(ChipState& state, Message& message) {
  return on_port(state, message, 4, [&](const PortState& port) {
    message.set_word(12, port.learning_mode);
    message.set_word(20, port.learning_action);
  });
}

// The L2 tables: entries keyed by VLAN and MAC, kept in slots whose number is the walk's scan index.
template <typename Entry>
bool same_key(const Entry& a, const Entry& b) {
  return a.vid == b.vid && std::memcmp(a.mac, b.mac, sizeof a.mac) == 0;
}

template <typename Entry>
std::optional<Entry>* find_slot(std::vector<std::optional<Entry>>& table, const Entry& key) {
  for (auto& slot : table) {
    if (slot && same_key(*slot, key)) return &slot;
  }
  return nullptr;
}

template <typename Entry>
std::int32_t add_entry(std::vector<std::optional<Entry>>& table, Message& message) {
  Entry entry{};
  message.read(16, &entry, sizeof entry);
  std::optional<Entry>* slot = find_slot(table, entry);
  if (slot == nullptr) {
    for (auto& candidate : table) {
      if (!candidate) {
        slot = &candidate;
        break;
      }
    }
  }
  if (slot == nullptr) return kTableFull;
  *slot = entry;
  message.write(16, &entry, sizeof entry);
  return kOk;
}

template <typename Entry>
std::int32_t get_entry(std::vector<std::optional<Entry>>& table, Message& message) {
  Entry key{};
  message.read(16, &key, sizeof key);
  const std::optional<Entry>* slot = find_slot(table, key);
  if (slot == nullptr) return rtrpc::kEntryNotFound;
  message.write(16, &**slot, sizeof(Entry));
  return kOk;
}

template <typename Entry>
std::int32_t delete_entry(std::vector<std::optional<Entry>>& table, Message& message) {
  Entry key{};
  key.vid = static_cast<decltype(key.vid)>(message.word(4));
  message.read(8, key.mac, sizeof key.mac);
  std::optional<Entry>* slot = find_slot(table, key);
  if (slot == nullptr) return rtrpc::kEntryNotFound;
  slot->reset();
  return kOk;
}

// The next entry after the scan index that the filter admits; the end of the table answers 0xF01C.
template <typename Entry, typename Admit>
std::int32_t next_entry(std::vector<std::optional<Entry>>& table, Message& message, std::size_t scan_at, Admit admit) {
  std::int32_t scan = 0;
  message.read(scan_at, &scan, sizeof scan);
  for (std::size_t slot = scan < 0 ? 0 : static_cast<std::size_t>(scan) + 1; slot < table.size(); ++slot) {
    if (table[slot] && admit(*table[slot])) {
      const auto found = static_cast<std::int32_t>(slot);
      message.write(16, &*table[slot], sizeof(Entry));
      message.write(scan_at, &found, sizeof found);
      return kOk;
    }
  }
  return rtrpc::kEntryNotFound;
}

std::int32_t unicast_add(ChipState& state, Message& message) { return add_entry(state.unicast, message); }
std::int32_t unicast_get(ChipState& state, Message& message) { return get_entry(state.unicast, message); }
std::int32_t unicast_delete(ChipState& state, Message& message) { return delete_entry(state.unicast, message); }
std::int32_t unicast_next(ChipState& state, Message& message) {
  // Flag 1 walks every entry, static ones among them; flag 0 only the learned ones.
  const bool include_static = message.word(108) != 0;
  return next_entry(state.unicast, message, 112, [&](const UnicastEntry& entry) {
    return include_static || (entry.flags & ostrel::rtk::rtrpc_l2::kStaticEntryFlag) == 0;
  });
}
std::int32_t multicast_add(ChipState& state, Message& message) { return add_entry(state.multicast, message); }
std::int32_t multicast_get(ChipState& state, Message& message) { return get_entry(state.multicast, message); }
std::int32_t multicast_delete(ChipState& state, Message& message) { return delete_entry(state.multicast, message); }
std::int32_t multicast_next(ChipState& state, Message& message) {
  return next_entry(state.multicast, message, 92, [](const MulticastEntry&) { return true; });
}

template <std::uint32_t LogSettings::*Field>
std::int32_t log_word_get(ChipState& state, Message& message) {
  message.set_word(4, state.log.*Field);
  return kOk;
}
template <std::uint32_t LogSettings::*Field>
std::int32_t log_word_set(ChipState& state, Message& message) {
  state.log.*Field = message.word(4);
  return kOk;
}

std::int32_t log_module_mask_get(ChipState& state, Message& message) {
  message.write(8, &state.log.module_mask, sizeof state.log.module_mask);
  return kOk;
}

std::int32_t log_module_mask_set(ChipState& state, Message& message) {
  message.read(8, &state.log.module_mask, sizeof state.log.module_mask);
  return kOk;
}

std::int32_t log_config_get(ChipState& state, Message& message) {
  const LogSettings& log = state.log;
  const rtrpc::LogConfig config{
      .threshold = log.threshold,
      .level_mask = log.level_mask,
      .type = log.type,
      .module_mask = static_cast<std::uint32_t>(log.module_mask),
      .format = log.format,
      .initialised = log.initialised,
  };
  message.write(0, &config, sizeof config);
  return kOk;
}

// An operation, by the type of its stub, and the handler that serves it.
struct Binding {
  rtrpc::stub::Operation operation;
  Handler handler;
};

namespace stubs = rtrpc::stubs;

template <typename StubType>
constexpr Binding bind(Handler handler) {
  return {StubType::kOperation, handler};
}

constexpr Binding kHandlers[] = {
    bind<stubs::rtrpc_port_link_get>(port_link_get),
    bind<stubs::rtrpc_port_speedDuplex_get>(port_speed_duplex_get),
    bind<stubs::rtrpc_port_phyAutoNegoEnable_get>(get_port_word<&PortState::autoneg, 24, 36>),
    bind<stubs::rtrpc_port_phyAutoNegoEnable_set>(set_port_word<&PortState::autoneg, 24, 36>),
    bind<stubs::rtrpc_port_adminEnable_get>(get_port_word<&PortState::admin, 24, 36>),
    bind<stubs::rtrpc_port_adminEnable_set>(set_port_word<&PortState::admin, 24, 36>),
    bind<stubs::rtrpc_port_phyAutoNegoAbility_get>(get_port_word<&PortState::ability, 4, 8>),
    bind<stubs::rtrpc_port_phyAutoNegoAbility_set>(set_port_word<&PortState::ability, 4, 8>),
    bind<stubs::rtrpc_port_phyForceModeAbility_get>(port_force_mode_get),
    bind<stubs::rtrpc_port_phyForceModeAbility_set>(port_force_mode_set),
    bind<stubs::rtrpc_switch_portMaxPktLenLinkSpeed_get>(max_frame_get),
    bind<stubs::rtrpc_switch_portMaxPktLenLinkSpeed_set>(max_frame_set),
    bind<stubs::rtrpc_switch_deviceInfo_get>(device_info_get),
    bind<stubs::rtrpc_trunk_mode_get>(trunk_mode_get),
    bind<stubs::rtrpc_trunk_mode_set>(trunk_mode_set),
    bind<stubs::rtrpc_trunk_distributionAlgorithmTypeBind_get>(trunk_bind_get),
    bind<stubs::rtrpc_trunk_distributionAlgorithmTypeBind_set>(trunk_bind_set),
    bind<stubs::rtrpc_trunk_distributionAlgorithmTypeParam_get>(trunk_param_get),
    bind<stubs::rtrpc_trunk_distributionAlgorithmTypeParam_set>(trunk_param_set),
    bind<stubs::rtrpc_trunk_localPort_get>(trunk_members_get),
    bind<stubs::rtrpc_trunk_localPort_set>(trunk_members_set),
    bind<stubs::rtrpc_mirror_group_get>(mirror_group_get),
    bind<stubs::rtrpc_mirror_group_set>(mirror_group_set),
    bind<stubs::rtrpc_l2_agingTime_get>(aging_time_get),
    bind<stubs::rtrpc_l2_agingTime_set>(aging_time_set),
    bind<stubs::rtrpc_l2_portNewMacOp_get>(new_mac_op_get),
    bind<stubs::rtrpc_l2_portNewMacOp_set>(set_port_word<&PortState::learning_mode, 4, 8>),
    bind<stubs::rtrpc_l2_addr_add>(unicast_add),
    bind<stubs::rtrpc_l2_addr_get>(unicast_get),
    bind<stubs::rtrpc_l2_addr_del>(unicast_delete),
    bind<stubs::rtrpc_l2_nextValidAddr_get>(unicast_next),
    bind<stubs::rtrpc_l2_mcastAddr_add>(multicast_add),
    bind<stubs::rtrpc_l2_mcastAddr_get>(multicast_get),
    bind<stubs::rtrpc_l2_mcastAddr_del>(multicast_delete),
    bind<stubs::rtrpc_l2_nextValidMcastAddr_get>(multicast_next),
    bind<stubs::rtrpc_rt_log_enable_get>(log_word_get<&LogSettings::enable>),
    bind<stubs::rtrpc_rt_log_enable_set>(log_word_set<&LogSettings::enable>),
    bind<stubs::rtrpc_rt_log_level_get>(log_word_get<&LogSettings::threshold>),
    bind<stubs::rtrpc_rt_log_level_set>(log_word_set<&LogSettings::threshold>),
    bind<stubs::rtrpc_rt_log_mask_get>(log_word_get<&LogSettings::level_mask>),
    bind<stubs::rtrpc_rt_log_mask_set>(log_word_set<&LogSettings::level_mask>),
    bind<stubs::rtrpc_rt_log_type_get>(log_word_get<&LogSettings::type>),
    bind<stubs::rtrpc_rt_log_type_set>(log_word_set<&LogSettings::type>),
    bind<stubs::rtrpc_rt_log_format_get>(log_word_get<&LogSettings::format>),
    bind<stubs::rtrpc_rt_log_format_set>(log_word_set<&LogSettings::format>),
    bind<stubs::rtrpc_rt_log_moduleMask_get>(log_module_mask_get),
    bind<stubs::rtrpc_rt_log_moduleMask_set>(log_module_mask_set),
    bind<stubs::rtrpc_rt_log_config_get>(log_config_get),
};

constexpr bool each_operation_bound_once() {
  for (std::size_t i = 0; i < std::size(kHandlers); ++i) {
    for (std::size_t j = i + 1; j < std::size(kHandlers); ++j) {
      const rtrpc::stub::Operation& a = kHandlers[i].operation;
      const rtrpc::stub::Operation& b = kHandlers[j].operation;
      if (a.direction == b.direction && a.command() == b.command()) return false;
    }
  }
  return true;
}
static_assert(each_operation_bound_once(), "an operation has two handlers");

using HandlerKey = std::pair<rtrpc::Direction, std::uint32_t>;

std::map<HandlerKey, Handler> handler_index() {
  std::map<HandlerKey, Handler> index;
  for (const Binding& binding : kHandlers) {
    index.emplace(HandlerKey{binding.operation.direction, binding.operation.command()}, binding.handler);
  }
  return index;
}

}  // namespace

Handler find_handler(rtrpc::Direction direction, std::uint32_t command) {
  static const std::map<HandlerKey, Handler> index = handler_index();
  const auto found = index.find({direction, command});
  return found == index.end() ? nullptr : found->second;
}

}  // namespace platform::chipsim
