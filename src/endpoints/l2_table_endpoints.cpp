#include "endpoints/l2_table_endpoints.hpp"

#include <mutex>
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

// A change reads the table's current entries, changes the chip by them and reads the table back: the
// changes of one table run one at a time, so that none works from entries another has just replaced and
// each answer shows its own change. Reads take no lock.
std::mutex unicast_changes;
std::mutex multicast_changes;

L2Table unicast_table(std::vector<models::l2_table::UnicastItem> items) { return {.unicast_items = std::move(items)}; }
L2Table multicast_table(std::vector<models::l2_table::MulticastItem> items) {
  return {.multicast_items = std::move(items)};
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

http::Response add_static_unicast(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<L2Table>>(request, kConfigure, [&](const L2Table& body) {
    const std::lock_guard one_change(unicast_changes);
    return backend.static_ucast()
        .and_then([&](const auto& current) { return add_items(current, body.unicast_items, backend.unicast); })
        .and_then([&] { return backend.get_static_unicast_macs(); })
        .map(unicast_table);
  });
}

http::Response remove_static_unicast(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<Macs>>(request, kConfigure, [&](const Macs& macs) {
    const std::lock_guard one_change(unicast_changes);
    return backend.static_ucast()
        .and_then([&](const auto& current) { return delete_macs(current, macs, backend.unicast); })
        .and_then([&] { return backend.get_static_unicast_macs(); })
        .map(unicast_table);
  });
}

http::Response unicast(const http::Request& request, const Backend& backend) {
  return serve(request, kView, [&] { return backend.get_dynamic_unicast_macs().map(unicast_table); });
}

http::Response multicast(const http::Request& request, const Backend& backend) {
  return serve(request, kView, [&] { return backend.get_multicast_macs().map(multicast_table); });
}

http::Response add_multicast(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<L2Table>>(request, kConfigure, [&](const L2Table& body) {
    const std::lock_guard one_change(multicast_changes);
    return backend.mcast_entries()
        .and_then([&](const auto& current) { return add_items(current, body.multicast_items, backend.multicast); })
        .and_then([&] { return backend.get_multicast_macs(); })
        .map(multicast_table);
  });
}

http::Response remove_multicast(const http::Request& request, const Backend& backend) {
  return serve<JsonBody<Macs>>(request, kConfigure, [&](const Macs& macs) {
    const std::lock_guard one_change(multicast_changes);
    return backend.mcast_entries()
        .and_then([&](const auto& current) { return delete_macs(current, macs, backend.multicast); })
        .and_then([&] { return backend.get_multicast_macs(); })
        .map(multicast_table);
  });
}

http::Router router(Backend backend) {
  const auto bound = bind_to(std::move(backend));
  using namespace backend_lanes;
  http::Router unicast_group;
  unicast_group.get("/static/items", bound(static_unicast), guarded<kView>(chip))
      .post("/static/items", bound(add_static_unicast), guarded<kConfigure>(unicast_l2_change))
      .del("/static/items", bound(remove_static_unicast), guarded<kConfigure>(unicast_l2_change))
      .get("/dynamic/items", bound(unicast), guarded<kView>(chip));
  http::Router multicast_group;
  multicast_group.get("/items", bound(multicast), guarded<kView>(chip))
      .post("/items", bound(add_multicast), guarded<kConfigure>(multicast_l2_change))
      .del("/items", bound(remove_multicast), guarded<kConfigure>(multicast_l2_change));
  http::Router group;
  group.get("/ports", bound(info), guarded<kView>(chip))
      .post("/ports", configure, guarded<kConfigure>(memory_with_body))
      .get("/ports/states", port_states, memory)
      .nest("/unicast", std::move(unicast_group))
      .nest("/multicast", std::move(multicast_group));
  return group;
}

}  // namespace ostrel::endpoints::l2_table_endpoints
