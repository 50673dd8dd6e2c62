#include "logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/request.hpp"
#include "http/status.hpp"
#include "log_capture.hpp"
#include "log_line.hpp"

namespace ostrel::logging {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;

const auto example_time = std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} + 8h + 15min + 2s + 123456us + 789ns;

std::string line_of(const Record& record, bool colour) { return fmt::to_string(format_line(record, colour)); }

SpanData request_span() {
  return {nullptr, "req",
          {Field::display("method", "GET"), Field::display("uri", "/api/v1/ports"),
           Field::display("user_agent", "curl/8.5.0")}};
}

TEST(LogLine, PlainLineOfAResponseInItsRequestSpan) {
  const auto span = request_span();
  const std::vector fields = {Field::display("status", "403 Forbidden"), Field::display("latency", "1.234ms")};
  EXPECT_EQ(line_of({example_time, Level::Error, &span, "ostrel::logging", "-->", fields}, false),
            "2025-01-31T08:15:02.123456Z ERROR req{method=GET uri=/api/v1/ports user_agent=curl/8.5.0}: "
            "ostrel::logging: --> status=403 Forbidden latency=1.234ms\n");
}

TEST(LogLine, ColouredLine) {
  const SpanData span{nullptr, "req", {Field::display("method", "GET")}};
  const std::vector fields = {Field::text("name", "x")};
  EXPECT_EQ(line_of({example_time, Level::Info, &span, "ostrel", "hi", fields}, true),
            "\x1b[2m2025-01-31T08:15:02.123456Z\x1b[0m \x1b[32m INFO\x1b[0m "
            "\x1b[1mreq\x1b[0m\x1b[1m{\x1b[0m\x1b[3mmethod\x1b[0m\x1b[2m=\x1b[0mGET\x1b[1m}\x1b[0m\x1b[2m:\x1b[0m "
            "\x1b[2mostrel\x1b[0m\x1b[2m:\x1b[0m hi \x1b[3mname\x1b[0m\x1b[2m=\x1b[0m\"x\"\n");
}

TEST(LogLine, ColouredLevels) {
  const std::vector<std::pair<Level, std::string>> cases = {{Level::Trace, "\x1b[35mTRACE\x1b[0m"},
                                                            {Level::Debug, "\x1b[34mDEBUG\x1b[0m"},
                                                            {Level::Info, "\x1b[32m INFO\x1b[0m"},
                                                            {Level::Warn, "\x1b[33m WARN\x1b[0m"},
                                                            {Level::Error, "\x1b[31mERROR\x1b[0m"}};
  for (const auto& [level, coloured] : cases) {
    EXPECT_NE(line_of({example_time, level, nullptr, "t", "m", {}}, true).find(" " + coloured + " "),
              std::string::npos)
        << coloured;
  }
}

struct PlainCase {
  std::string name;
  Level level;
  std::vector<std::string> spans;  // outermost first; a name with fields "a" gets a=1 b="two"
  std::string message;
  std::vector<Field> fields;
  std::string expected;  // after the timestamp and its space
};
void PrintTo(const PlainCase& c, std::ostream* out) { *out << c.name; }

