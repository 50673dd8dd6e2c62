// A span of time as answers carry it: {"secs": whole seconds, "nanos": the rest in nanoseconds}.
#pragma once

#include <cstdint>

#include "json/describe.hpp"

namespace ostrel::models {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1 000 000 000
};

constexpr auto describe(json::Tag<Duration>) {
  return json::record<Duration>("Duration", json::field("secs", &Duration::secs),
                                json::field("nanos", &Duration::nanos));
}

}  // namespace ostrel::models
