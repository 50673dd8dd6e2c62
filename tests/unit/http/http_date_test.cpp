#include "http/http_date.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace ostrel::http {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

TEST(HttpDate, WritesImfFixdate) {
  EXPECT_EQ(format_http_date(sys_seconds{seconds{0}}), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(format_http_date(sys_seconds{seconds{784111777}}), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(sys_seconds{seconds{951825600}}), "Tue, 29 Feb 2000 12:00:00 GMT");
}

struct ParseCase {
  std::string text;
  std::optional<long long> seconds_since_epoch;
};
void PrintTo(const ParseCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }

class HttpDateParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HttpDateParse, ReadsTheThreeForms) {
  const auto& c = GetParam();
  const auto parsed = parse_http_date(c.text);
  if (c.seconds_since_epoch) {
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->time_since_epoch().count(), *c.seconds_since_epoch);
  } else {
    EXPECT_FALSE(parsed.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HttpDateParse,
    ::testing::Values(ParseCase{"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
                      ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
                      ParseCase{"Sun Nov  6 08:49:37 1994", 784111777},
                      ParseCase{"Sun Nov 06 08:49:37 1994", 784111777},
                      ParseCase{"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
                      ParseCase{"Mon, 06 Nov 1994 08:49:37 GMT", std::nullopt},
                      ParseCase{"Thu, 31 Nov 1994 08:49:37 GMT", std::nullopt},
                      ParseCase{"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
                      ParseCase{"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
                      ParseCase{"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
                      ParseCase{"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
                      ParseCase{"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
                      ParseCase{"", std::nullopt}));

}  // namespace
}  // namespace ostrel::http