class PlainLines : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainLines, AreFormattedInOrder) {
  const auto& c = GetParam();
  std::shared_ptr<const SpanData> span;
  for (const auto& name : c.spans) {
    std::vector<Field> fields;
    if (name == "a") fields = {Field::display("a", "1"), Field::text("b", "two")};
    span = std::make_shared<const SpanData>(SpanData{span, name, std::move(fields)});
  }
  EXPECT_EQ(line_of({example_time, c.level, span.get(), "ostrel::models::user", c.message, c.fields}, false),
            "2025-01-31T08:15:02.123456Z " + c.expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Format, PlainLines,
    ::testing::Values(
        PlainCase{"NoSpan", Level::Info, {}, "listening", {}, " INFO ostrel::models::user: listening"},
        PlainCase{"NoMessage",
                  Level::Error,
                  {},
                  "",
                  {Field::display("error", "StatusCode(503)"), Field::display("latency", "2s")},
                  "ERROR ostrel::models::user: error=StatusCode(503) latency=2s"},
        PlainCase{"SpanWithoutFields", Level::Warn, {"bare"}, "m", {}, " WARN bare: ostrel::models::user: m"},
        PlainCase{"NestedSpans",
                  Level::Debug,
                  {"a", "bare"},
                  "m",
                  {Field::text("q", "x")},
                  "DEBUG a{a=1 b=\"two\"}:bare: ostrel::models::user: m q=\"x\""},
        PlainCase{"Trace", Level::Trace, {}, "m", {}, "TRACE ostrel::models::user: m"}),
    [](const auto& info) { return info.param.name; });

TEST(LogLine, TimeIsUtcWithMicroseconds) {
  const auto epoch = std::chrono::system_clock::time_point{};
  EXPECT_EQ(line_of({epoch, Level::Info, nullptr, "t", "m", {}}, false), "1970-01-01T00:00:00.000000Z  INFO t: m\n");
  const auto late = std::chrono::sys_days{std::chrono::year{2038} / 12 / 31} + 23h + 59min + 59s + 999999us;
  EXPECT_EQ(line_of({late, Level::Info, nullptr, "t", "m", {}}, false), "2038-12-31T23:59:59.999999Z  INFO t: m\n");
}

TEST(LogLine, QuotedTextIsEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"esc\x1b bell\x07 del\x7f", R"("esc\u{1b} bell\u{7} del\u{7f}")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote(text), quoted);
}

TEST(FormatDuration, NaturalForm) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0ns, "0ns"},
      {999ns, "999ns"},
      {850us, "850\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {1500us, "1.5ms"},
      {1234us, "1.234ms"},
      {1234567ns, "1.234567ms"},
      {2s, "2s"},
      {1s + 1ns, "1.000000001s"},
      {61s, "61s"},
      {1min + 500ms, "60.5s"},
      {-5ns, "0ns"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(format_duration(duration), text) << duration.count();
}

TEST(StatusDisplay, CodeAndReasonPhrase) {
  const std::vector<std::pair<unsigned, std::string>> cases = {
      {100, "100 Continue"},          {101, "101 Switching Protocols"},  {103, "103 Early Hints"},
      {200, "200 OK"},                {201, "201 Created"},              {226, "226 IM Used"},
      {308, "308 Permanent Redirect"}, {404, "404 Not Found"},           {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},       {422, "422 Unprocessable Entity"}, {451, "451 Unavailable For Legal Reasons"},
      {503, "503 Service Unavailable"}, {511, "511 Network Authentication Required"},
      {199, "199 <unknown status code>"}, {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(http::status_display(status), text);
  EXPECT_EQ(http::reason_phrase(299), "");
}

TEST(Logger, NothingIsEnabledWithoutALogger) {
  EXPECT_FALSE(enabled(Level::Error, "ostrel"));
  EXPECT_FALSE(Span::create(Level::Error, "ostrel", "s", {}).is_enabled());
  error("ostrel", "lost");
}

TEST(Logger, EventsCarryTheEnteredSpansOutermostFirst) {
  const LogCapture capture("trace");
  {
    const auto outer = Span::create(Level::Info, "ostrel", "outer", {Field::display("a", "1")});
    const auto outer_entered = outer.enter();
    const auto inner = Span::create(Level::Debug, "ostrel", "inner", {});
    {
      const auto inner_entered = inner.enter();
      info("ostrel::x", "in both", {Field::text("q", "a\"b")});
    }
    warn("ostrel::x", "in outer");
  }
  info("ostrel::x", "in none");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{" INFO outer{a=1}:inner: ostrel::x: in both q=\"a\\\"b\"",
                                                       " WARN outer{a=1}: ostrel::x: in outer",
                                                       " INFO ostrel::x: in none"}));
}

TEST(Logger, FilteredEventsAndSpansLeaveNoTrace) {
  const LogCapture capture("ostrel=info");
  const auto outer = Span::create(Level::Info, "ostrel", "outer", {});
  const auto outer_entered = outer.enter();
  const auto hidden = Span::create(Level::Debug, "ostrel", "hidden", {Field::display("a", "1")});
  EXPECT_FALSE(hidden.is_enabled());
  const auto hidden_entered = hidden.enter();
  debug("ostrel", "too verbose");
  error("hyper", "not ours");
  error("ostrel", "shown");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"ERROR outer: ostrel: shown"}));
}

