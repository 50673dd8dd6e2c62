/*
 * Turns JSON numbers, booleans, strings, null and enumeration variants into C++ values. The first
 * byte after whitespace decides whether a function goes on to parse or reports an error. End of
 * input is an error of its own, except in read_null, which leaves it to whatever reads next. Both
 * forms of a variant end in the same name lookup, whose result is an index into the caller's
 * names.
 */
#include "json/codec.hpp"

namespace ostrel::json {
namespace {

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string expected_variants(std::span<const std::string_view> names) {
  // An empty list never gets here, since read_variant_name words that case itself, so the default
  // sees three names or more. The separator carries the inner backticks and the format string the
  // outer pair.
  switch (names.size()) {
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: return fmt::format("one of `{}`", fmt::join(names, "`, `"));
  }
}

// The variant name: a string naming one of `names`.
Read<std::size_t> read_variant_name(Reader& reader, std::span<const std::string_view> names) {
  const auto next = reader.peek_after_whitespace();
  if (!next) return tl::unexpected(reader.peek_error(SyntaxError::EofWhileParsingValue));
  if (*next != '"') return tl::unexpected(reader.invalid_type("variant identifier"));
  reader.eat();
  const auto name = reader.parse_string();
  if (!name) return tl::unexpected(name.error());
  // The match is exact and case-sensitive, and the first equal name wins.
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] == name->text) return index;
  }
  auto error = reader.data_error(names.empty() ? fmt::format("unknown variant `{}`, there are no variants", name->text)
                                               : fmt::format("unknown variant `{}`, expected {}", name->text,
                                                             expected_variants(names)));
  // The error is given its position here, after the whole name has been parsed.
  reader.place(error);
  return tl::unexpected(std::move(error));
}

// The null that a unit variant's object form carries.
Read<void> read_unit(Reader& reader) {
  const auto next = reader.peek_after_whitespace();
  if (!next) return tl::unexpected(reader.peek_error(SyntaxError::EofWhileParsingValue));
  // Only null will do: {"A": 1} is refused here even when A is a declared variant.
  if (*next != 'n') return tl::unexpected(reader.invalid_type("unit"));
  reader.eat();
  return reader.parse_ident("ull");
}

}  // namespace

// Reads any JSON number first and judges it afterwards, so that a number of the wrong kind or size
// is named in the error. With max 255 and expected "u8", 300 is an invalid value and 1.5 an
// invalid type.
Read<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max, std::string_view expected) {
  const auto next = reader.peek_after_whitespace();
  if (!next) return tl::unexpected(reader.peek_error(SyntaxError::EofWhileParsingValue));
  Read<Number> number;
  if (*next == '-') {
    // The sign is eaten here, and the false tells parse_number that the number is not positive.
    reader.eat();
    number = reader.parse_number(false);
  } else if (*next >= '0' && *next <= '9') {
    number = reader.parse_number(true);
  } else {
    return tl::unexpected(reader.invalid_type(expected));
  }
  if (!number) return tl::unexpected(number.error());
  if (number->kind == Number::Kind::Unsigned && number->unsigned_value <= max) return number->unsigned_value;
  auto error = reader.data_error(fmt::format("invalid {}: {}, expected {}",
                                             number->kind == Number::Kind::Float ? "type" : "value",
                                             describe_number(*number), expected));
  reader.place(error);
  return tl::unexpected(std::move(error));
}

Read<bool> read_bool(Reader& reader) {
  const auto next = reader.peek_after_whitespace();
  if (!next) return tl::unexpected(reader.peek_error(SyntaxError::EofWhileParsingValue));
  if (*next == 't' || *next == 'f') {
    reader.eat();
    const bool value = *next == 't';
    // The first letter is already eaten, so only the rest of the word is matched.
    if (auto ident = reader.parse_ident(value ? "rue" : "alse"); !ident) return tl::unexpected(ident.error());
    return value;
  }
  return tl::unexpected(reader.invalid_type("a boolean"));
}

Read<std::string> read_string(Reader& reader) {
  const auto next = reader.peek_after_whitespace();
  if (!next) return tl::unexpected(reader.peek_error(SyntaxError::EofWhileParsingValue));
  if (*next != '"') return tl::unexpected(reader.invalid_type("a string"));
  reader.eat();
  // The parsed text is copied, so the result owns its characters.
  return reader.parse_string().map([](StringRef text) { return std::string(text.text); });
}

Read<bool> read_null(Reader& reader) {
  // An empty peek compares unequal to 'n', so end of input gives false, with nothing consumed.
  if (reader.peek_after_whitespace() != 'n') return false;
  reader.eat();
  if (auto ident = reader.parse_ident("ull"); !ident) return tl::unexpected(ident.error());
  return true;
}

Read<std::size_t> read_variant(Reader& reader, std::span<const std::string_view> names) {
  const auto next = reader.peek_after_whitespace();
  if (!next) return tl::unexpected(reader.peek_error(SyntaxError::EofWhileParsingValue));
  if (*next == '"') return read_variant_name(reader, names);
  if (*next != '{') return tl::unexpected(reader.peek_error(SyntaxError::ExpectedSomeValue));
  // {"<name>": null}
  if (auto entered = reader.enter(); !entered) return tl::unexpected(entered.error());
  reader.eat();
  const auto index = read_variant_name(reader, names);
  if (!index) return index;
  if (auto colon = reader.object_colon(); !colon) return tl::unexpected(colon.error());
  // From here until pop_segment, the value path names the variant, for an error in its null.
  reader.push_key({.text = names[*index], .borrowed = true});
  auto unit = read_unit(reader);
  // Popped before the result is checked, so that a failure leaves the path balanced too.
  reader.pop_segment();
  if (!unit) return tl::unexpected(unit.error());
  reader.leave();
  const auto close = reader.peek_after_whitespace();
  // Exactly one member is allowed: in {"A": null, "B": null} the comma ends up in the error below.
  if (close == '}') {
    reader.eat();
    return index;
  }
  return tl::unexpected(reader.error(close ? SyntaxError::ExpectedSomeValue : SyntaxError::EofWhileParsingObject));
}

}  // namespace ostrel::json
