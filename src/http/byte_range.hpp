// The "range" header of a request for one file (RFC 9110 14.1.2), in the unit "bytes".
#pragma once

#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

namespace ostrel::http {

// Inclusive bounds within the file.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeRefusal {
  Unsatisfiable,  // a range outside the file, or a header that does not parse
  Multiple,       // more than one range
  NoRange,        // a well-formed header holding no range at all ("bytes=,")
};

// The one range that a header asks of a file of `size` bytes, clipped to the file.
[[nodiscard]] tl::expected<ByteRange, RangeRefusal> parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace ostrel::http