TEST(Logger, SpanCreatedOnAnotherThreadWithoutContextHasNoParent) {
  const LogCapture capture("trace");
  const auto outer = Span::create(Level::Info, "ostrel", "outer", {});
  const auto outer_entered = outer.enter();
  std::thread([] {
    const auto span = Span::create(Level::Info, "ostrel", "worker", {});
    const auto entered = span.enter();
    info("ostrel", "on worker");
  }).join();
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{" INFO worker: ostrel: on worker"}));
}

TEST(Logger, EachLineIsOneWrite) {
  const LogCapture capture("info", true);
  const std::string long_value(20000, 'x');
  info("ostrel", "long", {Field::display("value", long_value)});
  info("ostrel", "short");
  const auto writes = capture.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0].find(long_value + "\n"), std::string::npos);
  EXPECT_EQ(writes[0].back(), '\n');
  EXPECT_EQ(writes[1].find('\n'), writes[1].size() - 1);
}

TEST(Logger, ConcurrentLinesStayWhole) {
  const LogCapture capture("info");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) info("ostrel", "line", {Field::display("thread", std::to_string(t))});
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 80u);
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with(" INFO ostrel: line thread=")) << line;
}

http::Request request_with_user_agents(std::vector<std::string> user_agents) {
  http::Request request;
  request.method = "GET";
  request.uri = "/api/v1/ports?x=1";
  for (const auto& user_agent : user_agents) request.headers.add("User-Agent", user_agent);
  return request;
}

TEST(MakeSpan, RequestSpanFields) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "<none>"},
      {{"curl/8.5.0"}, "curl/8.5.0"},
      {{"first", "second"}, "first"},
      {{"tab\tand ~"}, "tab\tand ~"},
      {{""}, ""},
      {{"caf\xC3\xA9"}, ""},
      {{"del\x7f"}, ""},
      {{"unit\x1f"}, ""},
  };
  for (const auto& [user_agents, shown] : cases) {
    const LogCapture capture("ostrel=info");
    const auto span = make_span(request_with_user_agents(user_agents));
    const auto entered = span.enter();
    info("ostrel::endpoints", "handled");
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{" INFO req{method=GET uri=/api/v1/ports?x=1 user_agent=" + shown +
                                       "}: ostrel::endpoints: handled"});
  }
}

TEST(MakeSpan, NothingWhenTheSpanIsFilteredOut) {
  const LogCapture capture("ostrel=warn");
  EXPECT_FALSE(make_span(request_with_user_agents({"curl"})).is_enabled());
}

struct ResponseCase {
  unsigned status;
  std::string line;
};
void PrintTo(const ResponseCase& c, std::ostream* out) { *out << c.status; }

class OnResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(OnResponse, LevelFollowsTheStatus) {
  const LogCapture capture("trace");
  on_response(GetParam().status, 1234us, Span{});
  EXPECT_EQ(capture.lines(), std::vector<std::string>{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, OnResponse,
    ::testing::Values(ResponseCase{101, "ERROR ostrel::logging: --> status=101 Switching Protocols latency=1.234ms"},
                      ResponseCase{199, "ERROR ostrel::logging: --> status=199 <unknown status code> latency=1.234ms"},
                      ResponseCase{200, "DEBUG ostrel::logging: --> status=200 OK latency=1.234ms"},
                      ResponseCase{399, "DEBUG ostrel::logging: --> status=399 <unknown status code> latency=1.234ms"},
                      ResponseCase{400, "ERROR ostrel::logging: --> status=400 Bad Request latency=1.234ms"},
                      ResponseCase{503, "ERROR ostrel::logging: --> status=503 Service Unavailable latency=1.234ms"}));

TEST(OnResponse, LogsInTheRequestSpanAndOnlyWhatTheFilterAllows) {
  const LogCapture capture("ostrel=info");
  const auto span = make_span(request_with_user_agents({}));
  on_response(200, 1ms, span);
  on_response(404, 1ms, span);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"ERROR req{method=GET uri=/api/v1/ports?x=1 user_agent=<none>}: "
                                                      "ostrel::logging: --> status=404 Not Found latency=1ms"});
}

TEST(OnFailure, DebugFormOfTheFailureClass) {
  const LogCapture capture("ostrel=error");
  on_failure({FailureClass::Kind::StatusCode, 503, {}}, 850us, Span{});
  on_failure({FailureClass::Kind::Error, 0, "stream \"reset\"\n"}, 2s, Span{});
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"ERROR ostrel::logging: error=StatusCode(503) latency=850\u00b5s",
                                      "ERROR ostrel::logging: error=Error(\"stream \\\"reset\\\"\\n\") latency=2s"}));
}

// Run in a forked child: sets the environment, installs the process-wide logger with stdout on a pipe,
// logs three events and exits with a code made of what came out: 1 the INFO line of "ostrel", 2 its
// DEBUG line, 4 a library's ERROR line, 8 colour codes.
[[noreturn]] void init_and_exit(const std::optional<std::string>& filter, const std::optional<std::string>& no_color) {
  const auto set = [](const char* name, const std::optional<std::string>& value) {
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  };
  set("OSTREL_LOG", filter);
  set("NO_COLOR", no_color);
  int fds[2];
  if (::pipe(fds) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) std::_Exit(100);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);

  init();
  info("ostrel", "info line");
  debug("ostrel", "debug line");
  error("hyper", "library line");

  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  int code = 16;
  if (out.find("info line") != std::string::npos) code |= 1;
  if (out.find("debug line") != std::string::npos) code |= 2;
  if (out.find("library line") != std::string::npos) code |= 4;
  if (out.find("\x1b[") != std::string::npos) code |= 8;
  std::_Exit(code);
}

struct InitCase {
  std::string name;
  std::optional<std::string> filter;
  std::optional<std::string> no_color;
  int shown;
};
void PrintTo(const InitCase& c, std::ostream* out) { *out << c.name; }

class InitDeathTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitDeathTest, ReadsTheEnvironment) {
  const auto& c = GetParam();
  EXPECT_EXIT(init_and_exit(c.filter, c.no_color), ::testing::ExitedWithCode(16 | c.shown), "");
}

INSTANTIATE_TEST_SUITE_P(
    Environment, InitDeathTest,
    ::testing::Values(InitCase{"Unset", std::nullopt, std::nullopt, 1 | 8},
                      InitCase{"Debug", "debug", "1", 1 | 2 | 4},
                      InitCase{"Empty", "", "", 0},
                      InitCase{"InvalidLevel", "ostrel=verbose", "1", 1},
                      InitCase{"OneInvalidDirective", "debug,ostrel=verbose", "1", 1},
                      InitCase{"NotUtf8", "debug\xff", "\xff", 1 | 8},
                      InitCase{"MostSpecificWins", "warn,ostrel=debug", "yes", 1 | 2 | 4},
                      InitCase{"ColourWhenNoColorEmpty", "ostrel=info", "", 1 | 8}),
    [](const auto& info) { return info.param.name; });

TEST(InitTwiceDeathTest, EndsTheProcess) {
  EXPECT_DEATH(
      {
        init();
        init();
      },
      "failed to set global default subscriber");
}

}  // namespace
}  // namespace ostrel::logging
