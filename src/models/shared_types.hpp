// Value shapes shared by the feature records: the 28-entry port array and the addresses, which travel
// as arrays of numbers in address byte order, never as dotted or colon-separated text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel::models {

inline constexpr std::size_t port_count = 28;

// Entry i describes port i.
template <class T>
using PortArray = std::array<T, port_count>;

using MacAddress = std::array<std::uint8_t, 6>;
using Ipv4Address = std::array<std::uint8_t, 4>;

}  // namespace ostrel::models
