/*
 * Translates between the per-port VLAN leaves of the datastore and a table of VLANs with a state
 * for each port. Reading walks the ports and turns each one's mode, trunk list, native and access
 * VLAN into marks, which are grouped by VLAN id. A change runs the other way: it takes one
 * session, stages edits through one settings object per port, applies them together at the end and
 * reads the result back. Because a call keeps the same settings objects throughout, a VLAN handled
 * later builds on what an earlier one staged. An error while staging returns before the apply.
 */
#include "configuring/native/vlan.hpp"

#include "configuring/native/vlan_port.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::configuring::native::vlan {
namespace {

using models::vlan::VLAN;
using models::vlan::VLANConfig;
using models::vlan::VLANState;
using rtk::sysrepo_session::Code;
using rtk::sysrepo_session::SessionGuard;
using rtk::sysrepo_session::SessionHolder;

// Ports "lan0" to "lan27"; interfaces of other names are neither read nor written.
constexpr int port_count = 28;
// VLAN ids that destroy_vlans removes; 1 is the default VLAN, 4095 and above are no VLANs.
constexpr std::uint16_t first_removable_id = 2;
constexpr std::uint16_t last_removable_id = 4095;

constexpr std::string_view access_mode = "ACCESS";
constexpr std::string_view trunk_mode = "TRUNK";

SwitchConfigError datastore_failed(Code code) { return SwitchConfigError::DatastoreFailed{code}; }

// A datastore VLAN text as an id; none for a text that is no number.
std::optional<std::uint16_t> vlan_id(std::string_view text) {
  return rtk::sysrepo_session::parse_unsigned<std::uint16_t>(text);
}

// Keeps two outcomes apart: an error means the read failed, an empty optional means the leaf is
// not set. Callers stop on the first and treat the second as a normal state.
tl::expected<std::optional<std::string>, SwitchConfigError> read_leaf(const SessionGuard& session,
                                                                      const std::string& path) {
  return rtk::sysrepo_session::get_string(session, path).map_error(datastore_failed);
}

// A deletion the datastore refuses to stage leaves the item as it was, and the operation goes on.
void stage_deletion(SessionGuard& session, const std::string& path) {
  static_cast<void>(rtk::sysrepo_session::delete_item(session, path));
}

// The VLAN records as the ports' marks build them, in the order of first mention.
class MembershipTable {
 public:
  // A later mark of the same port in the same VLAN replaces the earlier one.
  void mark(int port, std::string_view vlan_text, VLANState state) {
    // A text that is no number is counted under VLAN 1.
    const std::uint16_t id = vlan_id(vlan_text).value_or(1);
    // The current size is the position the new record is about to get. Marks for 10, 20 and 10
    // again store 10 at 0 and 20 at 1, and the third mark finds position 0.
    auto [position, inserted] = index_.try_emplace(id, vlans_.size());
    if (inserted) {
      VLAN& vlan = vlans_.emplace_back();
      vlan.id = id;
      // A port that never mentions this VLAN is thereby reported as No.
      vlan.ports.fill(VLANState::No);
    }
    vlans_[position->second].ports[static_cast<std::size_t>(port)] = state;
  }

  // Callable only on an expiring table, since it moves the records out and leaves the index
  // without them.
  [[nodiscard]] VLANConfig take() && { return VLANConfig{std::move(vlans_)}; }

