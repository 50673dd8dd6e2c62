// VLAN membership of the 28 ports, kept in the datastore's per-port switched-VLAN settings (an access
// port's one untagged VLAN; a trunk port's tagged VLANs and native VLAN) and answered per VLAN.
//
// Every operation holds the datastore session from its first read through its apply and its read-back,
// so two changes never mix their staged edits, and one that fails leaves nothing staged.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "configuring/switch_config_error.hpp"
#include "models/vlan.hpp"
#include "rtk/sysrepo_session.hpp"

namespace ostrel::configuring::native::vlan {

using VlansResult = tl::expected<models::vlan::VLANConfig, SwitchConfigError>;

// One VLAN record per VLAN id, in the order of first mention (port 0 first; a trunk port's tagged
// VLANs before its native VLAN). A text that is no VLAN id counts as VLAN 1.
[[nodiscard]] VlansResult get_vlans_config(
    rtk::sysrepo_session::SessionHolder& holder = rtk::sysrepo_session::SYSREPO_SESSION);
// The same read on a session the caller already holds.
[[nodiscard]] VlansResult get_vlans_config(const rtk::sysrepo_session::SessionGuard& session);

// Adds the memberships that the records mark Tagged or Untagged (a port marked No keeps what it has;
// VLAN 1 is left alone), applies once, even with nothing staged, and answers the configuration read back.
[[nodiscard]] VlansResult set_vlans_config(
    std::vector<models::vlan::VLAN> vlans,
    rtk::sysrepo_session::SessionHolder& holder = rtk::sysrepo_session::SYSREPO_SESSION);

// Removes the VLANs 2 to 4095 among the ids from every port (other ids are dropped); a port left without
// VLANs loses its switched-VLAN settings. Answers the configuration read back.
[[nodiscard]] VlansResult destroy_vlans(
    std::set<std::uint16_t> ids, rtk::sysrepo_session::SessionHolder& holder = rtk::sysrepo_session::SYSREPO_SESSION);

// Stages the deletion of the leaf at path when its text is exactly value.
[[nodiscard]] tl::expected<void, SwitchConfigError> remove_if_equals(rtk::sysrepo_session::SessionGuard& session,
                                                                     std::string_view path, std::string_view value);

}  // namespace ostrel::configuring::native::vlan
