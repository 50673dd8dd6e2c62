// One port's switched-VLAN settings as a VLAN operation's session sees them. Each item is read from the
// datastore when the operation first needs it and is then kept current as the operation stages its
// changes, so that an operation reads a port's items once however many memberships it changes: the
// datastore would answer every later read with the same value (it shows a session its own staged edit).
// An item that was never read is not filled in by staging, so its first read still reaches the
// datastore. Lives for one operation, on the session that operation holds.
#pragma once

#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "configuring/switch_config_error.hpp"
#include "rtk/sysrepo_session.hpp"

namespace ostrel::configuring::native::vlan {

using LeafText = tl::expected<std::optional<std::string>, SwitchConfigError>;

// One leaf: absent, a text, or the error of its read.
class PortLeaf {
 public:
  explicit PortLeaf(std::string path) : path_(std::move(path)) {}

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] const LeafText& read(const rtk::sysrepo_session::SessionGuard& session);
  [[nodiscard]] tl::expected<void, SwitchConfigError> set(rtk::sysrepo_session::SessionGuard& session,
                                                          std::string_view value);
  // A deletion the datastore refuses to stage leaves the leaf as it was.
  void remove(rtk::sysrepo_session::SessionGuard& session);

 private:
  std::string path_;
  std::optional<LeafText> known_;
};

// The trunk-vlans leaf-list, in the datastore's order. A list whose read fails counts as empty for the
// whole operation: every read of it would fail again.
class TrunkList {
 public:
  explicit TrunkList(std::string path) : path_(std::move(path)) {}

  [[nodiscard]] bool contains(const rtk::sysrepo_session::SessionGuard& session, const std::string& text);
  [[nodiscard]] bool empty(const rtk::sysrepo_session::SessionGuard& session);
  [[nodiscard]] std::vector<std::string> entries(const rtk::sysrepo_session::SessionGuard& session);
  // Stages a new entry.
  [[nodiscard]] tl::expected<void, SwitchConfigError> add(rtk::sysrepo_session::SessionGuard& session,
                                                          const std::string& text);
  // Stages the deletion of the entry, addressed with its own text; a refused one leaves it listed.
  void remove(rtk::sysrepo_session::SessionGuard& session, const std::string& text);

 private:
  void load(const rtk::sysrepo_session::SessionGuard& session);
  [[nodiscard]] bool known() const { return loaded_ && !unreadable_; }

  std::string path_;
  bool loaded_ = false;
  bool unreadable_ = false;
  std::list<std::string> entries_;
  std::unordered_map<std::string_view, std::list<std::string>::iterator> index_;
};

// The switched-VLAN container of port "lan<n>".
[[nodiscard]] std::string port_container(int port);

// Port "lan<n>": its switched-VLAN container and the four items of its configuration.
struct PortSettings {
  explicit PortSettings(int port);

  std::string container;
  PortLeaf mode;
  PortLeaf access_vlan;
  PortLeaf native_vlan;
  TrunkList trunk_vlans;
};

}  // namespace ostrel::configuring::native::vlan
