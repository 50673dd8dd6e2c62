// The spanning-tree state that the protocol program keeps in the datastore.
#include <fmt/format.h>

#include <charconv>
#include <string>

#include "configuring/native/stp.hpp"
#include "configuring/native/stp_paths.hpp"

namespace ostrel::configuring::native::stp {
namespace {

using models::Duration;
using models::MacAddress;
using models::stp::STPPortRole;
using models::stp::STPPortState;
using rtk::sysrepo_session::parse_sysrepo;
using rtk::sysrepo_session::SessionGuard;
using rtk::sysrepo_session::SessionHolder;

// What a leaf that cannot be read is answered as: nothing is invented.
constexpr std::uint16_t neutral_priority = 32768;

// The uptime leaf counts microseconds, while Duration holds whole seconds and a nanosecond
// remainder; these two factors convert between them.
constexpr std::uint64_t microseconds_per_second = 1'000'000;
constexpr std::uint32_t nanoseconds_per_microsecond = 1'000;

// The read has two layers, a failure to read and a leaf that is absent. Both give the
// value-initialised address, so a caller cannot tell them apart from a stored address of that
// value.
MacAddress read_mac(const SessionGuard& session, const std::string& path) {
  const auto text = rtk::sysrepo_session::get_string(session, path);
  return text && *text ? parse_mac(**text) : MacAddress{};
}

// Only the part after the last ":" is compared, and case counts: "x:ROOT" gives Root, "root" does
// not. Any text without a branch of its own, "DISABLED" included, gives Disabled.
STPPortRole role_of(std::string_view text) {
  const std::string_view name = paths::last_segment(text);
  if (name == "ROOT") return STPPortRole::Root;
  if (name == "DESIGNATED") return STPPortRole::Designated;
  if (name == "ALTERNATE") return STPPortRole::Alternate;
  if (name == "BACKUP") return STPPortRole::Backup;
  return STPPortRole::Disabled;
}

// Discarding is the catch-all, so "DISCARDING" needs no branch and an unknown state is never
// reported as forwarding.
STPPortState state_of(std::string_view text) {
  const std::string_view name = paths::last_segment(text);
  if (name == "LEARNING") return STPPortState::Learning;
  if (name == "FORWARDING") return STPPortState::Forwarding;
  if (name == "LISTENING") return STPPortState::Listening;
  return STPPortState::Discarding;
}

// A port's BPDU counter leaves, in the order of the answer: all BPDUs, RSTP, MSTP.
std::array<std::string, 3> counter_paths(std::size_t port, std::string_view direction) {
  // The first counter is a leaf of the base model; the other two come from the augmenting module,
  // so their names need its prefix. For port 3 and "input" the leaves under lan3's counters are
  // "bpdu-input", then "rstp-input" and "mstp-input" behind the prefix.
  const std::string counters = paths::interface(port) + "/state/counters";
  return {fmt::format("{}/bpdu-{}", counters, direction),
          fmt::format("{}/{}:rstp-{}", counters, paths::augments, direction),
          fmt::format("{}/{}:mstp-{}", counters, paths::augments, direction)};
}

// Slot i of the answer is filled from leaf i, so the order in counter_paths is part of the result.
// An unreadable leaf counts as 0 and does not stop the others.
models::stp::BpduCounters read_counters(const SessionGuard& session, std::size_t port, std::string_view direction) {
  models::stp::BpduCounters counters{};
  const auto leaves = counter_paths(port, direction);
  for (std::size_t i = 0; i < leaves.size(); ++i) counters[i] = parse_sysrepo<std::uint32_t>(session, leaves[i], 0);
  return counters;
}

}  // namespace

Result<models::stp::STPStatus> get_status(SessionHolder& holder) {
  const SessionGuard session = rtk::sysrepo_session::get_session(holder);
  const std::string bridge = paths::below_root("/rstp/state");
  // The text ends in the module prefix's colon, so a leaf name is appended to it directly, without
  // a slash.
  const std::string global = fmt::format("{}/global/state/{}:", paths::root, paths::augments);
  models::stp::STPStatus status;
  status.msti = false;  // the common and internal spanning tree
  status.bridge_id.first = parse_sysrepo(session, bridge + "/bridge-priority", neutral_priority);
  status.bridge_id.second = read_mac(session, bridge + "/bridge-address");
  status.root_id.first = parse_sysrepo(session, bridge + "/root-priority", neutral_priority);
  status.root_id.second = read_mac(session, bridge + "/root-address");
  // A 16-bit leaf; the answer carries its low 8 bits.
  status.root_port = static_cast<std::uint8_t>(parse_sysrepo<std::uint16_t>(session, bridge + "/root-port", 0));
  status.root_path_cost = parse_sysrepo<std::uint32_t>(session, bridge + "/root-path-cost", 0);
  status.changes = parse_sysrepo<std::uint32_t>(session, global + "topology-changes", 0);
  const auto uptime = parse_sysrepo<std::uint64_t>(session, global + "uptime", 0);  // microseconds
  // For 12,345,678 microseconds this gives 12 seconds and 345,678,000 nanoseconds. The remainder
  // is at most 999,999, so the product stays below one second and fits 32 bits.
  status.uptime =
      Duration{.secs = uptime / microseconds_per_second,
               .nanos = static_cast<std::uint32_t>(uptime % microseconds_per_second) * nanoseconds_per_microsecond};
  return status;
}

Result<models::stp::STPPortsStatus> get_ports_status(SessionHolder& holder) {
  const SessionGuard session = rtk::sysrepo_session::get_session(holder);
  models::stp::STPPortsStatus status;
  for (std::size_t port = 0; port < models::port_count; ++port) {
    const std::string state = paths::rstp_interface(port) + "/state";
    auto& entry = status.ports[port];
    // The fallback texts take the same mapping as texts that were read, so a port without an entry
    // is answered as Disabled and Discarding.
    entry.role = role_of(parse_sysrepo<std::string>(session, state + "/port-role", "DISABLED"));
    entry.status = state_of(parse_sysrepo<std::string>(session, state + "/port-state", "DISCARDING"));
    // Read as whole seconds, unlike the bridge uptime in get_status, which is split from
    // microseconds.
    entry.uptime.secs = parse_sysrepo<std::uint64_t>(session, fmt::format("{}/{}:uptime", state, paths::augments), 0);
  }
  return status;
}

Result<models::stp::STPStatistics> get_statistics(SessionHolder& holder) {
  const SessionGuard session = rtk::sysrepo_session::get_session(holder);
  models::stp::STPStatistics statistics;
  for (std::size_t port = 0; port < models::port_count; ++port) {
    auto& entry = statistics.ports[port];
    entry.rx = read_counters(session, port, "input");
    entry.tx = read_counters(session, port, "output");
  }
  return statistics;
}

// Parses leniently, part by part: a bad part leaves its byte at the initial value and the rest are
// still read. "00:1A:+2b:zz:5" sets bytes 0, 1 and 2 to 00, 1A and 2B, skips byte 3, sets byte 4
// to 05 and leaves byte 5 alone. Parts beyond the address size are ignored.
MacAddress parse_mac(std::string_view text) {
  MacAddress mac{};
  std::size_t start = 0;
  for (std::size_t byte = 0; byte < mac.size() && start <= text.size(); ++byte) {
    const std::size_t colon = std::min(text.find(':', start), text.size());
    std::string_view part = text.substr(start, colon - start);
    // After the last part this lies one past the end of the text, which ends the loop before
    // substr could throw.
    start = colon + 1;
    // from_chars accepts no leading plus, so one is taken off here; a part that still begins with
    // a sign is skipped.
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty() || part.front() == '+' || part.front() == '-') continue;
    std::uint8_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
    // The whole part must be consumed: "1g" stops at the "g" and "100" overflows a byte, so
    // neither is stored.
    if (error == std::errc() && end == part.data() + part.size()) mac[byte] = value;
  }
  return mac;
}

}  // namespace ostrel::configuring::native::stp
