/*
 * Checks the log lines and answers produced by with_request_trace() around small services that
 * answer at once, answer later or throw. The wrapper opens a span for the request, calls the inner
 * service and logs the status and latency before passing the answer on. LogCapture sets the filter
 * and collects the lines, which the tests match against patterns built from the shared span text
 * and a latency expression.
 */
#include "http/trace_layer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "log_capture.hpp"
#include "logging.hpp"

namespace ostrel::http {
namespace {

using logging::test::LogCapture;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// A regular expression, hence the escaped braces; its values must agree with what ports_request()
// builds.
constexpr std::string_view req_span = "req\\{method=GET uri=/api/v1/ports user_agent=curl/8.5.0\\}: ";
// The measured time varies from run to run, so just its form is matched: digits and dots followed
// by a unit.
const std::string latency = "latency=[0-9.]+(ns|\u00b5s|ms|s)";

Request ports_request() {
  Request request;
  request.method = "GET";
  request.uri = "/api/v1/ports";
  request.headers.add("user-agent", "curl/8.5.0");
  return request;
}

// Answers at once with the status, after an event of its own.
class Answering final : public Service {
 public:
  explicit Answering(unsigned status) : status_(status) {}
  void call(Request, Responder respond) const override {
    // Logged from inside the handler, so the tests can see that the span is active while the inner
    // service runs.
    logging::error("ostrel::endpoints", "handler ran");
    respond(Response::text(status_, "body"));
  }

 private:
  unsigned status_;
};

// Keeps the responder, to be answered later from elsewhere.
class Deferring final : public Service {
 public:
  // call() is const, so the stored responder is mutable and guarded by the mutex. It returns
  // without answering, which leaves the request open.
  void call(Request, Responder respond) const override {
    const std::scoped_lock lock(mutex_);
    responder_ = std::move(respond);
  }
  // Moves the responder out, so it can be taken once for each call.
  Responder take() const {
    const std::scoped_lock lock(mutex_);
    return std::move(responder_);
  }

 private:
  mutable std::mutex mutex_;
  mutable Responder responder_;
};

struct Received {
  std::optional<Response> response;
  int calls = 0;
};

// The callback refers to received, which must outlive the answer; the services used with it answer
// before call() returns. Counting the calls reveals a second answer that the stored response alone
// would hide.
void serve(const Service& service, Received& received) {
  service.call(ports_request(), [&](Response response) {
    ++received.calls;
    received.response = std::move(response);
  });
}

// A pattern of a line in the request span.
std::string line(std::string_view level, std::string_view rest) {
  return std::string(level) + " " + std::string(req_span) + std::string(rest);
}

TEST(TraceLayer, SuccessfulRequestUnderDebugFilter) {
  const LogCapture capture("debug");
  const auto service = with_request_trace(std::make_shared<const Answering>(200));
  Received received;
  serve(*service, received);
  ASSERT_EQ(received.calls, 1);
  EXPECT_EQ(received.response->status, 200u);
  EXPECT_EQ(received.response->body, "body");
  EXPECT_THAT(capture.lines(), ElementsAre(MatchesRegex(line("DEBUG", "trace_layer::on_request: started processing request")),
                                           MatchesRegex(line("ERROR", "ostrel::endpoints: handler ran")),
                                           MatchesRegex(line("DEBUG", "ostrel::logging: --> status=200 OK ") + latency)));
  // This line must carry no span, which shows that the span has ended with the request. It stands
  // alone in the next lines() result because the earlier call already took the previous ones.
  logging::info("ostrel", "after the request");
  EXPECT_THAT(capture.lines(), ElementsAre(" INFO ostrel: after the request"));
}

struct StatusCase {
  unsigned status;
  std::vector<std::string> patterns;  // after the level and the span
};
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.status; }

class TraceLayerDefaultFilter : public ::testing::TestWithParam<StatusCase> {};

// With "ostrel=info" the debug lines vanish, so a 200 leaves just the handler's own line. A 404
// adds the answer line at error level, and a 503 adds a failure line after that.
TEST_P(TraceLayerDefaultFilter, LogsWhatTheStatusCallsFor) {
  const LogCapture capture("ostrel=info");
  const auto service = with_request_trace(std::make_shared<const Answering>(GetParam().status));
  Received received;
  serve(*service, received);
  ASSERT_EQ(received.calls, 1);
  EXPECT_EQ(received.response->status, GetParam().status);

  const auto lines = capture.lines();
  // Stops on a differing count, since the loop indexes both lists with the same i.
  ASSERT_EQ(lines.size(), GetParam().patterns.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], MatchesRegex(line("ERROR", GetParam().patterns[i]))) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, TraceLayerDefaultFilter,
    ::testing::Values(StatusCase{200, {"ostrel::endpoints: handler ran"}},
                      StatusCase{404,
                                 {"ostrel::endpoints: handler ran",
                                  "ostrel::logging: --> status=404 Not Found " + latency}},
                      StatusCase{503,
                                 {"ostrel::endpoints: handler ran",
                                  "ostrel::logging: --> status=503 Service Unavailable " + latency,
                                  "ostrel::logging: error=StatusCode\\(503\\) " + latency}}));

