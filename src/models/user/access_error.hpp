// The refusal of an operation to a caller without the right; every module that refuses wraps it.
#pragma once

#include <string_view>

namespace ostrel::models::user {

struct AccessError {
  [[nodiscard]] static constexpr std::string_view text() { return "Don't have permission"; }
  bool operator==(const AccessError&) const = default;
};

}  // namespace ostrel::models::user
