#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "utf8.hpp"

namespace ostrel::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1e0 .. 1e308, each the double nearest to the power.
const std::array<double, 309>& powers_of_ten() {
  static const std::array<double, 309> table = [] {
    std::array<double, 309> powers{};
    for (std::size_t i = 0; i < powers.size(); ++i) {
      const auto text = fmt::format("1e{}", i);
      std::from_chars(text.data(), text.data() + text.size(), powers[i]);
    }
    return powers;
  }();
  return table;
}

// Would `value * 10 + digit` pass `limit`?
template <class T>
bool overflows(T value, T digit, T limit) {
  return value >= limit / 10 && (value > limit / 10 || digit > limit % 10);
}

std::optional<std::uint16_t> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint16_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint16_t>(c - 'A' + 10);
  return std::nullopt;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

Reader::Reader(std::string_view text, Mode mode) : text_(text), mode_(mode) {}

std::optional<char> Reader::peek() const {
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

char Reader::peek_or_null() const { return peek().value_or('\0'); }

// ---- errors and the value path ----

std::string Reader::path_text() const {
  std::string text;
  for (const auto& segment : path_) {
    if (segment.is_index) {
      text += fmt::format("[{}]", segment.index);
    } else {
      if (!text.empty()) text.push_back('.');
      text += segment.owned_key.empty() ? segment.key : std::string_view(segment.owned_key);
    }
  }
  return text;
}

ReadError Reader::syntax_error_at(SyntaxError code, std::size_t index) const {
  ReadError result{.kind = ErrorKind::Syntax, .message = std::string(to_string(code)), .line = 1};
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++result.line;
      result.column = 0;
    } else {
      ++result.column;
    }
  }
  if (mode_ == Mode::Body) result.path = path_text();
  return result;
}

ReadError Reader::error(SyntaxError code) const { return syntax_error_at(code, index_); }

ReadError Reader::peek_error(SyntaxError code) const {
  return syntax_error_at(code, std::min(index_ + 1, text_.size()));
}

ReadError Reader::data_error(std::string message) const {
  return {.kind = ErrorKind::Data, .message = std::move(message), .path = mode_ == Mode::Body ? path_text() : ""};
}

void Reader::place(ReadError& error) const {
  if (error.line != 0) return;
  const auto placed = syntax_error_at(SyntaxError::ExpectedSomeValue, index_);
  error.line = placed.line;
  error.column = placed.column;
}

void Reader::push_index(std::size_t index) {
  if (mode_ == Mode::Body) path_.push_back({.is_index = true, .index = index});
}

void Reader::push_key(StringRef key) {
  if (mode_ != Mode::Body) return;
  if (key.borrowed) {
    path_.push_back({.key = key.text});
  } else {
    path_.push_back({.owned_key = std::string(key.text)});
  }
}

void Reader::pop_segment() {
  if (mode_ == Mode::Body) path_.pop_back();
}

ReadError Reader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek_or_null()) {
    case 'n':
      eat();
      if (auto ident = parse_ident("ull"); !ident) return ident.error();
      found = "null";
      break;
    case 't':
      eat();
      if (auto ident = parse_ident("rue"); !ident) return ident.error();
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (auto ident = parse_ident("alse"); !ident) return ident.error();
      found = "boolean `false`";
      break;
    case '-': {
      eat();
      const auto number = parse_number(false);
      if (!number) return number.error();
      found = describe_number(*number);
      break;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      const auto number = parse_number(true);
      if (!number) return number.error();
      found = describe_number(*number);
      break;
    }
    case '"': {
      eat();
      const auto string = parse_string();
      if (!string) return string.error();
      found = "string " + quoted_debug_text(string->text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return peek_error(SyntaxError::ExpectedSomeValue);
  }
  auto result = data_error(fmt::format("invalid type: {}, expected {}", found, expected));
  place(result);
  return result;
}

// ---- nesting and punctuation ----

Read<void> Reader::refuse_end_array(std::optional<char> next) {
  if (next == ',') {
    eat();
    if (peek_after_whitespace() == ']') return tl::unexpected(peek_error(SyntaxError::TrailingComma));
    return tl::unexpected(peek_error(SyntaxError::TrailingCharacters));
  }
  if (next) return tl::unexpected(peek_error(SyntaxError::TrailingCharacters));
  return tl::unexpected(peek_error(SyntaxError::EofWhileParsingList));
}

Read<void> Reader::refuse_end_object(std::optional<char> next) {
  if (next == ',') return tl::unexpected(peek_error(SyntaxError::TrailingComma));
  if (next) return tl::unexpected(peek_error(SyntaxError::TrailingCharacters));
  return tl::unexpected(peek_error(SyntaxError::EofWhileParsingObject));
}

Read<void> Reader::refuse_object_colon(std::optional<char> next) {
  if (next) return tl::unexpected(peek_error(SyntaxError::ExpectedColon));
  return tl::unexpected(peek_error(SyntaxError::EofWhileParsingObject));
}

Read<void> Reader::end_of_text() {
  if (peek_after_whitespace()) return tl::unexpected(peek_error(SyntaxError::TrailingCharacters));
  return {};
}

Read<void> Reader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    const auto next = peek();
    if (!next) return tl::unexpected(error(SyntaxError::EofWhileParsingValue));
    eat();
    if (*next != expected) return tl::unexpected(error(SyntaxError::ExpectedSomeIdent));
  }
  return {};
}

