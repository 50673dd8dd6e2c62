#include "http/extractors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/router_core.hpp"
#include "unit/log_capture.hpp"

namespace ostrel::http {
namespace {

Request with_id(std::string raw) {
  Request request;
  request.extensions.insert(PathParams{{{"id", std::move(raw)}}});
  return request;
}

struct U8Case {
  std::string raw;
  std::optional<std::uint8_t> value;
  std::string refusal;  // when there is no value
};
void PrintTo(const U8Case& c, std::ostream* out) { *out << ::testing::PrintToString(c.raw); }

class PathU8 : public ::testing::TestWithParam<U8Case> {};

TEST_P(PathU8, ReadsTheDecodedSegment) {
  const auto& c = GetParam();
  const auto result = path_u8(with_id(c.raw), "id");
  if (c.value) {
    ASSERT_TRUE(result.has_value()) << result.error().body;
    EXPECT_EQ(*result, *c.value);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, 400);
    EXPECT_EQ(result.error().body, c.refusal);
    ASSERT_NE(result.error().headers.find("content-type"), nullptr);
    EXPECT_EQ(*result.error().headers.find("content-type"), "text/plain; charset=utf-8");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Segments, PathU8,
    ::testing::Values(U8Case{"7", 7, ""}, U8Case{"+7", 7, ""}, U8Case{"007", 7, ""}, U8Case{"0", 0, ""},
                      U8Case{"255", 255, ""}, U8Case{"00000000000000000255", 255, ""}, U8Case{"%37", 7, ""},
                      U8Case{"%2B7", 7, ""},
                      U8Case{"256", std::nullopt, "Invalid URL: Cannot parse `256` to a `u8`"},
                      U8Case{"-1", std::nullopt, "Invalid URL: Cannot parse `-1` to a `u8`"},
                      U8Case{"abc", std::nullopt, "Invalid URL: Cannot parse `abc` to a `u8`"},
                      U8Case{"", std::nullopt, "Invalid URL: Cannot parse `` to a `u8`"},
                      U8Case{"+", std::nullopt, "Invalid URL: Cannot parse `+` to a `u8`"},
                      U8Case{"++7", std::nullopt, "Invalid URL: Cannot parse `++7` to a `u8`"},
                      U8Case{"7.0", std::nullopt, "Invalid URL: Cannot parse `7.0` to a `u8`"},
                      U8Case{"%207", std::nullopt, "Invalid URL: Cannot parse ` 7` to a `u8`"},
                      U8Case{"99999999999999999999", std::nullopt,
                             "Invalid URL: Cannot parse `99999999999999999999` to a `u8`"},
                      U8Case{"%C3%A9", std::nullopt, "Invalid URL: Cannot parse `\xC3\xA9` to a `u8`"},
                      U8Case{"%FF", std::nullopt, "Invalid URL: Invalid UTF-8 in `id`"},
                      U8Case{"%ED%A0%80", std::nullopt, "Invalid URL: Invalid UTF-8 in `id`"}));

TEST(PathU8, NamesTheParameterInTheUtf8Refusal) {
  Request request;
  request.extensions.insert(PathParams{{{"port", "%C0%AF"}}});
  EXPECT_EQ(path_u8(request, "port").error().body, "Invalid URL: Invalid UTF-8 in `port`");
}

TEST(PathU8, AParameterTheRouteDidNotCaptureIsAServerError) {
  EXPECT_EQ(path_u8(Request{}, "id").error().status, 500);
  EXPECT_EQ(path_u8(with_id("7"), "other").error().status, 500);
}

Request json_request(std::optional<std::string> content_type, std::string body = "{}") {
  Request request;
  request.method = "POST";
  if (content_type) request.headers.add("content-type", *content_type);
  request.body = std::move(body);
  return request;
}

struct ContentTypeCase {
  std::optional<std::string> content_type;
  bool accepted;
};
void PrintTo(const ContentTypeCase& c, std::ostream* out) { *out << (c.content_type ? ::testing::PrintToString(*c.content_type) : "no content type"); }

class JsonContentType : public ::testing::TestWithParam<ContentTypeCase> {};

TEST_P(JsonContentType, DecidesBeforeTheBody) {
  const auto& c = GetParam();
  const auto request = json_request(c.content_type);
  const auto result = json_body_bytes(request);
  if (c.accepted) {
    ASSERT_TRUE(result.has_value()) << result.error().body;
    EXPECT_EQ(*result, "{}");
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, 415);
    EXPECT_EQ(result.error().body, "Expected request with `Content-Type: application/json`");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, JsonContentType,
    ::testing::Values(ContentTypeCase{"application/json", true},
                      ContentTypeCase{"application/json; charset=utf-8", true},
                      ContentTypeCase{"application/json;charset=\"utf-8\"", true},
                      ContentTypeCase{"application/json\t;\tq=\"a;b\"", true},
                      ContentTypeCase{"application/json;", true},
                      ContentTypeCase{"APPLICATION/JSON", true},
                      ContentTypeCase{"Application/Json; Charset=UTF-8", true},
                      ContentTypeCase{"application/vnd.api+json", true},
                      ContentTypeCase{"application/problem+JSON", true},
                      ContentTypeCase{std::nullopt, false},
                      ContentTypeCase{"", false},
                      ContentTypeCase{"text/json", false},
                      ContentTypeCase{"text/plain+json", false},
                      ContentTypeCase{"application/jsonx", false},
                      ContentTypeCase{"application/json+xml", false},
                      ContentTypeCase{"application/xml", false},
                      ContentTypeCase{"application", false},
                      ContentTypeCase{"application/", false},
                      ContentTypeCase{"application /json", false},
                      ContentTypeCase{"application/json; charset", false},
                      ContentTypeCase{"application/json; charset=\"utf-8", false},
                      ContentTypeCase{"application/json, text/plain", false},
                      ContentTypeCase{"application/json; charset=\xC3\xA9", false},
                      ContentTypeCase{"application/json\x01", false}));

TEST(JsonBody, AcceptsTheLimitAndRefusesWhatTheConnectionCouldNotBuffer) {
  const std::string at_limit(max_body_size, ' ');
  const auto at_limit_request = json_request("application/json", at_limit);
  const auto accepted = json_body_bytes(at_limit_request);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->data(), at_limit_request.body.data());
  EXPECT_EQ(accepted->size(), max_body_size);

  auto too_large = json_request("application/json", at_limit);
  too_large.body_state = BodyState::TooLarge;
  EXPECT_EQ(json_body_bytes(too_large).error().status, 413);
  EXPECT_EQ(json_body_bytes(too_large).error().body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(json_body_bytes(json_request("application/json", at_limit + " ")).error().status, 413);
}

TEST(JsonBody, TheContentTypeIsJudgedBeforeTheSize) {
  auto request = json_request("text/plain");
  request.body_state = BodyState::TooLarge;
  EXPECT_EQ(json_body_bytes(request).error().status, 415);
}

TEST(Extractors, EachRefusalLeavesATraceEventWithoutItsText) {
  const logging::test::LogCapture capture("ostrel::http::extractors=trace");
  EXPECT_FALSE(json_body_bytes(json_request(std::nullopt)).has_value());
  EXPECT_FALSE(path_u8(with_id("secret"), "id").has_value());
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "TRACE ostrel::http::extractors: rejecting request status=415 rejection_type=missing_json_content_type",
                "TRACE ostrel::http::extractors: rejecting request status=400 rejection_type=path_param_not_u8"}));
}

}  // namespace
}  // namespace ostrel::http
