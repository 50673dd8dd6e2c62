#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "http/service.hpp"

namespace ostrel::http {
namespace {

// The statuses a request was answered with, in order.
struct Answers {
  Responder responder() {
    return [this](Response response) { statuses.push_back(response.status); };
  }
  std::vector<unsigned> statuses;
};

TEST(Responder, AnswersOnceAndIsEmptyAfterwards) {
  Answers answers;
  auto respond = answers.responder();
  ASSERT_TRUE(respond);
  respond(Response::empty(204));
  EXPECT_FALSE(respond);
  respond(Response::empty(200));
  EXPECT_EQ(answers.statuses, std::vector<unsigned>{204});
}

TEST(Responder, DroppedUnansweredAnswers500WithoutABody) {
  std::optional<Response> answered;
  { Responder respond([&](Response response) { answered = std::move(response); }); }
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 500u);
  EXPECT_EQ(answered->body, "");
}

TEST(Responder, OnlyTheOneMovedToAnswers) {
  Answers answers;
  {
    auto first = answers.responder();
    Responder second(std::move(first));
    Responder third;
    third = std::move(second);
    third(Response::empty(201));
  }
  EXPECT_EQ(answers.statuses, std::vector<unsigned>{201});
}

TEST(Responder, AssignedOverBeforeAnsweringAnswers500) {
  Answers replaced;
  Answers kept;
  auto respond = replaced.responder();
  respond = kept.responder();
  EXPECT_EQ(replaced.statuses, std::vector<unsigned>{500});
  respond(Response::empty(200));
  EXPECT_EQ(kept.statuses, std::vector<unsigned>{200});
}

// A service whose call does `body` with the responder.
class Scripted final : public Service {
 public:
  explicit Scripted(std::function<void(Responder&)> body) : body_(std::move(body)) {}
  void call(Request, Responder respond) const override { body_(respond); }

 private:
  std::function<void(Responder&)> body_;
};

struct ThrowCase {
  const char* name;
  std::function<void(Responder&)> service;
  std::vector<unsigned> statuses;
};
void PrintTo(const ThrowCase& c, std::ostream* out) { *out << c.name; }

class CallAnsweringThrows : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(CallAnsweringThrows, AnswersEachRequestOnce) {
  Answers answers;
  call_answering_throws(Scripted(GetParam().service), Request{}, answers.responder());
  EXPECT_EQ(answers.statuses, GetParam().statuses);
}

INSTANTIATE_TEST_SUITE_P(
    Services, CallAnsweringThrows,
    ::testing::Values(ThrowCase{"Answers", [](Responder& respond) { respond(Response::empty(200)); }, {200}},
                      ThrowCase{"ThrowsBeforeAnswering", [](Responder&) { throw std::bad_alloc(); }, {500}},
                      ThrowCase{"ThrowsAfterAnswering",
                                [](Responder& respond) {
                                  respond(Response::empty(200));
                                  throw std::bad_alloc();
                                },
                                {200}},
                      // As a service whose hand-off to its pool fails after taking the responder.
                      ThrowCase{"ThrowsWithTheResponderTakenAway",
                                [](Responder& respond) {
                                  auto work = [taken = std::move(respond)]() mutable { taken(Response::empty(200)); };
                                  throw std::bad_alloc();
                                },
                                {500}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::http
