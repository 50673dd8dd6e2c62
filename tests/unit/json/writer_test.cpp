// The writer's string escapes, the indented form of the users file, and its refusal of enumeration
// values outside their declaration.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "models/mirroring.hpp"
#include "models/protocol_state.hpp"
#include "models/user/records.hpp"

namespace ostrel::json {
namespace {

using models::user::Permission;
using models::user::UserFull;

TEST(Writer, EscapesQuotesBackslashesAndControlCharactersOnly) {
  const std::string text("\"\\\b\f\n\r\t\x01\x1f\0/\x7f\xC3\xA9", 14);
  EXPECT_EQ(write_compact(text).value(), "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\\u0000/\x7f\xC3\xA9\"");
}

TEST(Writer, ReplacesBytesThatAreNotUtf8SoTheOutputStaysJson) {
  EXPECT_EQ(write_compact(std::string("a\xFF\xC3(b\xED\xA0\x80\xF0\x9F\x98\x80")).value(),
            "\"a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\"");
  const auto read_back = read_strict<std::string>(write_compact(std::string("\x80")).value());
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(*read_back, "\xEF\xBF\xBD");
}

TEST(Writer, WritesTheUsersFileIndentedWithoutAFinalLineBreak) {
  EXPECT_EQ(write_indented(std::vector<UserFull>{}).value(), "[]");
  const std::vector<UserFull> users{
      {.id = "a", .name = "admin", .hash = "$2y$10$h", .admin = true, .view = {}, .configure = {}},
      {.id = "b",
       .name = "view\"er",
       .hash = "h",
       .admin = false,
       .view = {Permission::STP, Permission::Ports},
       .configure = {Permission::ACL}},
  };
  EXPECT_EQ(write_indented(users).value(),
            "[\n"
            "  {\n"
            "    \"id\": \"a\",\n"
            "    \"name\": \"admin\",\n"
            "    \"hash\": \"$2y$10$h\",\n"
            "    \"admin\": true,\n"
            "    \"view\": [],\n"
            "    \"configure\": []\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b\",\n"
            "    \"name\": \"view\\\"er\",\n"
            "    \"hash\": \"h\",\n"
            "    \"admin\": false,\n"
            "    \"view\": [\n"
            "      \"Ports\",\n"
            "      \"STP\"\n"
            "    ],\n"
            "    \"configure\": [\n"
            "      \"ACL\"\n"
            "    ]\n"
            "  }\n"
            "]");
  // What is written reads back the same.
  const auto again = read_strict<std::vector<UserFull>>(write_indented(users).value());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(write_compact(*again).value(), write_compact(users).value());
}

// A backend that casts a number into an enumeration has a bug; the answer is a failed write (500), never
// JSON that the reader would refuse.
TEST(Writer, RefusesAnEnumerationValueOutsideItsDeclarationWhereverItStands) {
  using models::ProtocolState;
  using models::mirroring::Mirror;
  using models::mirroring::MirroringMode;
  const auto undeclared_state = static_cast<ProtocolState>(3);
  Mirror mirror{.id = 1, .state = ProtocolState::Enable};
  mirror.ports_status.emplace().fill(MirroringMode::All);
  (*mirror.ports_status)[27] = static_cast<MirroringMode>(200);
  struct Case {
    std::string name;
    tl::expected<std::string, WriteError> written;
  };
  const Case cases[] = {
      {"alone", write_compact(undeclared_state)},
      {"optional", write_compact(std::optional<ProtocolState>(undeclared_state))},
      {"in a list", write_compact(std::vector<ProtocolState>{ProtocolState::Enable, undeclared_state})},
      {"in a set", write_compact(std::set<Permission>{Permission::ACL, static_cast<Permission>(9)})},
      {"in a record's port array", write_compact(mirror)},
      {"indented", write_indented(std::vector<UserFull>{
                       {.id = "a", .name = "n", .hash = "h", .view = {static_cast<Permission>(255)}}})},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.written.has_value()) << c.name << ": " << *c.written;
    EXPECT_EQ(c.written.error(), WriteError::UndeclaredVariant) << c.name;
  }
  EXPECT_EQ(to_string(WriteError::UndeclaredVariant), "an enumeration value outside its declaration cannot be written");
  // The last declared value is still written.
  EXPECT_EQ(write_compact(static_cast<ProtocolState>(2)).value(), R"("NonExistant")");
}

}  // namespace
}  // namespace ostrel::json
