// The one-line text of a declared record for messages, such as
// "UnicastItem { port: 3, vlan: 10, mac: [0, 17, 34, 51, 68, 85] }": records as their name and fields,
// variants as bare names, arrays in brackets, numbers in decimal.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>

#include "json/describe.hpp"

namespace ostrel::models {

template <class T>
void append_debug_text(std::string& out, const T& value);

template <class T, std::size_t N>
void append_debug_text(std::string& out, const std::array<T, N>& values) {
  out.push_back('[');
  for (std::size_t i = 0; i < N; ++i) {
    if (i != 0) out += ", ";
    append_debug_text(out, values[i]);
  }
  out.push_back(']');
}

template <class T>
void append_debug_text(std::string& out, const T& value) {
  if constexpr (json::Record<T>) {
    constexpr auto& info = json::record_info<T>;
    out += info.name;
    out += " { ";
    bool first = true;
    std::apply(
        [&](const auto&... fields) {
          ((out += first ? "" : ", ", first = false, out += fields.name, out += ": ",
            append_debug_text(out, value.*(fields.member))),
           ...);
        },
        info.fields);
    out += " }";
  } else if constexpr (json::Enumeration<T>) {
    const auto index = static_cast<std::size_t>(value);
    const auto& names = json::enum_info<T>.names;
    out += index < names.size() ? std::string(names[index]) : fmt::format("{}", index);
  } else {
    static_assert(std::unsigned_integral<T>, "no debug text for this type");
    out += fmt::format("{}", value);
  }
}

template <class T>
std::string debug_text(const T& value) {
  std::string out;
  append_debug_text(out, value);
  return out;
}

}  // namespace ostrel::models