// ---- numbers ----

Read<Number> Reader::parse_number(bool positive) {
  const auto first = peek();
  if (!first) return tl::unexpected(error(SyntaxError::EofWhileParsingValue));
  eat();
  if (*first == '0') {
    if (is_digit(peek_or_null())) return tl::unexpected(peek_error(SyntaxError::InvalidNumber));
    return parse_after_integer(positive, 0);
  }
  if (!is_digit(*first) ) return tl::unexpected(error(SyntaxError::InvalidNumber));
  std::uint64_t significand = static_cast<std::uint64_t>(*first - '0');
  while (is_digit(peek_or_null())) {
    const auto digit = static_cast<std::uint64_t>(peek_or_null() - '0');
    if (overflows<std::uint64_t>(significand, digit, UINT64_MAX)) return parse_long_integer(positive, significand);
    eat();
    significand = significand * 10 + digit;
  }
  return parse_after_integer(positive, significand);
}

Read<Number> Reader::parse_after_integer(bool positive, std::uint64_t significand) {
  const char next = peek_or_null();
  if (next == '.' || next == 'e' || next == 'E') {
    const auto value = next == '.' ? parse_decimal(positive, significand, 0) : parse_exponent(positive, significand, 0);
    if (!value) return tl::unexpected(value.error());
    return Number{.kind = Number::Kind::Float, .float_value = *value};
  }
  if (positive) return Number{.kind = Number::Kind::Unsigned, .unsigned_value = significand};
  // Negation in two's complement; what does not come out negative (-0 and below INT64_MIN) is a float.
  const auto negated = static_cast<std::int64_t>(~significand + 1);
  if (negated >= 0) return Number{.kind = Number::Kind::Float, .float_value = -static_cast<double>(significand)};
  return Number{.kind = Number::Kind::Signed, .signed_value = negated};
}

// More digits than 64 bits hold: the rest only scale the value.
Read<Number> Reader::parse_long_integer(bool positive, std::uint64_t significand) {
  int exponent = 0;
  while (true) {
    const char next = peek_or_null();
    Read<double> value;
    if (is_digit(next)) {
      eat();
      ++exponent;
      continue;
    }
    if (next == '.') {
      value = parse_decimal(positive, significand, exponent);
    } else if (next == 'e' || next == 'E') {
      value = parse_exponent(positive, significand, exponent);
    } else {
      value = float_from_parts(positive, significand, exponent);
    }
    if (!value) return tl::unexpected(value.error());
    return Number{.kind = Number::Kind::Float, .float_value = *value};
  }
}

Read<double> Reader::parse_decimal(bool positive, std::uint64_t significand, int exponent_before_point) {
  eat();
  int exponent_after_point = 0;
  while (is_digit(peek_or_null())) {
    const auto digit = static_cast<std::uint64_t>(peek_or_null() - '0');
    if (overflows<std::uint64_t>(significand, digit, UINT64_MAX)) {
      // Further digits cannot change the double any more.
      while (is_digit(peek_or_null())) eat();
      const int exponent = exponent_before_point + exponent_after_point;
      const char next = peek_or_null();
      if (next == 'e' || next == 'E') return parse_exponent(positive, significand, exponent);
      return float_from_parts(positive, significand, exponent);
    }
    eat();
    significand = significand * 10 + digit;
    --exponent_after_point;
  }
  if (exponent_after_point == 0) {
    return tl::unexpected(peek_error(peek() ? SyntaxError::InvalidNumber : SyntaxError::EofWhileParsingValue));
  }
  const int exponent = exponent_before_point + exponent_after_point;
  const char next = peek_or_null();
  if (next == 'e' || next == 'E') return parse_exponent(positive, significand, exponent);
  return float_from_parts(positive, significand, exponent);
}

