// The typed readers and writers: Codec<T>::read(Reader&) and Codec<T>::write(Writer&, const T&) for
// unsigned integers, booleans, texts, optional values, lists, sets, fixed arrays, and every type that
// declares its JSON form with describe() (describe.hpp). Pairs and integer-keyed maps are only written.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "json/describe.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ostrel::json {

// Left undefined on purpose of the language rule: a type that matches no specialization below
// fails to compile where its codec is used.
template <class T>
struct Codec;

// ---- the untyped parts, shared by all instantiations (codec.cpp) ----

Read<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max, std::string_view expected);
// Accepts the bare words true and false only; a quoted "true" or a 1 is a type error.
Read<bool> read_bool(Reader& reader);
Read<std::string> read_string(Reader& reader);
// The position of the variant in `names`, from its name or a one-member object {"<name>": null}.
Read<std::size_t> read_variant(Reader& reader, std::span<const std::string_view> names);
// Whether null stands at the reader's position (consumed if so).
Read<bool> read_null(Reader& reader);

// A value that must be an array (and, with a reader for it, may be an object) at the reader's position.
// The visitor runs after the opening bracket; a data error it reports is placed once the closing bracket
// has been looked at, as the reference reader does.
template <class T, class OnArray, class OnObject>
Read<T> read_container(Reader& reader, std::string_view expected, OnArray on_array, OnObject on_object) {
  // The opening byte picks the visitor before anything is consumed, so a value of another type is
  // reported with the reader still in front of it.
  const auto next = reader.peek_after_whitespace();
  if (!next) return tl::unexpected(reader.peek_error(SyntaxError::EofWhileParsingValue));
  // Both forms share these steps and differ only in the visitor and in the Reader member that
  // checks the closing bracket.
  const auto visit = [&reader](auto& visitor, Read<void> (Reader::*end)()) -> Read<T> {
    if (auto entered = reader.enter(); !entered) return tl::unexpected(entered.error());
    reader.eat();
    Read<T> result = visitor(reader);
    // Undoes enter() whether or not the visitor succeeded, so the two stay paired on every path
    // past the visitor.
    reader.leave();
    if (!result) {
      if (result.error().line == 0) {
        (void)(reader.*end)();
        // Must follow the look at the closing bracket, because the position comes from where the
        // reader stands now. That look's own result is dropped in favour of the visitor's error.
        reader.place(result.error());
      }
      return result;
    }
    // A visitor may stop before the container does. Elements it left unread are met here, and the
    // value is given up if the bracket does not follow.
    if (auto closed = (reader.*end)(); !closed) return tl::unexpected(closed.error());
    return result;
  };
  if (*next == '[') return visit(on_array, &Reader::end_array);
  // With nullptr for on_object this branch is not compiled, and an opening brace falls through to
  // the type error.
  if constexpr (!std::is_same_v<OnObject, std::nullptr_t>) {
    if (*next == '{') return visit(on_object, &Reader::end_object);
  }
  return tl::unexpected(reader.invalid_type(expected));
}

// ---- texts fixed at compile time ----

// A text built at compile time, so that a read formats no "expected ..." text unless it fails.
template <std::size_t N>
struct FixedText {
  // Holds exactly N characters with no terminating zero, so the text must be used through view(),
  // which carries the length.
  std::array<char, N> chars{};
  [[nodiscard]] constexpr std::string_view view() const { return {chars.data(), N}; }
};

// N must be the sum of both lengths. A larger N would leave zero characters at the end of the
// view; a smaller one would write past the array, which a constant evaluation rejects.
template <std::size_t N>
constexpr FixedText<N> concat(std::string_view first, std::string_view second) {
  FixedText<N> text;
  std::size_t at = 0;
  for (const char c : first) text.chars[at++] = c;
  for (const char c : second) text.chars[at++] = c;
  return text;
}

