// The datastore paths of the spanning-tree leaves and the form of their texts, shared by the
// configuration and the state readers.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace ostrel::configuring::native::stp::paths {

inline constexpr std::string_view root = "/openconfig-spanning-tree:stp";
inline constexpr std::string_view augments = "velthorn-openconfig-spanning-tree-augments";

// A path below the root.
[[nodiscard]] inline std::string below_root(std::string_view suffix) { return fmt::format("{}{}", root, suffix); }

// The port's entry among the ports that take part in spanning tree: it takes part while the entry has
// its config/name.
[[nodiscard]] inline std::string interface(std::size_t port) {
  return fmt::format("{}/interfaces/interface[name='lan{}']", root, port);
}
// The port's RSTP entry: cost, priority, role, state and uptime.
[[nodiscard]] inline std::string rstp_interface(std::size_t port) {
  return fmt::format("{}/rstp/interfaces/interface[name='lan{}']", root, port);
}

// Identities and enumeration values are read by the part after their last ":" (the whole text without one).
[[nodiscard]] inline std::string_view last_segment(std::string_view text) {
  const auto colon = text.rfind(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

}  // namespace ostrel::configuring::native::stp::paths
