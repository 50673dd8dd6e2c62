// The reader's rules beyond the body vectors: strict mode, fields with defaults, keys with escapes,
// the positions of deferred data errors, the nesting limit on deep input, and the texts that name an
// unexpected value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "models/mirroring.hpp"
#include "models/user/records.hpp"

namespace ostrel::json {
namespace {

using models::mirroring::Mirror;
using models::user::Permission;
using models::user::UserFull;

template <class T>
std::string strict_refusal(std::string_view text) {
  const auto value = read_strict<T>(text);
  return value ? "accepted" : value.error().text();
}

template <class T>
std::string body_refusal(std::string_view text) {
  const auto value = read_body<T>(text);
  return value ? "accepted" : value.error().text();
}

TEST(StrictReader, RefusesTrailingTextWithoutAPath) {
  EXPECT_EQ(strict_refusal<std::vector<UserFull>>("[]\n"), "accepted");
  EXPECT_EQ(strict_refusal<std::vector<UserFull>>(" [] \r\n\t"), "accepted");
  EXPECT_EQ(strict_refusal<std::vector<UserFull>>("[] x"), "trailing characters at line 1 column 4");
  EXPECT_EQ(strict_refusal<std::vector<UserFull>>("[]]"), "trailing characters at line 1 column 3");
  EXPECT_EQ(strict_refusal<std::vector<UserFull>>(R"([{"id":"a","name":"b","hash":"c","admin":"true"}])"),
            "invalid type: string \"true\", expected a boolean at line 1 column 47");
  EXPECT_EQ(strict_refusal<std::vector<UserFull>>("[\n  {\"id\": \"a\", \"name\": \"b\"}\n]"),
            "missing field `hash` at line 2 column 26");
}

TEST(StrictReader, ChecksStringsForUtf8AroundEscapesAndReportsAfterTheQuote) {
  struct Case {
    std::string_view text;
    std::string_view outcome;
  };
  const Case cases[] = {
      {"\"caf\xC3\xA9 \\u00e9\xE2\x82\xAC\"", "accepted"},
      {"\"\\ud83d\\ude00\xF0\x9F\x98\x80\"", "accepted"},
      {"\"ab\xC3\"", "invalid unicode code point at line 1 column 5"},
      {"\"\\n\xFF\\t\"", "invalid unicode code point at line 1 column 7"},
      {"\"\xC3\\u00a9\"", "invalid unicode code point at line 1 column 9"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xF5\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xF0\x9F", "EOF while parsing a string at line 1 column 3"},
      // A later syntax fault is reported before the bad bytes.
      {"\"\xFF", "EOF while parsing a string at line 1 column 2"},
      {"\"\xFF\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(strict_refusal<std::string>(text), outcome) << text;
  }
}

TEST(StrictReader, DefaultsMissingFieldsWithADefaultButNotNull) {
  const auto users = read_strict<std::vector<UserFull>>(
      R"([{"name":"b","id":"a","hash":"h","extra":{"x":[1,2]}},["i","n","h"],["i","n","h",true,["ACL","ACL"]]])");
  ASSERT_TRUE(users.has_value()) << users.error().text();
  ASSERT_EQ(users->size(), 3u);
  EXPECT_EQ((*users)[0].id, "a");
  EXPECT_EQ((*users)[0].name, "b");
  EXPECT_FALSE((*users)[0].admin);
  EXPECT_TRUE((*users)[0].view.empty());
  EXPECT_TRUE((*users)[1].configure.empty());
  EXPECT_TRUE((*users)[2].admin);
  EXPECT_EQ((*users)[2].view, std::set<Permission>{Permission::ACL});

  EXPECT_EQ(strict_refusal<std::vector<UserFull>>(R"([["i","n"]])"),
            "invalid length 2, expected struct UserFull with 6 elements at line 1 column 10");
  EXPECT_EQ(strict_refusal<std::vector<UserFull>>(R"([{"id":"a","name":"b","hash":"c","configure":null}])"),
            "invalid type: null, expected a sequence at line 1 column 49");
  EXPECT_EQ(strict_refusal<std::vector<UserFull>>(R"([{"id":"a","name":"b","hash":"c","view":["Ports","ports"]}])"),
            "unknown variant `ports`, expected one of `Ports`, `VLANs`, `Mirroring`, `LACP`, `L2Table`, `STP`, "
            "`LLDP`, `NTP`, `ACL` at line 1 column 56");
}

TEST(BodyReader, MatchesKeysAfterTheirEscapesAndKeepsUnknownKeysInThePath) {
  const auto mirror = read_body<Mirror>(R"({"\u0069d":7,"st\u0061te":"Enable"})");
  ASSERT_TRUE(mirror.has_value()) << mirror.error().text();
  EXPECT_EQ(mirror->id, 7);
  EXPECT_EQ(body_refusal<Mirror>(R"({"\u0078\n":[1,]})"), "x\n: expected value at line 1 column 16");
  EXPECT_EQ(body_refusal<Mirror>(R"({"id":0,"id":1})"), "duplicate field `id` at line 1 column 12");
  EXPECT_EQ(body_refusal<Mirror>(R"({"id":0,"id" :1})"), "duplicate field `id` at line 1 column 13");
  EXPECT_EQ(body_refusal<Mirror>(R"({"id":0,"state":null,"state":1})"), "state: expected value at line 1 column 17");
}

TEST(BodyReader, GivesArrayFormFieldsTheirIndexInThePath) {
  EXPECT_EQ(body_refusal<Mirror>(R"([1,"Bad"])"),
            "[1]: unknown variant `Bad`, expected one of `Disable`, `Enable`, `NonExistant` at line 1 column 8");
  EXPECT_EQ(body_refusal<Mirror>(R"([1,"Enable",null,null,null,null,["All"]])"),
            "[6]: invalid length 1, expected an array of length 28 at line 1 column 39");
}

TEST(BodyReader, BoundsNestingWithoutDeepRecursion) {
  // Far deeper than any stack would survive if skipping recursed.
  const std::string deep = R"({"x":)" + std::string(100000, '[');
  EXPECT_EQ(body_refusal<Mirror>(deep), "x: recursion limit exceeded at line 1 column 132");
  std::string levels_127 = std::string(126, '[') + std::string(126, ']');
  EXPECT_EQ(body_refusal<Mirror>(R"({"id":1,"state":"Enable","x":)" + levels_127 + "}"), "accepted");
  // Enumerations in object form count as a level too.
  EXPECT_EQ(body_refusal<std::vector<std::vector<models::ProtocolState>>>(R"([[{"Enable":null}]])"), "accepted");
}

TEST(BodyReader, ReadsUnsignedIntegersOfEveryWidth) {
  EXPECT_EQ(read_body<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(body_refusal<std::uint64_t>("-5"), "invalid value: integer `-5`, expected u64 at line 1 column 2");
  EXPECT_EQ(read_body<std::uint8_t>(" \n 255 ").value(), 255);
  EXPECT_EQ(body_refusal<std::uint32_t>("4294967296"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
}

struct FloatCase {
  double value;
  std::string text;
};

TEST(UnexpectedValues, NameFloatsInTheirShortestForm) {
  const FloatCase cases[] = {
      {1.0, "1.0"},          {1.5, "1.5"},       {100.0, "100.0"},     {0.1, "0.1"},
      {-0.0, "-0.0"},        {0.0, "0.0"},       {1e15, "1000000000000000.0"},
      {1e16, "1e16"},        {1e-7, "1e-7"},     {0.0001, "0.0001"},   {0.00001, "0.00001"},
      {1.5e300, "1.5e300"},  {-123.456, "-123.456"},                   {1.8446744073709552e19, "1.8446744073709552e19"},
      {2.5e-10, "2.5e-10"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

TEST(UnexpectedValues, QuoteTextsWithEscapesForControlCharacters) {
  EXPECT_EQ(quoted_debug_text("a\"b\\c\nd\x01\x1b\x7f"), R"("a\"b\\c\nd\u{1}\u{1b}\u{7f}")");
  EXPECT_EQ(quoted_debug_text(std::string("\0\t\r", 3)), R"("\0\t\r")");
  EXPECT_EQ(quoted_debug_text("\xC2\x85 é 😀 '"), "\"\\u{85} é 😀 '\"");
}

}  // namespace
}  // namespace ostrel::json
