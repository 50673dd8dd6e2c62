#include "json/writer.hpp"

#include <array>
#include <charconv>

namespace ostrel::json {
namespace {

constexpr std::size_t initial_capacity = 128;
constexpr std::string_view hex_digits = "0123456789abcdef";

}  // namespace

Writer::Writer(Style style) : style_(style) { out_.reserve(initial_capacity); }

void Writer::null() { out_ += "null"; }

void Writer::boolean(bool value) { out_ += value ? "true" : "false"; }

void Writer::unsigned_integer(std::uint64_t value) {
  std::array<char, 20> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out_.append(digits.data(), end);
}

void Writer::string(std::string_view text) {
  out_.push_back('"');
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view escape;
    std::array<char, 6> unicode{'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      default:
        if (c >= 0x20) continue;
        escape = std::string_view(unicode.data(), unicode.size());
    }
    out_.append(text.substr(plain_start, i - plain_start));
    out_.append(escape);
    plain_start = i + 1;
  }
  out_.append(text.substr(plain_start));
  out_.push_back('"');
}

void Writer::separate() {
  if (has_elements_.back()) out_.push_back(',');
  has_elements_.back() = true;
  if (style_ == Style::Indented) {
    out_.push_back('\n');
    out_.append(2 * has_elements_.size(), ' ');
  }
}

void Writer::close(char bracket) {
  const bool had_elements = has_elements_.back();
  has_elements_.pop_back();
  if (style_ == Style::Indented && had_elements) {
    out_.push_back('\n');
    out_.append(2 * has_elements_.size(), ' ');
  }
  out_.push_back(bracket);
}

void Writer::begin_array() {
  out_.push_back('[');
  has_elements_.push_back(false);
}

void Writer::element() { separate(); }

void Writer::end_array() { close(']'); }

void Writer::begin_object() {
  out_.push_back('{');
  has_elements_.push_back(false);
}

void Writer::key(std::string_view name) {
  separate();
  string(name);
  out_ += style_ == Style::Indented ? ": " : ":";
}

void Writer::end_object() { close('}'); }

}  // namespace ostrel::json