// Starts at one so that 0 counts as one digit. For 120 the value goes 120, 12, 1 and the result is
// 3.
constexpr std::size_t decimal_digits(std::size_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// The digits of Value, filled in from the last place to the first: 120 puts '0' at 2, '2' at 1 and
// '1' at 0.
template <std::size_t Value>
inline constexpr auto decimal_text = [] {
  FixedText<decimal_digits(Value)> text;
  std::size_t rest = Value;
  // The test comes before the decrement takes effect, so index 0 is still filled and the unsigned
  // counter does not wrap inside the body.
  for (std::size_t at = text.chars.size(); at-- > 0; rest /= 10) text.chars[at] = static_cast<char>('0' + rest % 10);
  return text;
}();

inline constexpr std::string_view array_prefix = "an array of length ";
inline constexpr std::string_view struct_prefix = "struct ";

// "an array of length N"
template <std::size_t N>
inline constexpr auto array_expected =
    concat<array_prefix.size() + decimal_digits(N)>(array_prefix, decimal_text<N>.view());

// ---- primitives ----

template <class T>
  requires(std::unsigned_integral<T> && !std::same_as<T, bool>)
struct Codec<T> {
  // The type's name in error messages, chosen by width alone.
  static constexpr std::string_view expected = sizeof(T) == 1   ? "u8"
                                               : sizeof(T) == 2 ? "u16"
                                               : sizeof(T) == 4 ? "u32"
                                                                : "u64";
  static Read<T> read(Reader& reader) {
    // read_unsigned has already refused values above the type's maximum, so the cast below loses
    // nothing.
    return read_unsigned(reader, std::numeric_limits<T>::max(), expected).map([](std::uint64_t value) {
      return static_cast<T>(value);
    });
  }
  static void write(Writer& writer, T value) { writer.unsigned_integer(value); }
};

// std::unsigned_integral holds for bool as well; the constraint above leaves it out so that true
// and false are not treated as numbers.
template <>
struct Codec<bool> {
  static Read<bool> read(Reader& reader) { return read_bool(reader); }
  static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <>
struct Codec<std::string> {
  static Read<std::string> read(Reader& reader) { return read_string(reader); }
  static void write(Writer& writer, std::string_view value) { writer.string(value); }
};

// Null stands for the empty optional. With nested optionals null is taken by the outermost one, so
// an inner empty value does not survive being written and read back.
template <class T>
struct Codec<std::optional<T>> {
  static Read<std::optional<T>> read(Reader& reader) {
    const auto null = read_null(reader);
    if (!null) return tl::unexpected(null.error());
    if (*null) return std::optional<T>();
    // read_null consumed nothing when it answered false, so the inner codec starts at the value's
    // first byte. It also reports the end of input, which read_null passes over.
    return Codec<T>::read(reader).map([](T value) { return std::optional<T>(std::move(value)); });
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(writer, *value);
    } else {
      writer.null();
    }
  }
};

// ---- sequences ----

// Element `index` of an array, read with "[index]" on the value path.
template <class T>
Read<T> read_element(Reader& reader, std::size_t index) {
  // The segment is pushed before the read so that the path names this element while it is parsed,
  // and popped whether or not the read succeeded.
  reader.push_index(index);
  auto value = Codec<T>::read(reader);
  reader.pop_segment();
  return value;
}

template <class Sequence>
void write_sequence(Writer& writer, const Sequence& values) {
  writer.begin_array();
  for (const auto& value : values) {
    // Announces each element before its value is written; an empty sequence writes just the
    // brackets.
    writer.element();
    Codec<typename Sequence::value_type>::write(writer, value);
  }
  writer.end_array();
}

// A list or set of any length; `add` puts one element in.
template <class Sequence, class Add>
Read<Sequence> read_sequence(Reader& reader, Add add) {
  // Runs inside read_container, which has taken the opening bracket and will check the closing
  // one. An empty array returns at the first step with an empty sequence.
  const auto elements = [&add](Reader& r) -> Read<Sequence> {
    Sequence values;
    ArrayCursor cursor(r);
    for (std::size_t index = 0;; ++index) {
      const auto more = cursor.next();
      if (!more) return tl::unexpected(more.error());
      if (!*more) return values;
      auto value = read_element<typename Sequence::value_type>(r, index);
      // The first bad element ends the read, and the elements gathered so far are discarded.
      if (!value) return tl::unexpected(value.error());
      add(values, std::move(*value));
    }
  };
  // The nullptr means that no object form exists, so an object is refused as not being a sequence.
  return read_container<Sequence>(reader, "a sequence", elements, nullptr);
}

template <class T>
struct Codec<std::vector<T>> {
  static Read<std::vector<T>> read(Reader& reader) {
    return read_sequence<std::vector<T>>(reader, [](std::vector<T>& values, T value) {
      values.push_back(std::move(value));
    });
  }
  static void write(Writer& writer, const std::vector<T>& values) { write_sequence(writer, values); }
};

// A set: a value given more than once is kept once; written in the set's order.
template <class T>
struct Codec<std::set<T>> {
  static Read<std::set<T>> read(Reader& reader) {
    return read_sequence<std::set<T>>(reader, [](std::set<T>& values, T value) { values.insert(std::move(value)); });
  }
  static void write(Writer& writer, const std::set<T>& values) { write_sequence(writer, values); }
};

// Takes exactly N elements. For N = 3, [1,2] stops at index 2 with "invalid length 2, expected an
// array of length 3". With [1,2,3,4] the loop ends after the third, and the fourth is left for
// read_container's check of the closing bracket.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Read<std::array<T, N>> read(Reader& reader) {
    // Static, so the lambda below can use it without a capture.
    static constexpr std::string_view expected = array_expected<N>.view();
    const auto elements = [](Reader& r) -> Read<std::array<T, N>> {
      std::array<T, N> values{};
      ArrayCursor cursor(r);
      for (std::size_t index = 0; index < N; ++index) {
        const auto more = cursor.next();
        if (!more) return tl::unexpected(more.error());
        if (!*more) {
          // Returned without a position: read_container places it after looking at the closing
          // bracket.
          return tl::unexpected(r.data_error(fmt::format("invalid length {}, expected {}", index, expected)));
        }
        auto value = read_element<T>(r, index);
        if (!value) return tl::unexpected(value.error());
        values[index] = std::move(*value);
      }
      return values;
    };
    return read_container<std::array<T, N>>(reader, expected, elements, nullptr);
  }
  static void write(Writer& writer, const std::array<T, N>& values) { write_sequence(writer, values); }
};

