// The JSON form of records: reading a value of a declared type from a text, writing one.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/codec.hpp"

namespace ostrel::json {

// Reads one value of T from the start of a request body, tracking the value path; the text after the
// value is not examined.
template <class T>
Read<T> read_body(std::string_view text) {
  Reader reader(text, Mode::Body);
  return Codec<T>::read(reader);
}

// Reads a whole text as one value of T (white space around it allowed); no value path.
template <class T>
Read<T> read_strict(std::string_view text) {
  Reader reader(text, Mode::Strict);
  auto value = Codec<T>::read(reader);
  if (!value) return value;
  if (auto end = reader.end_of_text(); !end) return tl::unexpected(end.error());
  return value;
}

template <class T>
tl::expected<std::string, WriteError> write(const T& value, Style style) {
  try {
    Writer writer(style);
    Codec<T>::write(writer, value);
    return std::move(writer).take();
  } catch (const std::bad_alloc&) {
    return tl::unexpected(WriteError::OutOfMemory);
  }
}

// The compact form of every answer: no white space, keys in declaration order, absent values as null.
template <class T>
tl::expected<std::string, WriteError> write_compact(const T& value) {
  return write(value, Style::Compact);
}

// The indented form of the users file.
template <class T>
tl::expected<std::string, WriteError> write_indented(const T& value) {
  return write(value, Style::Indented);
}

}  // namespace ostrel::json
