#include "configuring/native/vlan.hpp"

#include <fmt/format.h>

#include <algorithm>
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

// The datastore paths of one port's switched-VLAN settings.
struct PortPaths {
  explicit PortPaths(int port)
      : container(
            fmt::format("/openconfig-interfaces:interfaces/interface[name='lan{}']/openconfig-if-ethernet:ethernet/"
                        "openconfig-vlan:switched-vlan",
                        port)),
        mode(container + "/config/interface-mode"),
        access_vlan(container + "/config/access-vlan"),
        native_vlan(container + "/config/native-vlan"),
        trunk_vlans(container + "/config/trunk-vlans") {}

  // One entry of the trunk-vlans leaf-list.
  [[nodiscard]] std::string trunk_entry(std::string_view text) const {
    return fmt::format("{}[.='{}']", trunk_vlans, text);
  }

  std::string container;
  std::string mode;
  std::string access_vlan;
  std::string native_vlan;
  std::string trunk_vlans;
};

// A datastore VLAN text as an id; none for a text that is no number.
std::optional<std::uint16_t> vlan_id(std::string_view text) {
  return rtk::sysrepo_session::parse_unsigned<std::uint16_t>(text);
}

tl::expected<std::optional<std::string>, SwitchConfigError> read_leaf(const SessionGuard& session,
                                                                      const std::string& path) {
  return rtk::sysrepo_session::get_string(session, path).map_error(datastore_failed);
}

// The read of a leaf-list where its failure counts as an empty list.
std::vector<std::string> read_list_or_empty(const SessionGuard& session, const std::string& path) {
  return rtk::sysrepo_session::get_string_list(session, path).value_or(std::vector<std::string>());
}

tl::expected<void, SwitchConfigError> stage(SessionGuard& session, const std::string& path, std::string_view value) {
  return rtk::sysrepo_session::set_string(session, path, value).map_error(datastore_failed);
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
    const std::uint16_t id = vlan_id(vlan_text).value_or(1);
    auto [position, inserted] = index_.try_emplace(id, vlans_.size());
    if (inserted) {
      VLAN& vlan = vlans_.emplace_back();
      vlan.id = id;
      vlan.ports.fill(VLANState::No);
    }
    vlans_[position->second].ports[static_cast<std::size_t>(port)] = state;
  }

  [[nodiscard]] VLANConfig take() && { return VLANConfig{std::move(vlans_)}; }

 private:
  std::vector<VLAN> vlans_;
  std::map<std::uint16_t, std::size_t> index_;
};

tl::expected<void, SwitchConfigError> read_port(const SessionGuard& session, int port, MembershipTable& table) {
  const PortPaths paths(port);
  const auto mode = read_leaf(session, paths.mode);
  if (!mode) return tl::unexpected(mode.error());
  if (!*mode) return {};
  if (**mode == trunk_mode) {
    const auto tagged = rtk::sysrepo_session::get_string_list(session, paths.trunk_vlans);
    if (!tagged) return tl::unexpected(datastore_failed(tagged.error()));
    for (const std::string& text : *tagged) table.mark(port, text, VLANState::Tagged);
    const auto native = read_leaf(session, paths.native_vlan);
    if (!native) return tl::unexpected(native.error());
    if (*native) table.mark(port, **native, VLANState::Untagged);
  } else if (**mode == access_mode) {
    const auto access = read_leaf(session, paths.access_vlan);
    if (!access) return tl::unexpected(access.error());
    if (*access) table.mark(port, **access, VLANState::Untagged);
  }
  return {};
}

// Tags V on the port, and takes it off the port's untagged settings.
tl::expected<void, SwitchConfigError> add_tagged(SessionGuard& session, const PortPaths& paths,
                                                 const std::string& vlan) {
  const auto tagged = read_list_or_empty(session, paths.trunk_vlans);
  if (std::find(tagged.begin(), tagged.end(), vlan) == tagged.end()) {
    if (auto staged = stage(session, paths.trunk_vlans, vlan); !staged) return staged;
  }
  if (auto removed = remove_if_equals(session, paths.native_vlan, vlan); !removed) return removed;
  return remove_if_equals(session, paths.access_vlan, vlan);
}

tl::expected<void, SwitchConfigError> set_untagged(SessionGuard& session, const PortPaths& paths, std::string_view mode,
                                                   const std::string& vlan) {
  if (mode.empty()) {
    if (auto staged = stage(session, paths.mode, access_mode); !staged) return staged;
    return stage(session, paths.access_vlan, vlan);
  }
  if (mode == access_mode) return stage(session, paths.access_vlan, vlan);
  if (mode != trunk_mode) return {};
  if (auto staged = stage(session, paths.native_vlan, vlan); !staged) return staged;
  for (const std::string& text : read_list_or_empty(session, paths.trunk_vlans)) {
    if (text == vlan) stage_deletion(session, paths.trunk_entry(text));
  }
  const auto access = read_leaf(session, paths.access_vlan);
  if (!access) return tl::unexpected(access.error());
  if (*access) stage_deletion(session, paths.access_vlan);
  return {};
}

