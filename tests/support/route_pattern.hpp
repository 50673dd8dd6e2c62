// Whether a path is one that a route pattern ("/api/v1/ports/{id}/auto/speed") names: whole segments,
// "{name}" taking any one non-empty segment.
#pragma once

#include <string_view>

namespace ostrel::test {

inline bool route_pattern_matches(std::string_view pattern, std::string_view path) {
  for (;;) {
    const auto wanted = pattern.substr(0, pattern.find('/', 1));
    const auto given = path.substr(0, path.find('/', 1));
    const bool capture = wanted.starts_with("/{") && wanted.ends_with('}');
    if (capture ? given.size() < 2 : wanted != given) return false;
    pattern.remove_prefix(wanted.size());
    path.remove_prefix(given.size());
    if (pattern.empty() || path.empty()) return pattern.empty() && path.empty();
  }
}

}  // namespace ostrel::test
