#include "configuring/native/vlan_port.hpp"

#include <fmt/format.h>

#include <utility>

namespace ostrel::configuring::native::vlan {
namespace {

using rtk::sysrepo_session::SessionGuard;

SwitchConfigError datastore_failed(rtk::sysrepo_session::Code code) { return SwitchConfigError::DatastoreFailed{code}; }

bool staged_deletion(SessionGuard& session, const std::string& path) {
  return rtk::sysrepo_session::delete_item(session, path).has_value();
}

}  // namespace

const LeafText& PortLeaf::read(const SessionGuard& session) {
  if (!known_) known_ = rtk::sysrepo_session::get_string(session, path_).map_error(datastore_failed);
  return *known_;
}

tl::expected<void, SwitchConfigError> PortLeaf::set(SessionGuard& session, std::string_view value) {
  if (auto staged = rtk::sysrepo_session::set_string(session, path_, value); !staged) {
    return tl::unexpected(datastore_failed(staged.error()));
  }
  if (known_ && known_->has_value()) *known_ = std::string(value);
  return {};
}

void PortLeaf::remove(SessionGuard& session) {
  if (staged_deletion(session, path_) && known_ && known_->has_value()) *known_ = std::nullopt;
}

void TrunkList::load(const SessionGuard& session) {
  if (loaded_) return;
  loaded_ = true;
  auto texts = rtk::sysrepo_session::get_string_list(session, path_);
  if (!texts) {
    unreadable_ = true;
    return;
  }
  for (std::string& text : *texts) {
    if (index_.contains(text)) continue;
    const auto entry = entries_.insert(entries_.end(), std::move(text));
    index_.emplace(*entry, entry);
  }
}

bool TrunkList::contains(const SessionGuard& session, const std::string& text) {
  load(session);
  return index_.contains(text);
}

bool TrunkList::empty(const SessionGuard& session) {
  load(session);
  return entries_.empty();
}

std::vector<std::string> TrunkList::entries(const SessionGuard& session) {
  load(session);
  return {entries_.begin(), entries_.end()};
}

tl::expected<void, SwitchConfigError> TrunkList::add(SessionGuard& session, const std::string& text) {
  if (auto staged = rtk::sysrepo_session::set_string(session, path_, text); !staged) {
    return tl::unexpected(datastore_failed(staged.error()));
  }
  if (known() && !index_.contains(text)) {
    const auto entry = entries_.insert(entries_.end(), text);
    index_.emplace(*entry, entry);
  }
  return {};
}

void TrunkList::remove(SessionGuard& session, const std::string& text) {
  if (!staged_deletion(session, fmt::format("{}[.='{}']", path_, text)) || !known()) return;
  if (const auto found = index_.find(text); found != index_.end()) {
    const auto entry = found->second;
    index_.erase(found);
    entries_.erase(entry);
  }
}

std::string port_container(int port) {
  return fmt::format(
      "/openconfig-interfaces:interfaces/interface[name='lan{}']/openconfig-if-ethernet:ethernet/"
      "openconfig-vlan:switched-vlan",
      port);
}

PortSettings::PortSettings(int port)
    : container(port_container(port)),
      mode(container + "/config/interface-mode"),
      access_vlan(container + "/config/access-vlan"),
      native_vlan(container + "/config/native-vlan"),
      trunk_vlans(container + "/config/trunk-vlans") {}

}  // namespace ostrel::configuring::native::vlan
