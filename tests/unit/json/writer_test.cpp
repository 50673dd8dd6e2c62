// The writer's string escapes, and the indented form of the users file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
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

}  // namespace
}  // namespace ostrel::json
