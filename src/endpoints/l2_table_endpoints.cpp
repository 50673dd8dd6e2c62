#include "endpoints/l2_table_endpoints.hpp"

#include <mutex>
#include <type_traits>
#include <utility>

#include "backend_lanes.hpp"
#include "endpoints/feature_access.hpp"

namespace ostrel::endpoints::l2_table_endpoints {
namespace {

using models::l2_table::L2Table;
using models::user::Permission;
using Macs = std::vector<models::MacAddress>;

constexpr Guard kView = view(Permission::L2Table);
constexpr Guard kConfigure = endpoints::configure(Permission::L2Table);

L2Table unicast_table(std::vector<models::l2_table::UnicastItem> items) { return {.unicast_items = std::move(items)}; }
L2Table multicast_table(std::vector<models::l2_table::MulticastItem> items) {
  return {.multicast_items = std::move(items)};
}

// What sets the changes of the two tables apart: the entries a change works from, the table it answers,
// the chip's operations on its entries, the items of a body it adds and its turn.
template <typename Entry, typename Item>
struct Table {
  Read<std::vector<Entry>> Backend::*entries;
  Read<std::vector<Item>> Backend::*items;
  EntryOperations<Entry> Backend::*chip;
  std::vector<Item> L2Table::*added;
  std::unique_lock<std::mutex> (*turn)();
  L2Table (*answer)(std::vector<Item>);
};

constexpr Table<rtk_l2_ucastAddr_s, models::l2_table::UnicastItem> kUnicast{
    &Backend::static_ucast,  &Backend::get_static_unicast_macs,
    &Backend::unicast,       &L2Table::unicast_items,
    configuring::native::l2_table::unicast_change_turn, unicast_table};
constexpr Table<rtk_l2_mcastAddr_s, models::l2_table::MulticastItem> kMulticast{
    &Backend::mcast_entries, &Backend::get_multicast_macs,
    &Backend::multicast,     &L2Table::multicast_items,
    configuring::native::l2_table::multicast_change_turn, multicast_table};

// POST (body: L2Table, its items of the table) adds, DELETE (body: MACs) deletes; either is answered
// with the table's entries read afterwards.
template <const auto& table, typename Body>
http::Response change(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<Body>>(request, kConfigure, [&](const Body& body) {
    const auto one_change = table.turn();
    return (backend.*table.entries)()
        .and_then([&](const auto& current) {
          if constexpr (std::is_same_v<Body, Macs>) {
            return delete_macs(current, body, backend.*table.chip);
          } else {
            return add_items(current, body.*table.added, backend.*table.chip);
          }
        })
        .and_then([&] { return (backend.*table.items)(); })
        .map(table.answer);
  });
}

}  // namespace

http::Response info(const http::Request& request, const Backend& backend) {
  return serve(request, kView, [&] { return backend.get_l2_table_config(); });
}

http::Response configure(const http::Request& request) {
  return serve<JsonBody<models::l2_table::L2TableConfig>>(request, kConfigure, [](models::l2_table::L2TableConfig) {
    return configuring::SwitchConfigError(
        configuring::SwitchConfigError::Other{"api is not working besause not realised"});
  });
}

http::Response port_states(const http::Request& request) {
  return serve(request, kView, [] { return models::l2_table::learning_modes; });
}

http::Response static_unicast(const http::Request& request, const Backend& backend) {
  return serve(request, kView, [&] { return backend.get_static_unicast_macs().map(unicast_table); });
}

http::Response unicast(const http::Request& request, const Backend& backend) {
  return serve(request, kView, [&] { return backend.get_dynamic_unicast_macs().map(unicast_table); });
}

http::Response multicast(const http::Request& request, const Backend& backend) {
  return serve(request, kView, [&] { return backend.get_multicast_macs().map(multicast_table); });
}

http::Router router(Backend backend) {
  const auto bound = bind_to(std::move(backend));
  using namespace backend_lanes;
  http::Router unicast_group;
  unicast_group.get("/static/items", bound(static_unicast), guarded<kView>(chip))
      .post("/static/items", bound(change<kUnicast, L2Table>), guarded<kConfigure>(unicast_l2_change))
      .del("/static/items", bound(change<kUnicast, Macs>), guarded<kConfigure>(unicast_l2_change))
      .get("/dynamic/items", bound(unicast), guarded<kView>(chip));
  http::Router multicast_group;
  multicast_group.get("/items", bound(multicast), guarded<kView>(chip))
      .post("/items", bound(change<kMulticast, L2Table>), guarded<kConfigure>(multicast_l2_change))
      .del("/items", bound(change<kMulticast, Macs>), guarded<kConfigure>(multicast_l2_change));
  http::Router group;
  group.get("/ports", bound(info), guarded<kView>(chip))
      .post("/ports", configure, guarded<kConfigure>(memory_with_body))
      .get("/ports/states", port_states, memory)
      .nest("/unicast", std::move(unicast_group))
      .nest("/multicast", std::move(multicast_group));
  return group;
}

}  // namespace ostrel::endpoints::l2_table_endpoints