// A pair travels as a two-element array.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  // There is no read, so trying to read a pair does not compile.
  static void write(Writer& writer, const std::pair<A, B>& value) {
    writer.begin_array();
    writer.element();
    Codec<A>::write(writer, value.first);
    writer.element();
    Codec<B>::write(writer, value.second);
    writer.end_array();
  }
};

// A map with integer keys: an object whose keys are the integers in decimal.
template <std::unsigned_integral K, class V>
struct Codec<std::map<K, V>> {
  static void write(Writer& writer, const std::map<K, V>& values) {
    writer.begin_object();
    for (const auto& [key, value] : values) {
      // JSON keys are strings, hence the formatting. The map's order is numeric, so key 2 is
      // written before key 10.
      writer.key(fmt::format("{}", key));
      Codec<V>::write(writer, value);
    }
    writer.end_object();
  }
};

// ---- declared types ----

template <Enumeration T>
struct Codec<T> {
  static Read<T> read(Reader& reader) {
    // The index in the names is cast straight to the enumeration, so the declared names must stand
    // in the order of enumerator values 0, 1, 2 and so on. Reordering one without the other
    // changes what a name means.
    return read_variant(reader, enum_info<T>.names).map([](std::size_t index) { return static_cast<T>(index); });
  }
  static void write(Writer& writer, T value) {
    // A value without a declared name, such as one cast from an integer, becomes a writer error
    // and not a made-up string.
    if (const auto name = variant_name(value)) {
      writer.string(*name);
    } else {
      writer.fail(WriteError::UndeclaredVariant);
    }
  }
};

// "struct <name>"
template <Record T>
inline constexpr auto struct_expected =
    concat<struct_prefix.size() + record_info<T>.name.size()>(struct_prefix, record_info<T>.name);

// Reads a record from an object by key or from an array by position, but writes only the object
// form. The field list in record_info drives both directions, and its order fixes the array
// positions and the order of written keys.
template <Record T>
struct Codec<T> {
  static constexpr auto& info = record_info<T>;
  static constexpr std::size_t size = std::remove_cvref_t<decltype(info)>::size;
  // The fields' names and presences by position, looked up once per key rather than folded over.
  static constexpr auto names = std::apply(
      [](const auto&... fields) { return std::array<std::string_view, size>{fields.name...}; }, info.fields);
  static constexpr auto presences =
      std::apply([](const auto&... fields) { return std::array<Presence, size>{fields.presence...}; }, info.fields);

  static Read<T> read(Reader& reader) {
    // Checked inside read and not at class level, so a write-only record can still use write.
    static_assert(std::remove_cvref_t<decltype(info)>::readable, "a record with a field written_as is only written");
    return read_container<T>(reader, struct_expected<T>.view(), read_array_form, read_object_form);
  }

  static void write(Writer& writer, const T& value) {
    writer.begin_object();
    // The fold goes through the fields in declared order, writing each key just before its value.
    // No field is skipped: an empty optional with the default form appears as null.
    std::apply([&](const auto&... fields) { ((writer.key(fields.name), write_field(writer, fields, value)), ...); },
               info.fields);
    writer.end_object();
  }

