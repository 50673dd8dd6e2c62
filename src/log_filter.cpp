#include "log_filter.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "ascii.hpp"

namespace ostrel::logging {
namespace {

constexpr std::uint8_t off_threshold = static_cast<std::uint8_t>(Level::Error) + 1;

std::optional<std::uint8_t> parse_threshold(std::string_view text) {
  static constexpr std::array<std::string_view, 6> names = {"trace", "debug", "info", "warn", "error", "off"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (ascii::equal_ignoring_case(text, names[i])) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(FilterError error) {
  switch (error) {
    case FilterError::InvalidLevel:
      return "invalid level in log filter directive";
    case FilterError::EmptyTarget:
      return "empty target in log filter directive";
  }
  return "invalid log filter directive";
}

Filter::Filter(std::vector<Directive> directives) : directives_(std::move(directives)), lowest_threshold_(off_threshold) {
  std::stable_sort(directives_.begin(), directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  for (const auto& directive : directives_) lowest_threshold_ = std::min(lowest_threshold_, directive.threshold);
}

tl::expected<Filter, FilterError> Filter::parse(std::string_view directives) {
  std::vector<Directive> parsed;
  while (!directives.empty()) {
    const auto comma = directives.find(',');
    const auto item = directives.substr(0, comma);
    directives = comma == std::string_view::npos ? std::string_view() : directives.substr(comma + 1);
    if (item.empty()) continue;

    const auto equals = item.find('=');
    const auto target = equals == std::string_view::npos ? std::string_view() : item.substr(0, equals);
    const auto level = equals == std::string_view::npos ? item : item.substr(equals + 1);
    if (equals != std::string_view::npos && target.empty()) return tl::unexpected(FilterError::EmptyTarget);
    const auto threshold = parse_threshold(level);
    if (!threshold) return tl::unexpected(FilterError::InvalidLevel);

    // A later directive for the same target replaces the earlier one.
    const auto same = std::find_if(parsed.begin(), parsed.end(), [&](const Directive& d) { return d.target == target; });
    if (same != parsed.end()) {
      same->threshold = *threshold;
    } else {
      parsed.push_back({std::string(target), *threshold});
    }
  }
  return Filter(std::move(parsed));
}

Filter Filter::default_filter() { return Filter({{"ostrel", static_cast<std::uint8_t>(Level::Info)}}); }

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  const auto rank = static_cast<std::uint8_t>(level);
  if (rank < lowest_threshold_) return false;
  for (const auto& directive : directives_) {
    if (target.starts_with(directive.target)) return rank >= directive.threshold;
  }
  return false;
}

}  // namespace ostrel::logging