 private:
  std::vector<VLAN> vlans_;
  // VLAN id to position in vlans_. Positions stay valid because records are only appended;
  // pointers would not survive the vector's growth.
  std::map<std::uint16_t, std::size_t> index_;
};

// Adds one port's marks to the table. A port without a mode, or with a mode other than the two
// known ones, adds none and is no error.
tl::expected<void, SwitchConfigError> read_port(const SessionGuard& session, int port, MembershipTable& table) {
  const std::string container = port_container(port);
  const auto mode = read_leaf(session, container + "/config/interface-mode");
  if (!mode) return tl::unexpected(mode.error());
  if (!*mode) return {};
  if (**mode == trunk_mode) {
    const auto tagged = rtk::sysrepo_session::get_string_list(session, container + "/config/trunk-vlans");
    if (!tagged) return tl::unexpected(datastore_failed(tagged.error()));
    for (const std::string& text : *tagged) table.mark(port, text, VLANState::Tagged);
    // The native VLAN is marked after the trunk list so that it wins. With trunk VLANs 10 and 20
    // and native VLAN 10, the port is Untagged in 10 and Tagged in 20.
    const auto native = read_leaf(session, container + "/config/native-vlan");
    if (!native) return tl::unexpected(native.error());
    if (*native) table.mark(port, **native, VLANState::Untagged);
  } else if (**mode == access_mode) {
    const auto access = read_leaf(session, container + "/config/access-vlan");
    if (!access) return tl::unexpected(access.error());
    if (*access) table.mark(port, **access, VLANState::Untagged);
  }
  return {};
}

// The 28 ports' settings for one changing operation.
std::vector<PortSettings> all_ports() {
  std::vector<PortSettings> ports;
  ports.reserve(port_count);
  // Added in ascending order, so that the position in the vector is the port number;
  // set_vlans_config indexes by it.
  for (int port = 0; port < port_count; ++port) ports.emplace_back(port);
  return ports;
}

// Stages the deletion of the leaf when its text is exactly value.
tl::expected<void, SwitchConfigError> remove_leaf_if_equals(SessionGuard& session, PortLeaf& leaf,
                                                            std::string_view value) {
  const LeafText& text = leaf.read(session);
  if (!text) return tl::unexpected(text.error());
  // The comparison is by text, not by number, so the value must be written the way the leaf holds
  // it. An absent leaf or another value counts as success.
  if (*text && **text == value) leaf.remove(session);
  return {};
}

// Tags V on the port, and takes it off the port's untagged settings.
tl::expected<void, SwitchConfigError> add_tagged(SessionGuard& session, PortSettings& port, const std::string& vlan) {
  // The check keeps a VLAN that is already tagged from being staged a second time.
  if (!port.trunk_vlans.contains(session, vlan)) {
    if (auto staged = port.trunk_vlans.add(session, vlan); !staged) return staged;
  }
  // Without these removals the port would name the same VLAN both tagged and untagged.
  if (auto removed = remove_leaf_if_equals(session, port.native_vlan, vlan); !removed) return removed;
  return remove_leaf_if_equals(session, port.access_vlan, vlan);
}

// Makes the VLAN the port's one untagged VLAN, according to its mode. A port without a mode
// becomes an access port, an access port has its access VLAN replaced, and a trunk gets it as
// native VLAN. A port in another mode is left unchanged.
tl::expected<void, SwitchConfigError> set_untagged(SessionGuard& session, PortSettings& port, std::string_view mode,
                                                   const std::string& vlan) {
  if (mode.empty()) {
    if (auto staged = port.mode.set(session, access_mode); !staged) return staged;
    return port.access_vlan.set(session, vlan);
  }
  if (mode == access_mode) return port.access_vlan.set(session, vlan);
  if (mode != trunk_mode) return {};
  // Replaces an earlier native VLAN. The lines below then take the VLAN off the tagged list and
  // drop a leftover access VLAN, so that the trunk has a single untagged setting.
  if (auto staged = port.native_vlan.set(session, vlan); !staged) return staged;
  if (port.trunk_vlans.contains(session, vlan)) port.trunk_vlans.remove(session, vlan);
  const LeafText& access = port.access_vlan.read(session);
  if (!access) return tl::unexpected(access.error());
  if (*access) port.access_vlan.remove(session);
  return {};
}

// Turns an access port, or one without a mode, into a trunk before tagging. An access port in VLAN
// 10 that gets 20 tagged ends as a trunk with native VLAN 10 and trunk VLAN 20. If it gets 10
// tagged instead, no native VLAN is set and 10 is just tagged.
tl::expected<void, SwitchConfigError> set_tagged(SessionGuard& session, PortSettings& port, std::string_view mode,
                                                 const std::string& vlan) {
  if (mode == access_mode) {
    // The access VLAN stays on the port untagged, as the trunk's native VLAN (unless it is V itself).
    const LeafText& access = port.access_vlan.read(session);
    if (!access) return tl::unexpected(access.error());
    if (*access) {
      const std::string access_text = **access;
      if (access_text != vlan) {
        if (auto staged = port.native_vlan.set(session, access_text); !staged) return staged;
      }
      port.access_vlan.remove(session);
    }
  }
  if (mode == access_mode || mode.empty()) {
    if (auto staged = port.mode.set(session, trunk_mode); !staged) return staged;
  }
  return add_tagged(session, port, vlan);
}

// Any state but Untagged is handled as Tagged, so the caller must have left out No.
tl::expected<void, SwitchConfigError> add_membership(SessionGuard& session, PortSettings& port, VLANState state,
                                                     const std::string& vlan) {
  const LeafText& mode = port.mode.read(session);
  if (!mode) return tl::unexpected(mode.error());
  // A copy: staging below may change the mode the port holds.
  const std::string mode_text = mode->value_or(std::string());
  return state == VLANState::Untagged ? set_untagged(session, port, mode_text, vlan)
                                      : set_tagged(session, port, mode_text, vlan);
}

// Compares as numbers, unlike remove_leaf_if_equals; a text that is no number is never among the
// ids.
bool is_among(const std::set<std::uint16_t>& ids, std::string_view text) {
  const auto id = vlan_id(text);
  return id && ids.contains(*id);
}

// Takes the ids off one port, and drops the port's container once no VLAN remains. For a trunk
// with 10 and 20 tagged and native VLAN 30, removing 10 and 20 keeps the container because of 30;
// removing all three deletes it. A port without a mode is not touched.
tl::expected<void, SwitchConfigError> remove_from_port(SessionGuard& session, PortSettings& port,
                                                       const std::set<std::uint16_t>& ids) {
  const LeafText& mode = port.mode.read(session);
  if (!mode) return tl::unexpected(mode.error());
  if (!*mode) return {};
  if (**mode == trunk_mode) {
    for (const std::string& text : port.trunk_vlans.entries(session)) {
      if (is_among(ids, text)) port.trunk_vlans.remove(session, text);
    }
    const LeafText& native = port.native_vlan.read(session);
    if (!native) return tl::unexpected(native.error());
    if (*native && is_among(ids, **native)) port.native_vlan.remove(session);
    // A trunk left without any VLAN is no VLAN port any more.
    if (port.trunk_vlans.empty(session) && !port.native_vlan.read(session)->has_value()) {
      stage_deletion(session, port.container);
    }
  } else if (**mode == access_mode) {
    const LeafText& access = port.access_vlan.read(session);
    if (!access) return tl::unexpected(access.error());
    if (*access && is_among(ids, **access)) {
      port.access_vlan.remove(session);
      // An access port has just the one VLAN, so losing it always removes the container.
      stage_deletion(session, port.container);
    }
  }
  return {};
}

// The single apply of a change, then the configuration read back on the same session.
VlansResult apply_and_read_back(SessionGuard& session) {
  // Until this point the edits are only staged on the session. If the apply fails, its error is
  // returned and nothing is read back.
  if (auto applied = rtk::sysrepo_session::apply_changes(session); !applied) {
    return tl::unexpected(datastore_failed(applied.error()));
  }
  return get_vlans_config(session);
}

}  // namespace