tl::expected<void, SwitchConfigError> set_tagged(SessionGuard& session, const PortPaths& paths, std::string_view mode,
                                                 const std::string& vlan) {
  if (mode == access_mode) {
    // The access VLAN stays on the port untagged, as the trunk's native VLAN (unless it is V itself).
    const auto access = read_leaf(session, paths.access_vlan);
    if (!access) return tl::unexpected(access.error());
    if (*access && **access != vlan) {
      if (auto staged = stage(session, paths.native_vlan, **access); !staged) return staged;
    }
    if (*access) stage_deletion(session, paths.access_vlan);
  }
  if (mode == access_mode || mode.empty()) {
    if (auto staged = stage(session, paths.mode, trunk_mode); !staged) return staged;
  }
  return add_tagged(session, paths, vlan);
}

tl::expected<void, SwitchConfigError> add_membership(SessionGuard& session, int port, VLANState state,
                                                     const std::string& vlan) {
  const PortPaths paths(port);
  const auto mode = read_leaf(session, paths.mode);
  if (!mode) return tl::unexpected(mode.error());
  const std::string_view mode_text = mode->has_value() ? std::string_view(**mode) : std::string_view();
  return state == VLANState::Untagged ? set_untagged(session, paths, mode_text, vlan)
                                      : set_tagged(session, paths, mode_text, vlan);
}

bool is_among(const std::set<std::uint16_t>& ids, std::string_view text) {
  const auto id = vlan_id(text);
  return id && ids.contains(*id);
}

tl::expected<void, SwitchConfigError> remove_from_port(SessionGuard& session, int port,
                                                       const std::set<std::uint16_t>& ids) {
  const PortPaths paths(port);
  const auto mode = read_leaf(session, paths.mode);
  if (!mode) return tl::unexpected(mode.error());
  if (!*mode) return {};
  if (**mode == trunk_mode) {
    for (const std::string& text : read_list_or_empty(session, paths.trunk_vlans)) {
      if (is_among(ids, text)) stage_deletion(session, paths.trunk_entry(text));
    }
    const auto native = read_leaf(session, paths.native_vlan);
    if (!native) return tl::unexpected(native.error());
    if (*native && is_among(ids, **native)) stage_deletion(session, paths.native_vlan);
    // A trunk left without any VLAN is no VLAN port any more.
    const bool native_left = read_leaf(session, paths.native_vlan).value_or(std::nullopt).has_value();
    if (read_list_or_empty(session, paths.trunk_vlans).empty() && !native_left)
      stage_deletion(session, paths.container);
  } else if (**mode == access_mode) {
    const auto access = read_leaf(session, paths.access_vlan);
    if (!access) return tl::unexpected(access.error());
    if (*access && is_among(ids, **access)) {
      stage_deletion(session, paths.access_vlan);
      stage_deletion(session, paths.container);
    }
  }
  return {};
}

// The single apply of a change, then the configuration read back on the same session.
VlansResult apply_and_read_back(SessionGuard& session) {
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

VlansResult get_vlans_config(const SessionGuard& session) {
  MembershipTable table;
  for (int port = 0; port < port_count; ++port) {
    if (auto read = read_port(session, port, table); !read) return tl::unexpected(read.error());
  }
  return std::move(table).take();
}

VlansResult set_vlans_config(std::vector<VLAN> vlans, SessionHolder& holder) {
  SessionGuard session = rtk::sysrepo_session::get_session(holder);
  for (const VLAN& vlan : vlans) {
    if (vlan.id == 1) continue;
    const std::string id_text = std::to_string(vlan.id);
    for (int port = 0; port < port_count; ++port) {
      const VLANState state = vlan.ports[static_cast<std::size_t>(port)];
      if (state == VLANState::No) continue;
      if (auto added = add_membership(session, port, state, id_text); !added) return tl::unexpected(added.error());
    }
  }
  return apply_and_read_back(session);
}

VlansResult destroy_vlans(std::set<std::uint16_t> ids, SessionHolder& holder) {
  std::erase_if(ids, [](std::uint16_t id) { return id < first_removable_id || id > last_removable_id; });
  SessionGuard session = rtk::sysrepo_session::get_session(holder);
  if (ids.empty()) return get_vlans_config(session);
  for (int port = 0; port < port_count; ++port) {
    if (auto removed = remove_from_port(session, port, ids); !removed) return tl::unexpected(removed.error());
  }
  return apply_and_read_back(session);
}

tl::expected<void, SwitchConfigError> remove_if_equals(SessionGuard& session, std::string_view path,
                                                       std::string_view value) {
  const std::string leaf(path);
  const auto text = read_leaf(session, leaf);
  if (!text) return tl::unexpected(text.error());
  if (*text && **text == value) stage_deletion(session, leaf);
  return {};
}

}  // namespace ostrel::configuring::native::vlan
