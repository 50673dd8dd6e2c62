/*
 * Turns a range header and a body size into one inclusive pair of offsets inside the body, or the
 * reason there is none. The list is split at commas and each element is parsed on its own. The
 * first bad element ends the parse, even after a good one.
 */
#include "http/byte_range.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "ascii.hpp"

namespace ostrel::http {
namespace {

constexpr std::uint64_t max_value = std::numeric_limits<std::uint64_t>::max();

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so that value * 10 + digit cannot wrap; a number too large is
    // refused like a malformed one.
    if (value > (max_value - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_bytes_unit(std::string_view unit) { return ascii::equal_ignoring_case(unit, "bytes"); }

// One range-spec: "first-last", "first-" or "-suffix_length".
tl::expected<ByteRange, RangeRefusal> parse_spec(std::string_view spec, std::uint64_t size) {
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return tl::unexpected(RangeRefusal::Unsatisfiable);
  const auto before = spec.substr(0, dash);
  const auto after = spec.substr(dash + 1);

  if (before.empty()) {
    const auto suffix_length = parse_number(after);
    if (!suffix_length || *suffix_length == 0 || size == 0) return tl::unexpected(RangeRefusal::Unsatisfiable);
    // Of 1000 bytes, "-200" gives 800 to 999 and "-5000" the whole, 0 to 999. An empty body was
    // refused above, so size - 1 cannot wrap.
    return ByteRange{*suffix_length >= size ? 0 : size - *suffix_length, size - 1};
  }

  const auto first = parse_number(before);
  // An open end such as "500-" counts as the largest value and is cut to size - 1 below.
  const auto last = after.empty() ? std::optional<std::uint64_t>(max_value) : parse_number(after);
  // With size 0 every first is refused here, which keeps size - 1 from wrapping.
  if (!first || !last || *first > *last || *first >= size) return tl::unexpected(RangeRefusal::Unsatisfiable);
  return ByteRange{*first, std::min(*last, size - 1)};
}

}  // namespace

tl::expected<ByteRange, RangeRefusal> parse_byte_range(std::string_view header, std::uint64_t size) {
  const auto equals = header.find('=');
  if (equals == std::string_view::npos || !is_bytes_unit(header.substr(0, equals))) {
    return tl::unexpected(RangeRefusal::Unsatisfiable);
  }
  std::optional<ByteRange> single;
  std::size_t count = 0;
  auto rest = header.substr(equals + 1);
  while (true) {
    const auto comma = rest.find(',');
    // Empty list elements are allowed and count for nothing.
    if (const auto spec = trim(rest.substr(0, comma)); !spec.empty()) {
      const auto range = parse_spec(spec, size);
      if (!range) return tl::unexpected(range.error());
      single = *range;
      ++count;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (count == 0) return tl::unexpected(RangeRefusal::NoRange);
  // Decided only after the whole list has parsed: "bytes=0-1,x" is Unsatisfiable, not Multiple.
  if (count > 1) return tl::unexpected(RangeRefusal::Multiple);
  return *single;
}

}  // namespace ostrel::http
