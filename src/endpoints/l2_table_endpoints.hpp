// L2 address table handlers (permission L2Table): the static, dynamic and multicast entries, the aging
// time and learning modes, and the changes of static unicast and multicast entries.
#pragma once

#include <functional>
#include <vector>

#include <tl/expected.hpp>

#include "configuring/native/l2_table.hpp"
#include "configuring/switch_config_error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"
#include "models/l2_table.hpp"

namespace ostrel::endpoints::l2_table_endpoints {

template <typename T>
using Read = std::function<tl::expected<T, configuring::SwitchConfigError>()>;
// A change of a table by the body, answering the table read back.
template <typename Item, typename Body>
using Change = std::function<tl::expected<std::vector<Item>, configuring::SwitchConfigError>(const Body&)>;

using models::l2_table::MulticastItem;
using models::l2_table::UnicastItem;
using Macs = std::vector<models::MacAddress>;

// The backend operations the handlers call; tests replace them.
struct Backend {
  Read<models::l2_table::L2TableConfig> get_l2_table_config = configuring::native::l2_table::get_l2_table_config;
  Read<std::vector<UnicastItem>> get_static_unicast_macs = configuring::native::l2_table::get_static_unicast_macs;
  Read<std::vector<UnicastItem>> get_dynamic_unicast_macs = configuring::native::l2_table::get_dynamic_unicast_macs;
  Read<std::vector<MulticastItem>> get_multicast_macs = configuring::native::l2_table::get_multicast_macs;
  Change<UnicastItem, std::vector<UnicastItem>> add_static_unicast_items =
      configuring::native::l2_table::add_static_unicast_items;
  Change<UnicastItem, Macs> delete_static_unicast_macs = configuring::native::l2_table::delete_static_unicast_macs;
  Change<MulticastItem, std::vector<MulticastItem>> add_multicast_items =
      configuring::native::l2_table::add_multicast_items;
  Change<MulticastItem, Macs> delete_multicast_macs = configuring::native::l2_table::delete_multicast_macs;
};

// GET "/ports": the aging time and each port's learning mode.
[[nodiscard]] http::Response info(const http::Request& request, const Backend& backend);
// POST "/ports", body: L2TableConfig; refused as not realised.
[[nodiscard]] http::Response configure(const http::Request& request);
// GET "/ports/states": the learning modes a client may set.
[[nodiscard]] http::Response port_states(const http::Request& request);
// GET "/unicast/static/items": the static entries. Its POST and DELETE, and those of "/multicast/items",
// add (body: L2Table, its items of the table) and delete (body: MACs) entries, each answered with the
// table's entries read afterwards.
[[nodiscard]] http::Response static_unicast(const http::Request& request, const Backend& backend);
// GET "/unicast/dynamic/items": the learned entries.
[[nodiscard]] http::Response unicast(const http::Request& request, const Backend& backend);
// GET "/multicast/items": every multicast entry.
[[nodiscard]] http::Response multicast(const http::Request& request, const Backend& backend);

// The group nested at "/l2/table".
[[nodiscard]] http::Router router(Backend backend = {});

}  // namespace ostrel::endpoints::l2_table_endpoints
