// The typed body extractor's order and log event, and the JSON answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/json_body.hpp"
#include "models/mirroring.hpp"
#include "models/user/records.hpp"
#include "unit/log_capture.hpp"

namespace ostrel::http {
namespace {

Request json_request(std::optional<std::string> content_type, std::string body) {
  Request request;
  if (content_type) request.headers.add("content-type", *content_type);
  request.body = std::move(body);
  return request;
}

TEST(JsonBody, RefusesContentTypeThenSizeThenSyntaxThenData) {
  const std::string oversized(max_body_size + 1, '{');
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    unsigned status;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, "{", 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", "{\"id\":0,\"state\":\"Enable\"}", 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", oversized, 413, "Failed to buffer the request body: length limit exceeded"},
      {"application/json", "{", 400, "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
      {"application/json; charset=utf-8", "{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `id` at line 1 column 2"},
      {"application/problem+json", "{\"id\":0,\"state\":\"Enable\"} trailing", 200, ""},
  };
  for (const auto& c : cases) {
    const auto result = json_body<models::mirroring::Mirror>(json_request(c.content_type, c.body));
    if (c.status == 200) {
      EXPECT_TRUE(result.has_value()) << c.body;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.body;
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_EQ(result.error().body, c.text);
    ASSERT_NE(result.error().headers.find("content-type"), nullptr);
    EXPECT_EQ(*result.error().headers.find("content-type"), "text/plain; charset=utf-8");
  }
  // Exactly at the limit the body is read.
  std::string at_limit = R"({"id":0,"state":"Enable"})";
  at_limit.append(max_body_size - at_limit.size(), ' ');
  EXPECT_TRUE(json_body<models::mirroring::Mirror>(json_request("application/json", at_limit)).has_value());
}

// Every refusal of the extractor, whichever step made it, is one event under one target.
TEST(JsonBody, LogsTheRefusalAtTraceWithoutItsText) {
  const logging::test::LogCapture capture("ostrel::http::extractors=trace");
  const auto login = json_body<models::user::Auth>(json_request("application/json", R"({"name":"a","password":7})"));
  ASSERT_FALSE(login.has_value());
  EXPECT_EQ(login.error().body,
            "Failed to deserialize the JSON body into the target type: password: invalid type: integer `7`, expected "
            "a string at line 1 column 24");
  const auto broken = json_body<models::user::Auth>(json_request("application/json", R"({"name":"a","password":"secret)"));
  ASSERT_FALSE(broken.has_value());
  ASSERT_FALSE(json_body<models::user::Auth>(json_request("text/plain", "{}")).has_value());
  ASSERT_FALSE(json_body<models::user::Auth>(json_request("application/json", std::string(max_body_size + 1, ' ')))
                   .has_value());
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "TRACE ostrel::http::extractors: rejecting request status=422 rejection_type=json_data_error",
                "TRACE ostrel::http::extractors: rejecting request status=400 rejection_type=json_syntax_error",
                "TRACE ostrel::http::extractors: rejecting request status=415 rejection_type=missing_json_content_type",
                "TRACE ostrel::http::extractors: rejecting request status=413 rejection_type=length_limit_exceeded"}));
}

TEST(JsonAnswer, IsTheCompactTextAsJson) {
  const auto answer = json_answer(models::mirroring::MirroringConfig{});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, R"({"mirrors":[]})");
  ASSERT_NE(answer.headers.find("content-type"), nullptr);
  EXPECT_EQ(*answer.headers.find("content-type"), "application/json");
}

TEST(JsonAnswer, IsA500WhenTheValueCannotBeWritten) {
  models::mirroring::Mirror mirror;
  mirror.operation = static_cast<models::mirroring::MirroringOperation>(3);
  const auto answer = json_answer(mirror);
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.body, "an enumeration value outside its declaration cannot be written");
  ASSERT_NE(answer.headers.find("content-type"), nullptr);
  EXPECT_EQ(*answer.headers.find("content-type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace ostrel::http
