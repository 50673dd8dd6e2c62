// The one shape of every switch-feature handler: the caller's permissions record, then the handler's
// input (nothing, the path id or a JSON body; a bad one is refused before any right is looked at), then
// the feature's right in the route's set, then the handler's work, then its answer.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>

#include <tl/expected.hpp>

#include "configuring/switch_config_error.hpp"
#include "endpoints/caller.hpp"
#include "http/extractors.hpp"
#include "http/json_body.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router_core.hpp"
#include "models/user/records.hpp"

namespace ostrel::endpoints {

// Which of the caller's rights guards a route: reads and value lists `view`, changes `configure`; the
// device operations (reboot, firmware upgrade) the `admin` flag.
enum class RightSet { View, Configure, Admin };

// The right a route requires: its feature's permission in one of the caller's sets, or (Admin, where
// the feature plays no part) the caller's admin flag.
struct Guard {
  models::user::Permission feature;
  RightSet set;
};

[[nodiscard]] constexpr Guard view(models::user::Permission feature) { return {feature, RightSet::View}; }
[[nodiscard]] constexpr Guard configure(models::user::Permission feature) { return {feature, RightSet::Configure}; }
[[nodiscard]] constexpr Guard administrator() { return {models::user::Permission{}, RightSet::Admin}; }

// AccessDenied unless the caller holds the guard's right; `admin` grants no feature right.
[[nodiscard]] tl::expected<void, configuring::SwitchConfigError> check_access(const models::user::Permissions& caller,
                                                                              Guard guard);

// Whether the caller that the middleware found holds the guard's right: admits a request to its lane.
template <Guard guard>
[[nodiscard]] bool holds(http::Request& request) {
  const auto* caller = request.extensions.get<models::user::Permissions>();
  return caller != nullptr && check_access(*caller, guard).has_value();
}

// The placement of a route whose handler requires the guard's right: only a caller who holds it waits
// on the lane; the others are refused without a place in its queue.
template <Guard guard>
[[nodiscard]] constexpr http::Placement guarded(http::Placement placement) {
  return placement.admitting(holds<guard>);
}

// Binds handlers of the form (request, backend) to one shared copy of a backend, as route handlers.
template <class Backend>
[[nodiscard]] auto bind_to(Backend backend) {
  return [shared = std::make_shared<const Backend>(std::move(backend))](
             http::Response (*handler)(const http::Request&, const Backend&)) {
    return [shared, handler](http::Request& request) { return handler(request, *shared); };
  };
}

// Handler inputs: each yields the arguments of the work, or the HTTP layer's refusal.
struct NoInput {
  [[nodiscard]] static tl::expected<std::tuple<>, http::Response> extract(const http::Request& request);
};

// The path parameter "id", an unsigned 8-bit number.
struct PathId {
  [[nodiscard]] static tl::expected<std::tuple<std::uint8_t>, http::Response> extract(const http::Request& request);
};

template <class T>
struct JsonBody {
  [[nodiscard]] static tl::expected<std::tuple<T>, http::Response> extract(const http::Request& request) {
    auto body = http::json_body<T>(request);
    if (!body) return tl::unexpected(std::move(body.error()));
    return std::tuple<T>(std::move(*body));
  }
};

// Answers of the work: an error as its plain text and status; a record or a fixed list as 200 JSON
// (a result of either, through caller.hpp's answer); a finished answer as it is.
[[nodiscard]] inline http::Response answer(const configuring::SwitchConfigError& error) { return error.response(); }

// Work that answers for itself (plain text, its own status).
[[nodiscard]] inline http::Response answer(http::Response response) { return response; }

template <class T>
[[nodiscard]] http::Response answer(const T& value) {
  return http::json_answer(value);
}

// Serves one request in the handler shape: `work` gets the decoded input and runs only for a caller
// with the right.
template <class Input = NoInput, class Work>
[[nodiscard]] http::Response serve(const http::Request& request, Guard guard, Work&& work) {
  const auto caller = caller_permissions(request);
  if (!caller) return caller.error();
  auto input = Input::extract(request);
  if (!input) return std::move(input.error());
  if (const auto access = check_access(*caller, guard); !access) return access.error().response();
  return answer(std::apply(std::forward<Work>(work), std::move(*input)));
}

}  // namespace ostrel::endpoints
