#include "json/writer.hpp"

#include <array>
#include <charconv>

#include "utf8.hpp"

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
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Most text is printable ASCII, which goes out as it is.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    std::string_view replacement;
    const std::array<char, 6> unicode{'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
    std::size_t length = 1;
    switch (c) {
      case '"': replacement = "\\\""; break;
      case '\\': replacement = "\\\\"; break;
      case '\b': replacement = "\\b"; break;
      case '\f': replacement = "\\f"; break;
      case '\n': replacement = "\\n"; break;
      case '\r': replacement = "\\r"; break;
      case '\t': replacement = "\\t"; break;
      default:
        if (c < 0x20) {
          replacement = std::string_view(unicode.data(), unicode.size());
          break;
        }
        length = utf8::sequence_length(text, i);
        if (length != 0) {
          i += length;
          continue;
        }
        // Text from outside (lldpd, the chip) may be no UTF-8; the answer must stay JSON.
        replacement = utf8::replacement_character;
        length = 1;
    }
    out_.append(text.substr(plain_start, i - plain_start));
    out_.append(replacement);
    i += length;
    plain_start = i;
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

void Writer::fail(WriteError error) {
  if (!failure_) failure_ = error;
}

tl::expected<std::string, WriteError> Writer::take() && {
  if (failure_) return tl::unexpected(*failure_);
  return std::move(out_);
}

}  // namespace ostrel::json
