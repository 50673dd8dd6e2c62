// The log filter: comma-separated directives "target=level" or a bare "level" (every target), where a
// directive covers every target that begins with its target text and the longest such target decides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "logging.hpp"

namespace ostrel::logging {

enum class FilterError : std::uint8_t { InvalidLevel, EmptyTarget };

[[nodiscard]] std::string_view to_string(FilterError error);

class Filter {
 public:
  // Items may be empty (skipped); the empty text gives a filter that lets nothing through. Levels are
  // trace, debug, info, warn, error and off, in any case.
  [[nodiscard]] static tl::expected<Filter, FilterError> parse(std::string_view directives);
  // "ostrel=info": the daemon's own modules at INFO and above, nothing of the libraries.
  [[nodiscard]] static Filter default_filter();

  [[nodiscard]] bool enabled(Level level, std::string_view target) const noexcept;

 private:
  struct Directive {
    std::string target;       // empty for a bare level
    std::uint8_t threshold;   // the least severe level let through; past Error for "off"
  };

  explicit Filter(std::vector<Directive> directives);

  std::vector<Directive> directives_;  // longest target first
  std::uint8_t lowest_threshold_;      // no directive lets through anything below it
};

}  // namespace ostrel::logging