Read<double> Reader::parse_exponent(bool positive, std::uint64_t significand, int starting_exponent) {
  eat();
  bool positive_exponent = true;
  if (peek_or_null() == '+') {
    eat();
  } else if (peek_or_null() == '-') {
    eat();
    positive_exponent = false;
  }
  const auto first = peek();
  if (!first) return tl::unexpected(error(SyntaxError::EofWhileParsingValue));
  eat();
  if (!is_digit(*first)) return tl::unexpected(error(SyntaxError::InvalidNumber));
  int exponent = *first - '0';
  while (is_digit(peek_or_null())) {
    const int digit = peek_or_null() - '0';
    eat();
    if (overflows<int>(exponent, digit, INT32_MAX)) {
      if (significand != 0 && positive_exponent) return tl::unexpected(error(SyntaxError::NumberOutOfRange));
      while (is_digit(peek_or_null())) eat();
      return positive ? 0.0 : -0.0;
    }
    exponent = exponent * 10 + digit;
  }
  const long long combined = positive_exponent ? static_cast<long long>(starting_exponent) + exponent
                                               : static_cast<long long>(starting_exponent) - exponent;
  const auto final_exponent = static_cast<int>(std::clamp<long long>(combined, INT32_MIN, INT32_MAX));
  return float_from_parts(positive, significand, final_exponent);
}

Read<double> Reader::float_from_parts(bool positive, std::uint64_t significand, int exponent) {
  const auto& powers = powers_of_ten();
  double value = static_cast<double>(significand);
  while (true) {
    const auto magnitude = static_cast<std::size_t>(exponent < 0 ? -static_cast<long long>(exponent) : exponent);
    if (magnitude < powers.size()) {
      if (exponent >= 0) {
        value *= powers[magnitude];
        if (std::isinf(value)) return tl::unexpected(error(SyntaxError::NumberOutOfRange));
      } else {
        value /= powers[magnitude];
      }
      break;
    }
    if (value == 0.0) break;
    if (exponent >= 0) return tl::unexpected(error(SyntaxError::NumberOutOfRange));
    value /= 1e308;
    exponent += 308;
  }
  return positive ? value : -value;
}

// ---- strings ----

namespace {

// Bytes that end a run of plain string content: the quote, the backslash and the control characters,
// and, when the run is to be checked for UTF-8 on the way, the bytes outside ASCII.
constexpr std::array<bool, 256> run_ends(bool at_non_ascii) {
  std::array<bool, 256> table{};
  for (std::size_t byte = 0; byte < 0x20; ++byte) table[byte] = true;
  table['"'] = true;
  table['\\'] = true;
  for (std::size_t byte = 0x80; byte < 0x100; ++byte) table[byte] = at_non_ascii;
  return table;
}
constexpr auto kEndsPlainRun = run_ends(false);
constexpr auto kEndsAsciiRun = run_ends(true);

std::size_t run_end(std::string_view text, std::size_t from, const std::array<bool, 256>& ends) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (from < text.size() && !ends[bytes[from]]) ++from;
  return from;
}

}  // namespace

Read<StringRef> Reader::parse_string() {
  scratch_.clear();
  std::size_t start = index_;
  // Checked on the way: escapes always yield well-formed UTF-8, and no sequence spans an escape.
  bool well_formed = true;
  while (true) {
    index_ = run_end(text_, index_, kEndsAsciiRun);
    if (index_ == text_.size()) return tl::unexpected(error(SyntaxError::EofWhileParsingString));
    const char c = text_[index_];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t length = utf8::sequence_length(text_, index_);
      well_formed = well_formed && length != 0;
      index_ += std::max<std::size_t>(length, 1);
      continue;
    }
    if (c == '"') {
      StringRef result{.text = text_.substr(start, index_ - start), .borrowed = true};
      if (!scratch_.empty()) {
        scratch_.append(result.text);
        result = {.text = scratch_, .borrowed = false};
      }
      eat();
      if (!well_formed) return tl::unexpected(error(SyntaxError::InvalidUnicodeCodePoint));
      return result;
    }
    if (c == '\\') {
      scratch_.append(text_.substr(start, index_ - start));
      eat();
      if (auto escape = parse_escape(); !escape) return tl::unexpected(escape.error());
      start = index_;
      continue;
    }
    eat();
    return tl::unexpected(error(SyntaxError::ControlCharacterWhileParsingString));
  }
}