VlansResult get_vlans_config(SessionHolder& holder) {
  const SessionGuard session = rtk::sysrepo_session::get_session(holder);
  return get_vlans_config(session);
}

// Works on a session the caller already holds, so that a change can be read back under its own
// guard. Ports are read in ascending order, which also decides the order of the VLANs in the
// answer. The first failed read discards what was gathered.
VlansResult get_vlans_config(const SessionGuard& session) {
  MembershipTable table;
  for (int port = 0; port < port_count; ++port) {
    if (auto read = read_port(session, port, table); !read) return tl::unexpected(read.error());
  }
  return std::move(table).take();
}

// Adds memberships to what the ports already have; it does not replace the whole configuration.
// VLANs missing from the list are not removed as such, and their order counts: if 10 and then 20
// are untagged on a port without a mode, it ends as an access port in 20.
VlansResult set_vlans_config(std::vector<VLAN> vlans, SessionHolder& holder) {
  SessionGuard session = rtk::sysrepo_session::get_session(holder);
  std::vector<PortSettings> ports = all_ports();
  for (const VLAN& vlan : vlans) {
    // The default VLAN is never written, whatever states it carries.
    if (vlan.id == 1) continue;
    const std::string id_text = std::to_string(vlan.id);
    for (int port = 0; port < port_count; ++port) {
      const VLANState state = vlan.ports[static_cast<std::size_t>(port)];
      // No leaves the port as it is; it does not take the VLAN off. destroy_vlans is the way to
      // remove one.
      if (state == VLANState::No) continue;
      if (auto added = add_membership(session, ports[static_cast<std::size_t>(port)], state, id_text); !added) {
        return tl::unexpected(added.error());
      }
    }
  }
  return apply_and_read_back(session);
}

VlansResult destroy_vlans(std::set<std::uint16_t> ids, SessionHolder& holder) {
  // Ids out of range are dropped silently rather than refused. This must precede the check for an
  // empty set: {0, 1} becomes empty, so the current configuration is returned without an apply.
  std::erase_if(ids, [](std::uint16_t id) { return id < first_removable_id || id > last_removable_id; });
  SessionGuard session = rtk::sysrepo_session::get_session(holder);
  if (ids.empty()) return get_vlans_config(session);
  for (PortSettings& port : all_ports()) {
    if (auto removed = remove_from_port(session, port, ids); !removed) return tl::unexpected(removed.error());
  }
  return apply_and_read_back(session);
}

// The same check for a single leaf given by its path, with a PortLeaf made just for this call. It
// only stages the deletion; applying is left to the caller.
tl::expected<void, SwitchConfigError> remove_if_equals(SessionGuard& session, std::string_view path,
                                                       std::string_view value) {
  PortLeaf leaf{std::string(path)};
  return remove_leaf_if_equals(session, leaf, value);
}

}  // namespace ostrel::configuring::native::vlan
