// The one-line text of a declared value for messages, such as
// "UnicastItem { port: 3, vlan: 10, mac: [0, 17, 34, 51, 68, 85] }": a record as its name and fields,
// a variant as its bare name, fixed arrays in brackets, numbers in decimal. Driven by the same
// declarations as the reader and writer (describe.hpp), and failing as the writer fails.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "json/describe.hpp"
#include "json/error.hpp"

namespace ostrel::json {

// Appends the debug texts of values to one buffer.
class DebugText {
 public:
  template <class T, std::size_t N>
  void append(const std::array<T, N>& values) {
    out_.push_back('[');
    for (std::size_t i = 0; i < N; ++i) {
      if (i != 0) out_ += ", ";
      append(values[i]);
    }
    out_.push_back(']');
  }

  template <class T>
  void append(const T& value) {
    if constexpr (Record<T>) {
      constexpr auto& info = record_info<T>;
      out_ += info.name;
      out_ += " { ";
      bool first = true;
      std::apply(
          [&](const auto&... fields) {
            ((out_ += first ? "" : ", ", first = false, out_ += fields.name, out_ += ": ",
              append(value.*(fields.member))),
             ...);
          },
          info.fields);
      out_ += " }";
    } else if constexpr (Enumeration<T>) {
      // The same refusal as the writer's: such a value only comes from a cast, a programming error.
      if (const auto name = variant_name(value)) {
        out_ += *name;
      } else if (!failure_) {
        failure_ = WriteError::UndeclaredVariant;
      }
    } else {
      static_assert(std::unsigned_integral<T>, "no debug text for this type");
      fmt::format_to(std::back_inserter(out_), "{}", value);
    }
  }

  [[nodiscard]] tl::expected<std::string, WriteError> take() && {
    if (failure_) return tl::unexpected(*failure_);
    return std::move(out_);
  }

 private:
  std::string out_;
  std::optional<WriteError> failure_;
};

template <class T>
tl::expected<std::string, WriteError> debug_text(const T& value) {
  try {
    DebugText text;
    text.append(value);
    return std::move(text).take();
  } catch (const std::bad_alloc&) {
    return tl::unexpected(WriteError::OutOfMemory);
  }
}

}  // namespace ostrel::json