Read<void> Reader::parse_escape() {
  const auto c = peek();
  if (!c) return tl::unexpected(error(SyntaxError::EofWhileParsingString));
  eat();
  switch (*c) {
    case '"': scratch_.push_back('"'); break;
    case '\\': scratch_.push_back('\\'); break;
    case '/': scratch_.push_back('/'); break;
    case 'b': scratch_.push_back('\b'); break;
    case 'f': scratch_.push_back('\f'); break;
    case 'n': scratch_.push_back('\n'); break;
    case 'r': scratch_.push_back('\r'); break;
    case 't': scratch_.push_back('\t'); break;
    case 'u': return parse_unicode_escape();
    default: return tl::unexpected(error(SyntaxError::InvalidEscape));
  }
  return {};
}

Read<void> Reader::parse_unicode_escape() {
  const auto first = decode_hex_escape();
  if (!first) return tl::unexpected(first.error());
  const std::uint16_t lead = *first;
  if (lead >= 0xDC00 && lead <= 0xDFFF) return tl::unexpected(error(SyntaxError::LoneLeadingSurrogateInHexEscape));
  if (lead < 0xD800 || lead > 0xDBFF) {
    append_utf8(scratch_, lead);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (const char expected : {'\\', 'u'}) {
    const auto next = peek();
    if (!next) return tl::unexpected(error(SyntaxError::EofWhileParsingString));
    eat();
    if (*next != expected) return tl::unexpected(error(SyntaxError::UnexpectedEndOfHexEscape));
  }
  const auto second = decode_hex_escape();
  if (!second) return tl::unexpected(second.error());
  const std::uint16_t trail = *second;
  if (trail < 0xDC00 || trail > 0xDFFF) return tl::unexpected(error(SyntaxError::LoneLeadingSurrogateInHexEscape));
  append_utf8(scratch_, ((static_cast<std::uint32_t>(lead - 0xD800) << 10) | (trail - 0xDC00)) + 0x10000);
  return {};
}

Read<std::uint16_t> Reader::decode_hex_escape() {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return tl::unexpected(error(SyntaxError::EofWhileParsingString));
  }
  std::uint16_t value = 0;
  bool valid = true;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto digit = hex_value(text_[index_ + i]);
    valid = valid && digit.has_value();
    value = static_cast<std::uint16_t>((value << 4) | digit.value_or(0));
  }
  index_ += 4;
  if (!valid) return tl::unexpected(error(SyntaxError::InvalidEscape));
  return value;
}

// ---- skipping ----

Read<void> Reader::skip_string() {
  while (true) {
    index_ = run_end(text_, index_, kEndsPlainRun);
    if (index_ == text_.size()) return tl::unexpected(error(SyntaxError::EofWhileParsingString));
    const char c = text_[index_];
    if (c == '"') {
      eat();
      return {};
    }
    if (c != '\\') return tl::unexpected(error(SyntaxError::ControlCharacterWhileParsingString));
    eat();
    if (auto escape = skip_escape(); !escape) return escape;
  }
}

Read<void> Reader::skip_escape() {
  const auto c = peek();
  if (!c) return tl::unexpected(error(SyntaxError::EofWhileParsingString));
  eat();
  switch (*c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
    case 'u': {
      // Any four hex digits: whether they form a character does not matter for a dropped value.
      const auto code = decode_hex_escape();
      if (!code) return tl::unexpected(code.error());
      return {};
    }
    default: return tl::unexpected(error(SyntaxError::InvalidEscape));
  }
}

Read<void> Reader::skip_integer() {
  const char first = peek_or_null();
  if (peek()) eat();
  if (first == '0') {
    if (is_digit(peek_or_null())) return tl::unexpected(peek_error(SyntaxError::InvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_or_null())) eat();
  } else {
    return tl::unexpected(error(SyntaxError::InvalidNumber));
  }
  const char next = peek_or_null();
  if (next == '.') return skip_decimal();
  if (next == 'e' || next == 'E') return skip_exponent();
  return {};
}

Read<void> Reader::skip_decimal() {
  eat();
  bool any_digit = false;
  while (is_digit(peek_or_null())) {
    eat();
    any_digit = true;
  }
  if (!any_digit) return tl::unexpected(peek_error(SyntaxError::InvalidNumber));
  const char next = peek_or_null();
  if (next == 'e' || next == 'E') return skip_exponent();
  return {};
}

