// Appends JSON text to one growing buffer: compactly (every answer) or in the indented form of the
// users file (two-space steps, ": " after keys, no final line break).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/error.hpp"

namespace ostrel::json {

enum class Style { Compact, Indented };

class Writer {
 public:
  explicit Writer(Style style);

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  // Escapes quotes, backslashes and control characters; a byte that is not part of well-formed UTF-8
  // becomes U+FFFD, so that the output stays JSON whatever the text came from.
  void string(std::string_view text);

  // An array: begin_array, then element() before each element's value, then end_array.
  void begin_array();
  void element();
  void end_array();

  // An object: begin_object, then key() before each member's value, then end_object.
  void begin_object();
  void key(std::string_view name);
  void end_object();

  // Marks the text as unusable; the first failure is the one `take` reports.
  void fail(WriteError error);

  [[nodiscard]] tl::expected<std::string, WriteError> take() &&;

 private:
  void separate();
  void close(char bracket);

  Style style_;
  std::string out_;
  std::vector<bool> has_elements_;  // per open container
  std::optional<WriteError> failure_;
};

}  // namespace ostrel::json
