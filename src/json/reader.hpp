// The pull reader under every typed read: one pass over the text, no document in between. It knows
// JSON's syntax, the nesting limit, positions and the value path; what a value must look like is the
// typed readers' business (codec.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/error.hpp"
#include "json/unexpected.hpp"

namespace ostrel::json {

// Body mode tracks the value path and leaves the text after the value alone; strict mode reports no
// path and refuses anything but white space after the value.
enum class Mode { Body, Strict };

template <class T>
using Read = tl::expected<T, ReadError>;

// A string as read: a view into the text when it had no escapes, else into the reader's scratch
// buffer (valid until the next string is read).
struct StringRef {
  std::string_view text;
  bool borrowed = true;
};

class Reader {
 public:
  Reader(std::string_view text, Mode mode);

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Skips white space; the next byte, not consumed.
  std::optional<char> peek_after_whitespace() {
    while (index_ < text_.size()) {
      const char c = text_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++index_;
    }
    return std::nullopt;
  }
  void eat() { ++index_; }

  // The rest of "null", "true" or "false" after its first letter.
  Read<void> parse_ident(std::string_view rest);
  // A number; for a negative one the minus sign has been eaten.
  Read<Number> parse_number(bool positive);
  // A string after its opening quote; escapes resolved, UTF-8 checked.
  Read<StringRef> parse_string();
  // Any well-formed value, dropped.
  Read<void> skip_value();

  // Entering an array or object (before its bracket is eaten) and leaving it.
  Read<void> enter() {
    if (--remaining_depth_ == 0) return tl::unexpected(peek_error(SyntaxError::RecursionLimitExceeded));
    return {};
  }
  void leave() { ++remaining_depth_; }

  // Punctuation of arrays and objects: the expected byte is taken here, anything else is refused by
  // the out-of-line part.
  Read<void> end_array() { return take_or(']', &Reader::refuse_end_array); }
  Read<void> end_object() { return take_or('}', &Reader::refuse_end_object); }
  Read<void> object_colon() { return take_or(':', &Reader::refuse_object_colon); }
  Read<void> end_of_text();

  // Errors: at the last byte consumed, at the next byte, and data errors placed later by `place`.
  [[nodiscard]] ReadError error(SyntaxError code) const;
  [[nodiscard]] ReadError peek_error(SyntaxError code) const;
  [[nodiscard]] ReadError data_error(std::string message) const;
  void place(ReadError& error) const;
  // The value at the current byte does not fit `expected`: reads it to name it ("invalid type: ...").
  [[nodiscard]] ReadError invalid_type(std::string_view expected);

  // The value path: segments pushed while a member's or element's value is read.
  void push_index(std::size_t index);
  void push_key(StringRef key);
  void pop_segment();

 private:
  struct Segment {
    bool is_index = false;
    std::size_t index = 0;
    std::string_view key;
    std::string owned_key;  // when the key came from the scratch buffer
  };

  Read<void> take_or(char expected, Read<void> (Reader::*refuse)(std::optional<char>)) {
    const auto next = peek_after_whitespace();
    if (next == expected) {
      eat();
      return {};
    }
    return (this->*refuse)(next);
  }
  Read<void> refuse_end_array(std::optional<char> next);
  Read<void> refuse_end_object(std::optional<char> next);
  Read<void> refuse_object_colon(std::optional<char> next);

  [[nodiscard]] std::optional<char> peek() const;
  [[nodiscard]] char peek_or_null() const;
  [[nodiscard]] std::string path_text() const;
  [[nodiscard]] ReadError syntax_error_at(SyntaxError code, std::size_t index) const;

  Read<Number> parse_long_integer(bool positive, std::uint64_t significand);
  Read<Number> parse_after_integer(bool positive, std::uint64_t significand);
  Read<double> parse_decimal(bool positive, std::uint64_t significand, int exponent_before_point);
  Read<double> parse_exponent(bool positive, std::uint64_t significand, int starting_exponent);
  Read<double> float_from_parts(bool positive, std::uint64_t significand, int exponent);
  Read<void> parse_escape();
  Read<void> parse_unicode_escape();
  Read<std::uint16_t> decode_hex_escape();
  Read<void> skip_string();
  Read<void> skip_escape();
  Read<void> skip_integer();
  Read<void> skip_decimal();
  Read<void> skip_exponent();

  std::string_view text_;
  std::size_t index_ = 0;
  Mode mode_;
  int remaining_depth_ = 128;
  std::string scratch_;
  std::vector<Segment> path_;
};

// The elements of one array, after its opening bracket.
class ArrayCursor {
 public:
  explicit ArrayCursor(Reader& reader) : reader_(reader) {}
  // True when another element follows (not consumed), false at the closing bracket (not consumed).
  Read<bool> next();

 private:
  Reader& reader_;
  bool first_ = true;
};

// The members of one object, after its opening brace.
class ObjectCursor {
 public:
  explicit ObjectCursor(Reader& reader) : reader_(reader) {}
  // The next key, or nothing at the closing brace (not consumed). The colon is left to `colon`.
  Read<std::optional<StringRef>> next_key();

 private:
  Reader& reader_;
  bool first_ = true;
};

}  // namespace ostrel::json