Read<void> Reader::skip_exponent() {
  eat();
  if (peek_or_null() == '+' || peek_or_null() == '-') eat();
  const char first = peek_or_null();
  if (peek()) eat();
  if (!is_digit(first)) return tl::unexpected(error(SyntaxError::InvalidNumber));
  while (is_digit(peek_or_null())) eat();
  return {};
}

Read<void> Reader::skip_value() {
  // Iterative, so that the nesting limit, not the stack, bounds deep input.
  std::string open;  // the brackets of the arrays and objects entered
  while (true) {
    const auto next = peek_after_whitespace();
    if (!next) return tl::unexpected(peek_error(SyntaxError::EofWhileParsingValue));
    bool opened = false;
    Read<void> scalar;
    switch (*next) {
      case 'n': eat(); scalar = parse_ident("ull"); break;
      case 't': eat(); scalar = parse_ident("rue"); break;
      case 'f': eat(); scalar = parse_ident("alse"); break;
      case '-': eat(); scalar = skip_integer(); break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        scalar = skip_integer();
        break;
      case '"': eat(); scalar = skip_string(); break;
      case '[':
      case '{':
        if (auto entered = enter(); !entered) return entered;
        eat();
        open.push_back(*next);
        opened = true;
        break;
      default: return tl::unexpected(peek_error(SyntaxError::ExpectedSomeValue));
    }
    if (!scalar) return scalar;
    if (open.empty()) return {};
    // After a value (or an opening bracket): a comma, or the closing brackets of finished containers.
    bool accept_comma = !opened;
    while (true) {
      const auto punctuation = peek_after_whitespace();
      const char frame = open.back();
      if (punctuation == ',' && accept_comma) {
        eat();
        break;
      }
      if ((punctuation == ']' && frame == '[') || (punctuation == '}' && frame == '{')) {
        eat();
        leave();
        open.pop_back();
        if (open.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (!punctuation) {
        return tl::unexpected(
            peek_error(frame == '[' ? SyntaxError::EofWhileParsingList : SyntaxError::EofWhileParsingObject));
      }
      if (accept_comma) {
        return tl::unexpected(
            peek_error(frame == '[' ? SyntaxError::ExpectedListCommaOrEnd : SyntaxError::ExpectedObjectCommaOrEnd));
      }
      break;
    }
    if (open.back() == '{') {
      const auto quote = peek_after_whitespace();
      if (!quote) return tl::unexpected(peek_error(SyntaxError::EofWhileParsingObject));
      if (*quote != '"') return tl::unexpected(peek_error(SyntaxError::KeyMustBeAString));
      eat();
      if (auto key = skip_string(); !key) return key;
      if (auto colon = object_colon(); !colon) return colon;
    }
  }
}

// ---- cursors ----

Read<bool> ArrayCursor::next() {
  const auto next = reader_.peek_after_whitespace();
  if (!next) return tl::unexpected(reader_.peek_error(SyntaxError::EofWhileParsingList));
  if (*next == ']') return false;
  if (*next == ',' && !first_) {
    reader_.eat();
    const auto after = reader_.peek_after_whitespace();
    if (!after) return tl::unexpected(reader_.peek_error(SyntaxError::EofWhileParsingValue));
    if (*after == ']') return tl::unexpected(reader_.peek_error(SyntaxError::TrailingComma));
    return true;
  }
  if (!first_) return tl::unexpected(reader_.peek_error(SyntaxError::ExpectedListCommaOrEnd));
  first_ = false;
  return true;
}

Read<std::optional<StringRef>> ObjectCursor::next_key() {
  auto next = reader_.peek_after_whitespace();
  if (!next) return tl::unexpected(reader_.peek_error(SyntaxError::EofWhileParsingObject));
  if (*next == '}') return std::optional<StringRef>();
  if (*next == ',' && !first_) {
    reader_.eat();
    next = reader_.peek_after_whitespace();
  } else if (first_) {
    first_ = false;
  } else {
    return tl::unexpected(reader_.peek_error(SyntaxError::ExpectedObjectCommaOrEnd));
  }
  if (!next) return tl::unexpected(reader_.peek_error(SyntaxError::EofWhileParsingValue));
  if (*next == '}') return tl::unexpected(reader_.peek_error(SyntaxError::TrailingComma));
  if (*next != '"') return tl::unexpected(reader_.peek_error(SyntaxError::KeyMustBeAString));
  reader_.eat();
  auto key = reader_.parse_string();
  if (!key) return tl::unexpected(key.error());
  return std::optional<StringRef>(*key);
}

}  // namespace ostrel::json
