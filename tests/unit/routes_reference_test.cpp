// ROUTES.md, the route reference beside the README, against the route table: a heading for every
// method route the daemon registers, and none for a route it does not have.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "router.hpp"

namespace ostrel::router {
namespace {

using ::testing::IsEmpty;

// The routes the reference describes: each one's heading, "### METHOD /api/v1/path".
std::vector<std::string> documented_routes(const std::string& text) {
  static const std::regex heading(R"(^### `?([A-Z]+ /[^`\s]*)`?\s*$)", std::regex::multiline);
  std::vector<std::string> routes;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), heading); it != std::sregex_iterator(); ++it) {
    routes.push_back((*it)[1]);
  }
  return routes;
}

std::vector<std::string> registered_routes() {
  std::vector<std::string> routes;
  for (const auto& route : rest_routes().routes()) routes.push_back(route.method + " " + route.pattern);
  return routes;
}

// What one list holds more often than the other, each as often as it is over.
std::multiset<std::string> beyond(const std::vector<std::string>& these, const std::vector<std::string>& those) {
  std::multiset<std::string> left(these.begin(), these.end());
  for (const auto& route : those) {
    if (const auto found = left.find(route); found != left.end()) left.erase(found);
  }
  return left;
}

TEST(RoutesReference, NamesEveryRouteOfTheRouteTableOnce) {
  std::ifstream file(OSTREL_SOURCE_DIR "/ROUTES.md");
  ASSERT_TRUE(file) << "cannot read " OSTREL_SOURCE_DIR "/ROUTES.md";
  std::stringstream text;
  text << file.rdbuf();
  const auto documented = documented_routes(text.str());
  const auto registered = registered_routes();
  EXPECT_THAT(beyond(registered, documented), IsEmpty()) << "routes without their heading in ROUTES.md";
  EXPECT_THAT(beyond(documented, registered), IsEmpty()) << "headings in ROUTES.md without their route, or again";
}

TEST(RoutesReference, ReadsTheHeadingsOfRoutesOnly) {
  const std::string text =
      "# Routes\n## Ports\n### `GET /api/v1/ports`\ntext ### `GET /not/a/heading`\n"
      "### POST /api/v1/ports/{id}/auto/speed\n#### `GET /api/v1/deeper`\n### Notes\n";
  EXPECT_EQ(documented_routes(text),
            (std::vector<std::string>{"GET /api/v1/ports", "POST /api/v1/ports/{id}/auto/speed"}));
}

}  // namespace
}  // namespace ostrel::router