 private:
  template <class Field>
  static void write_field(Writer& writer, const Field& field, const T& value) {
    // TypeForm selects the member type's own codec. Any other form is called with the writer and
    // the member, and has to write the value for the key already written.
    if constexpr (std::is_same_v<typename Field::form_type, TypeForm>) {
      Codec<typename Field::member_type>::write(writer, value.*(field.member));
    } else {
      field.form(writer, value.*(field.member));
    }
  }

  // The member is assigned only after a successful read; on failure it keeps its initial value.
  template <std::size_t I>
  static Read<void> read_field(Reader& reader, T& value) {
    const auto& field = std::get<I>(info.fields);
    using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
    auto member = Codec<Member>::read(reader);
    if (!member) return tl::unexpected(member.error());
    value.*(field.member) = std::move(*member);
    return {};
  }

  // The field with this key, or `size`.
  static std::size_t field_index(std::string_view key) {
    // A linear search. When nothing matches, find returns the end, whose distance from the start
    // is size.
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), key) - names.begin());
  }

  // Turns a run-time index into the compile-time one that read_field needs. With index 1 of three
  // fields, I = 0 gives false, I = 1 reads and gives true, and I = 2 is not evaluated. The index
  // must be below size; otherwise nothing is read and the result still reports success.
  static Read<void> read_field_at(Reader& reader, T& value, std::size_t index) {
    Read<void> result;
    // The comma makes the matching arm true even when the read failed, so the fold stops there and
    // the failure is kept in result.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (result = read_field<I>(reader, value), true) : false) || ...);
    }(std::make_index_sequence<size>());
    return result;
  }

  static Read<T> read_object_form(Reader& reader) {
    // Value-initialized, so fields absent from the input keep the record's default values.
    T value{};
    // Marks fields by position, to find duplicates in the loop and missing fields after it.
    std::array<bool, size> seen{};
    ObjectCursor cursor(reader);
    while (true) {
      const auto key = cursor.next_key();
      if (!key) return tl::unexpected(key.error());
      if (!*key) break;
      const std::size_t index = field_index((*key)->text);
      if (index == size) {
        // Keys that name no field are skipped with their values, in every record.
        const StringRef unknown = **key;
        if (auto colon = reader.object_colon(); !colon) return tl::unexpected(colon.error());
        reader.push_key(unknown);
        // The value must still be consumed, or the cursor would not stand at the next member.
        auto skipped = reader.skip_value();
        reader.pop_segment();
        if (!skipped) return tl::unexpected(skipped.error());
        continue;
      }
      const auto name = names[index];
      // Refused before the second value is read, so the first is not overwritten. Unknown keys
      // were handled above and may repeat.
      if (seen[index]) return tl::unexpected(reader.data_error(fmt::format("duplicate field `{}`", name)));
      if (auto colon = reader.object_colon(); !colon) return tl::unexpected(colon.error());
      reader.push_key({.text = name, .borrowed = true});
      auto read = read_field_at(reader, value, index);
      reader.pop_segment();
      if (!read) return tl::unexpected(read.error());
      seen[index] = true;
    }
    // Runs only after the object's last key, since the members may come in any order. The first
    // missing field in declared order is the one reported: with a and b both required, {} names a.
    for (std::size_t index = 0; index < size; ++index) {
      if (!seen[index] && presences[index] == Presence::Required) {
        return tl::unexpected(reader.data_error(fmt::format("missing field `{}`", names[index])));
      }
    }
    return value;
  }

  // Fields are taken strictly by position. If only the third of three fields is Defaulted, [1,2]
  // is accepted, while [1] fails at index 1 with "invalid length 1".
  static Read<T> read_array_form(Reader& reader) {
    T value{};
    ArrayCursor cursor(reader);
    bool ended = false;
    for (std::size_t index = 0; index < size; ++index) {
      // Once the array has ended the cursor is not asked again; the loop goes on only to check
      // that the remaining fields may be absent.
      if (!ended) {
        const auto more = cursor.next();
        if (!more) return tl::unexpected(more.error());
        ended = !*more;
      }
      if (ended) {
        // Stricter than the object form: here only Defaulted fields may be absent, while there
        // only Required ones are refused.
        if (presences[index] == Presence::Defaulted) continue;
        return tl::unexpected(reader.data_error(
            fmt::format("invalid length {}, expected struct {} with {} elements", index, info.name, size)));
      }
      reader.push_index(index);
      auto read = read_field_at(reader, value, index);
      reader.pop_segment();
      if (!read) return tl::unexpected(read.error());
    }
    // Elements beyond the last field have not been read; read_container meets them when it checks
    // the closing bracket.
    return value;
  }
};

}  // namespace ostrel::json
