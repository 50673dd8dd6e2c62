// The acceptance suite's table against the daemon's own route table: exactly one row for every method
// route that the router registers, each body route with a chosen bad body, each path parameter with a
// bad value, and every row with a standard caller it answers and (unless the route is public or open
// to every caller) one it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "acceptance_routes.hpp"
#include "router.hpp"
#include "support/route_pattern.hpp"

namespace ostrel::test {
namespace {

bool is_route(const http::Router::RouteName& route, const ApiRequest& request) {
  return route.method == request.method && route_pattern_matches(route.pattern, "/api/v1" + request.path);
}

TEST(AcceptanceRouteTable, HasOneRowForEveryRegisteredRoute) {
  const auto registered = router::rest_routes().routes();
  EXPECT_EQ(registered.size(), 64u);
  for (const auto& route : registered) {
    const auto rows = std::count_if(route_rows().begin(), route_rows().end(),
                                    [&](const RouteRow& row) { return is_route(route, row.request); });
    EXPECT_EQ(rows, 1) << route.method << " " << route.pattern;
  }
  for (const auto& row : route_rows()) {
    const auto routes = std::count_if(registered.begin(), registered.end(),
                                      [&](const auto& route) { return is_route(route, row.request); });
    EXPECT_EQ(routes, 1) << row.request.method << " " << row.request.path;
  }
}

TEST(AcceptanceRouteTable, EveryBodyAndPathParameterHasItsRefusal) {
  for (const auto& route : router::rest_routes().routes()) {
    const auto row = std::find_if(route_rows().begin(), route_rows().end(),
                                  [&](const RouteRow& candidate) { return is_route(route, candidate.request); });
    if (row == route_rows().end()) continue;  // the test above reports it
    const auto refused_with = [&](unsigned status) {
      return std::any_of(bad_inputs().begin(), bad_inputs().end(), [&](const BadInput& input) {
        return input.status == status && is_route(route, input.request);
      });
    };
    if (row->request.body) {
      EXPECT_TRUE(refused_with(422)) << "no unfitting body for " << route.method << " " << route.pattern;
    }
    if (route.pattern.find('{') != std::string::npos) {
      EXPECT_TRUE(refused_with(400)) << "no bad path parameter for " << route.method << " " << route.pattern;
    }
  }
}

TEST(AcceptanceRouteTable, EveryRowHasAPermittedAndARefusedCaller) {
  const auto users = standard_users();
  for (const auto& row : route_rows()) {
    const auto permitted_users =
        std::count_if(users.begin(), users.end(), [&](const ApiUser& user) { return permitted(row, user); });
    EXPECT_GT(permitted_users, 0) << row.request.method << " " << row.request.path;
    const bool open = row.access == Access::Public || row.access == Access::Authenticated;
    if (!open) {
      EXPECT_LT(permitted_users, std::ssize(users)) << row.request.method << " " << row.request.path;
    }
    EXPECT_EQ(row.refused.has_value(), row.access == Access::Public) << row.request.method << " " << row.request.path;
  }
}

}  // namespace
}  // namespace ostrel::test
