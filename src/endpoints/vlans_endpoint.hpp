// VLAN handlers (permission VLANs).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "configuring/native/vlan.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"
#include "models/vlan.hpp"

namespace ostrel::endpoints::vlans_endpoint {

// The backend operations the handlers call; tests replace them.
struct Backend {
  using Result = configuring::native::vlan::VlansResult;
  std::function<Result()> get_vlans_config = [] { return configuring::native::vlan::get_vlans_config(); };
  std::function<Result(std::vector<models::vlan::VLAN>)> set_vlans_config = [](std::vector<models::vlan::VLAN> vlans) {
    return configuring::native::vlan::set_vlans_config(std::move(vlans));
  };
  std::function<Result(std::set<std::uint16_t>)> destroy_vlans = [](std::set<std::uint16_t> ids) {
    return configuring::native::vlan::destroy_vlans(std::move(ids));
  };
};

// GET "/": the VLANs and their ports.
[[nodiscard]] http::Response vlans_info(const http::Request& request, const Backend& backend);
// GET "/ports/states": a port's memberships in a VLAN.
[[nodiscard]] http::Response vlan_states(const http::Request& request);
// POST "/", body: VLAN records; adds the memberships they mark.
[[nodiscard]] http::Response configure_vlans(const http::Request& request, const Backend& backend);
// DELETE "/", body: VLAN ids; removes those VLANs from every port.
[[nodiscard]] http::Response remove_vlans(const http::Request& request, const Backend& backend);

// The group nested at "/vlans".
[[nodiscard]] http::Router router(Backend backend = {});

}  // namespace ostrel::endpoints::vlans_endpoint
