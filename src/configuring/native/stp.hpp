// Spanning tree, kept in the datastore's spanning-tree leaves: the configuration that the protocol
// program runs from (read, checked and written, switched on and off) and the state it keeps there
// (bridge and root, ports, BPDU counters). The daemon only reads and writes the leaves.
//
// Every operation holds the datastore session for its whole run, read-back included, so two changes run
// one after the other and one that is refused or fails leaves nothing staged.
#pragma once

#include <string_view>

#include <tl/expected.hpp>

#include "configuring/switch_config_error.hpp"
#include "models/shared_types.hpp"
#include "models/stp.hpp"
#include "rtk/sysrepo_session.hpp"

namespace ostrel::configuring::native::stp {

template <class T>
using Result = tl::expected<T, SwitchConfigError>;

// Never fails: a leaf that is missing or unreadable takes its default.
[[nodiscard]] Result<models::stp::STPConfig> get_stp_config(
    rtk::sysrepo_session::SessionHolder& holder = rtk::sysrepo_session::SYSREPO_SESSION);
// The same read on a session the caller already holds.
[[nodiscard]] Result<models::stp::STPConfig> get_stp_config(const rtk::sysrepo_session::SessionGuard& session);

// Checks the values one by one while staging them (the first refusal is answered, "Error while
// configuring: ..."), applies, and answers the configuration read back.
[[nodiscard]] Result<models::stp::STPConfig> set_stp_config(
    const models::stp::STPConfig& config,
    rtk::sysrepo_session::SessionHolder& holder = rtk::sysrepo_session::SYSREPO_SESSION);

// Switches spanning tree on (with the version read) or off; the state already in force is refused.
[[nodiscard]] Result<models::stp::STPConfig> activate_or_deactivate_stp_config(
    bool activate, rtk::sysrepo_session::SessionHolder& holder = rtk::sysrepo_session::SYSREPO_SESSION);

// The state the protocol program keeps. Never fail: what cannot be read is answered as a neutral value
// (counters, costs and uptimes 0, addresses all zero, root port 0, priorities 32768).
[[nodiscard]] Result<models::stp::STPStatus> get_status(
    rtk::sysrepo_session::SessionHolder& holder = rtk::sysrepo_session::SYSREPO_SESSION);
[[nodiscard]] Result<models::stp::STPPortsStatus> get_ports_status(
    rtk::sysrepo_session::SessionHolder& holder = rtk::sysrepo_session::SYSREPO_SESSION);
[[nodiscard]] Result<models::stp::STPStatistics> get_statistics(
    rtk::sysrepo_session::SessionHolder& holder = rtk::sysrepo_session::SYSREPO_SESSION);

// A MAC address text, leniently: the parts between ":" are hexadecimal bytes (one leading "+" and
// leading zeros allowed); a missing or unreadable part gives 0, parts after the sixth are ignored.
[[nodiscard]] models::MacAddress parse_mac(std::string_view text);

}  // namespace ostrel::configuring::native::stp
