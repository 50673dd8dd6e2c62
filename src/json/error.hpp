// What a failed read reports: the message, whether the text was malformed (syntax) or did not fit the
// target type (data), where in the text it stopped, and where in the value being read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::json {

enum class ErrorKind { Syntax, Data };

// The reader's complaints about malformed text.
enum class SyntaxError {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

[[nodiscard]] std::string_view to_string(SyntaxError error);

struct ReadError {
  ErrorKind kind = ErrorKind::Syntax;
  std::string message;
  // Line 0 until the reader has placed the error; then both count from 1, the column in bytes.
  std::size_t line = 0;
  std::size_t column = 0;
  // The value path's text form ("ports[3].state"); empty at the top level and when not tracked.
  std::string path;

  // "<path>: <message> at line L column C", the path and its ": " left out when empty.
  [[nodiscard]] std::string text() const;
};

// Why writing failed: the buffer could not grow, or an enumeration value lies outside its declaration
// (only a cast makes one: a backend's programming error, which must not become JSON that no reader takes).
enum class WriteError { OutOfMemory, UndeclaredVariant };

[[nodiscard]] std::string_view to_string(WriteError error);

}  // namespace ostrel::json
