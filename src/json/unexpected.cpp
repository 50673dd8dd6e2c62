#include "json/unexpected.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

namespace ostrel::json {
namespace {

// One Unicode scalar value decoded from valid UTF-8, with its length in bytes.
struct Decoded {
  std::uint32_t code_point;
  std::size_t length;
};

Decoded decode_utf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length == 1 || at + length > text.size()) return {lead, 1};
  std::uint32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return {code_point, length};
}

bool is_control(std::uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

}  // namespace

std::string float_text(double value) {
  // Shortest round-trip digits in scientific form, such as "-1.5e+300", reshaped below.
  std::array<char, 32> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
  const auto e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  std::string result;
  if (!mantissa.empty() && mantissa.front() == '-') {
    result.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    result += digits;
    result.append(static_cast<std::size_t>(k), '0');
    result += ".0";
  } else if (kk > 0 && kk <= 16) {
    result += digits.substr(0, static_cast<std::size_t>(kk));
    result.push_back('.');
    result += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    result += "0.";
    result.append(static_cast<std::size_t>(-kk), '0');
    result += digits;
  } else if (length == 1) {
    result += fmt::format("{}e{}", digits, kk - 1);
  } else {
    result += fmt::format("{}.{}e{}", digits.front(), digits.substr(1), kk - 1);
  }
  return result;
}

std::string quoted_debug_text(std::string_view text) {
  std::string result = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto [code_point, length] = decode_utf8(text, at);
    switch (code_point) {
      case 0: result += "\\0"; break;
      case '\t': result += "\\t"; break;
      case '\r': result += "\\r"; break;
      case '\n': result += "\\n"; break;
      case '\\': result += "\\\\"; break;
      case '"': result += "\\\""; break;
      default:
        if (is_control(code_point)) {
          result += fmt::format("\\u{{{:x}}}", code_point);
        } else {
          result.append(text.substr(at, length));
        }
    }
    at += length;
  }
  result.push_back('"');
  return result;
}

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned: return fmt::format("integer `{}`", number.unsigned_value);
    case Number::Kind::Signed: return fmt::format("integer `{}`", number.signed_value);
    case Number::Kind::Float: return fmt::format("floating point `{}`", float_text(number.float_value));
  }
  return "number";
}

}  // namespace ostrel::json
