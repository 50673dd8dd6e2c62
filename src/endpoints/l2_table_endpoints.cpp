#include "endpoints/l2_table_endpoints.hpp"

#include <utility>

#include "backend_lanes.hpp"
#include "endpoints/feature_access.hpp"

namespace ostrel::endpoints::l2_table_endpoints {
namespace {

using models::l2_table::L2Table;
using models::user::Permission;

constexpr Guard kView = view(Permission::L2Table);
constexpr Guard kConfigure = endpoints::configure(Permission::L2Table);

L2Table table_of(std::vector<UnicastItem> items) { return {.unicast_items = std::move(items)}; }
L2Table table_of(std::vector<MulticastItem> items) { return {.multicast_items = std::move(items)}; }

template <typename Item>
tl::expected<L2Table, configuring::SwitchConfigError> answer(
    tl::expected<std::vector<Item>, configuring::SwitchConfigError> read) {
  return std::move(read).map([](std::vector<Item> items) { return table_of(std::move(items)); });
}

// POST (body: L2Table) adds its items of the table; answered with the table's entries read afterwards.
template <typename Item, Change<Item, std::vector<Item>> Backend::*add, std::vector<Item> L2Table::*added>
http::Response add_items(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<L2Table>>(request, kConfigure,
                                  [&backend](const L2Table& body) { return answer((backend.*add)(body.*added)); });
}

// DELETE (body: MACs) deletes entries by MAC; answered with the table's entries read afterwards.
template <typename Item, Change<Item, Macs> Backend::*remove>
http::Response delete_macs(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<Macs>>(request, kConfigure,
                               [&backend](const Macs& macs) { return answer((backend.*remove)(macs)); });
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
  return serve(request, kView, [&] { return answer(backend.get_static_unicast_macs()); });
}

http::Response unicast(const http::Request& request, const Backend& backend) {
  return serve(request, kView, [&] { return answer(backend.get_dynamic_unicast_macs()); });
}

http::Response multicast(const http::Request& request, const Backend& backend) {
  return serve(request, kView, [&] { return answer(backend.get_multicast_macs()); });
}

http::Router router(Backend backend) {
  const auto bound = bind_to(std::move(backend));
  using namespace backend_lanes;
  http::Router unicast_group;
  unicast_group.get("/static/items", bound(static_unicast), guarded<kView>(chip))
      .post("/static/items", bound(add_items<UnicastItem, &Backend::add_static_unicast_items, &L2Table::unicast_items>),
            guarded<kConfigure>(unicast_l2_change))
      .del("/static/items", bound(delete_macs<UnicastItem, &Backend::delete_static_unicast_macs>),
           guarded<kConfigure>(unicast_l2_change))
      .get("/dynamic/items", bound(unicast), guarded<kView>(chip));
  http::Router multicast_group;
  multicast_group.get("/items", bound(multicast), guarded<kView>(chip))
      .post("/items", bound(add_items<MulticastItem, &Backend::add_multicast_items, &L2Table::multicast_items>),
            guarded<kConfigure>(multicast_l2_change))
      .del("/items", bound(delete_macs<MulticastItem, &Backend::delete_multicast_macs>),
           guarded<kConfigure>(multicast_l2_change));
  http::Router group;
  group.get("/ports", bound(info), guarded<kView>(chip))
      .post("/ports", configure, guarded<kConfigure>(memory_with_body))
      .get("/ports/states", port_states, memory)
      .nest("/unicast", std::move(unicast_group))
      .nest("/multicast", std::move(multicast_group));
  return group;
}

}  // namespace ostrel::endpoints::l2_table_endpoints
