// The route table as the acceptance suite sees it: one row per method route of the REST interface, with
// the right a caller needs and what a permitted caller gets on the simulated platform (in the sandboxes
// the suite runs in), and the refusals of bad bodies and path parameters. A new route adds its row here;
// the suite fails for a registered route without one.
#pragma once

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "api_harness.hpp"

namespace ostrel::test {

enum class Access {
  View,           // the feature in the caller's `view` set
  Configure,      // the feature in the caller's `configure` set
  Admin,          // the caller's admin flag, whatever the feature sets hold
  Authenticated,  // a valid token is the whole check
  Public,         // no token needed
};

struct RouteRow {
  ApiRequest request;
  std::string feature;  // for View and Configure
  Access access;
  // What a permitted caller gets: JSON for 200, plain text otherwise. Rows that change something leave
  // things so that every caller, on either protocol, gets the same answer again; but a reboot, after which
  // the daemon refuses upgrades.
  unsigned status;
  ::testing::Matcher<const std::string&> answer;
  // A Public route's refused request (its access needs no token, so its refusal needs another body).
  std::optional<ApiRequest> refused = std::nullopt;
  // A success answered in plain text (the device service's) rather than JSON.
  bool plain_text_success = false;
};

// The content type of what a permitted caller gets.
[[nodiscard]] std::string answer_content_type(const RouteRow& row);

// In an order that keeps every permitted caller's answers the same: a change is taken back by a later
// row, or leaves things as they were.
[[nodiscard]] const std::vector<RouteRow>& route_rows();

[[nodiscard]] bool permitted(const RouteRow& row, const ApiUser& user);

// A body or path parameter that the extractors refuse, whoever the caller is.
struct BadInput {
  ApiRequest request;
  unsigned status;
  std::string answer;
};

// The chosen refusals of each body route (a value of the wrong shape) and of each path parameter.
[[nodiscard]] const std::vector<BadInput>& bad_inputs();

// The refusals that every body route shares: a body without the JSON content type, and an empty body.
[[nodiscard]] std::vector<BadInput> shared_body_refusals(const RouteRow& row);

}  // namespace ostrel::test