// Throws before answering.
class Throwing final : public Service {
 public:
  // Leaves the responder unused, so the answer the caller receives has to come from the wrapper.
  void call(Request, Responder) const override { throw std::bad_alloc(); }
};

TEST(TraceLayer, AHandlerThatThrowsIsLoggedAsAnAnswerOf500) {
  const LogCapture capture("ostrel=info");
  const auto service = with_request_trace(std::make_shared<const Throwing>());
  Received received;
  serve(*service, received);
  // The exception must not escape from call(), and the caller still gets exactly one answer, a 500
  // with an empty body.
  ASSERT_EQ(received.calls, 1);
  EXPECT_EQ(received.response->status, 500u);
  EXPECT_EQ(received.response->body, "");
  const auto answer = line("ERROR", "ostrel::logging: --> status=500 Internal Server Error ") + latency;
  const auto failure = line("ERROR", "ostrel::logging: error=StatusCode\\(500\\) ") + latency;
  EXPECT_THAT(capture.lines(), ElementsAre(MatchesRegex(answer), MatchesRegex(failure)));
}

TEST(TraceLayer, LaterAnswerOnAnotherThreadIsLoggedInTheSpanBeforeItIsForwarded) {
  const LogCapture capture("ostrel=info");
  // Kept under its own name because the test needs it later to take the responder out.
  const auto inner = std::make_shared<const Deferring>();
  const auto service = with_request_trace(inner);
  std::vector<std::string> lines_when_forwarded;
  int calls = 0;
  service->call(ports_request(), [&](Response response) {
    ++calls;
    EXPECT_EQ(response.status, 500u);
    // The lines are taken inside the callback: those present at this moment were logged before the
    // answer was forwarded.
    lines_when_forwarded = capture.lines();
  });
  // Logged after call() has returned but before the answer. It must show no span, so the span may
  // not stay entered on this thread while the request waits.
  logging::error("ostrel", "between");

  // take() runs on this thread as the capture is initialised, and the answer is given on the new
  // one. join() makes calls and lines_when_forwarded ready to be read below.
  std::thread([responder = inner->take()]() mutable { responder(Response::empty(500)); }).join();

  EXPECT_EQ(calls, 1);
  EXPECT_THAT(lines_when_forwarded,
              ElementsAre("ERROR ostrel: between",
                          MatchesRegex(line("ERROR", "ostrel::logging: --> status=500 Internal Server Error ") + latency),
                          MatchesRegex(line("ERROR", "ostrel::logging: error=StatusCode\\(500\\) ") + latency)));
}

}  // namespace
}  // namespace ostrel::http
