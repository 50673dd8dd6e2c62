// How read errors name the value they found instead of the expected one ("integer `1`",
// "floating point `1.0`", "string \"x\"", ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::json {

// A number as the reader classified it: integers without fraction or exponent that fit 64 bits keep
// their integer kind (negative ones are Signed), everything else is a double.
struct Number {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;
};

// The shortest decimal form that reads back as the same double, with ".0" for integral values in
// plain notation and an exponent ("1e16", "1.5e300", "1e-7") outside 1e-5 .. 1e16.
[[nodiscard]] std::string float_text(double value);

// The text in double quotes, with backslash escapes for quotes, backslashes and control characters
// (\0, \t, \r, \n, otherwise \u{hex}).
[[nodiscard]] std::string quoted_debug_text(std::string_view text);

// "integer `n`" or "floating point `x`".
[[nodiscard]] std::string describe_number(const Number& number);

}  // namespace ostrel::json
