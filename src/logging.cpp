/*
 * Turns events and spans into text lines on a file descriptor, dropping what the filter rejects.
 * One atomic pointer holds the process's logger, and a thread-local pointer holds the span each
 * thread is in. An event loads the logger, asks its filter, then formats and writes the line on
 * the calling thread with that span as context. The request callbacks at the end build on this:
 * one creates the span, the others enter it to log the outcome.
 */
#include "logging.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "http/request.hpp"
#include "http/status.hpp"
#include "log_filter.hpp"
#include "log_line.hpp"
#include "utf8.hpp"

namespace ostrel::logging {

// The filter and the text output of events.
class Logger {
 public:
  Logger(Filter filter, bool colour, int fd) : filter_(std::move(filter)), colour_(colour), fd_(fd) {}

  [[nodiscard]] bool enabled(Level level, std::string_view target) const noexcept {
    return filter_.enabled(level, target);
  }
  void write(const Record& record) const;

 private:
  Filter filter_;
  bool colour_;
  int fd_;
};

namespace {

constexpr std::string_view log_target = "ostrel::logging";

// Null until init(); events before it are lost.
std::atomic<const Logger*> installed_logger{nullptr};
// Shared ownership keeps a span's data alive while it is entered, even if the Span object is gone.
// A new thread starts with none.
thread_local std::shared_ptr<const SpanData> current_span;

// The whole line goes out in one write, so lines of concurrent threads never interleave; a short write
// (a signal, a full pipe) has its rest written after it. A failed write loses the line.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // An interrupted call has written nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// An unset variable, invalid UTF-8 and a parse error all end in the default filter, without any
// message.
Filter filter_from_environment() {
  const char* const value = std::getenv("OSTREL_LOG");
  if (value == nullptr || !utf8::is_valid(value)) return Filter::default_filter();
  auto parsed = Filter::parse(value);
  return parsed ? std::move(*parsed) : Filter::default_filter();
}

// Any non-empty valid text turns colour off, even "0".
bool colour_from_environment() {
  const char* const value = std::getenv("NO_COLOR");
  return value == nullptr || *value == '\0' || !utf8::is_valid(value);
}

// One byte outside tab and 0x20 to 0x7E empties the whole value. The field is written bare, so a
// line feed here would otherwise split the log line.
std::string user_agent_text(const std::string* header) {
  if (header == nullptr) return "<none>";
  for (const char c : *header) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return {};
  }
  return *header;
}

// A request target holds visible ASCII; any other byte (raw UTF-8 or worse from a client that did not
// encode it) is percent-encoded, so that the line stays one line of valid UTF-8.
std::string uri_text(const std::string& uri) {
  std::string text;
  text.reserve(uri.size());
  for (const char c : uri) {
    const auto byte = static_cast<unsigned char>(c);
    // Space and DEL are encoded too, while '%' passes, so existing escapes stay as they are: "a b"
    // becomes "a%20b", and "a%20b" is unchanged.
    if (byte > 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += fmt::format("%{:02X}", byte);
    }
  }
  return text;
}

}  // namespace

void Logger::write(const Record& record) const {
  const auto line = format_line(record, colour_);
  write_all(fd_, std::string_view(line.data(), line.size()));
}

// The new span holds a reference to its parent, so the whole chain of enclosing spans lives as
// long as its innermost one.
Span Span::create(Level level, std::string_view target, std::string_view name, std::vector<Field> fields) {
  if (!enabled(level, target)) return {};
  return Span(std::make_shared<const SpanData>(SpanData{current_span, std::string(name), std::move(fields)}));
}

Span Span::current() { return Span(current_span); }

// Entering an empty span leaves the current one in place.
Span::Entered::Entered(const Span& span)
    : previous_(span.data_ ? std::exchange(current_span, span.data_) : current_span) {}

// Guards must end on their own thread in reverse order of creation, or a span already left becomes
// current again.
Span::Entered::~Entered() { current_span = std::move(previous_); }

bool enabled(Level level, std::string_view target) {
  // Acquire pairs with the release in init(), so a thread that sees the pointer also sees the
  // finished logger.
  const Logger* const logger = installed_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const Logger* const logger = installed_logger.load(std::memory_order_acquire);
  if (logger == nullptr || !logger->enabled(level, target)) return;
  // The record only borrows the span, texts and fields; they outlast it because the line is
  // written before this call returns.
  logger->write({std::chrono::system_clock::now(), level, current_span.get(), target, message,
                 std::span<const Field>(fields.begin(), fields.size())});
}

void init() {
  auto logger = std::make_unique<const Logger>(filter_from_environment(), colour_from_environment(), STDOUT_FILENO);
  const Logger* expected = nullptr;
  // The exchange succeeds only while no logger is installed, so it also fails while a ScopedLogger
  // is active.
  if (!installed_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) {
    write_all(STDERR_FILENO, "failed to set global default subscriber\n");
    std::abort();
  }
  // Never destroyed: worker threads may still emit events while the process ends.
  static_cast<void>(logger.release());
}

std::string format_duration(std::chrono::nanoseconds duration) {
  struct Unit {
    std::uint64_t nanoseconds;
    std::string_view name;
    int fraction_digits;
  };
  static constexpr Unit units[] = {{1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "µs", 3}, {1, "ns", 0}};

  const std::uint64_t total = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  // Units run from largest to smallest, so the first fit is the largest. The test for 1 makes
  // nanoseconds match even a total of zero, giving "0ns".
  const auto& unit = *std::find_if(std::begin(units), std::end(units),
                                   [&](const Unit& u) { return total >= u.nanoseconds || u.nanoseconds == 1; });
  std::string text = fmt::format("{}", total / unit.nanoseconds);
  if (const auto fraction = total % unit.nanoseconds; fraction != 0) {
    // Padding keeps the leading zeros: 1,050,000 ns leaves 50,000, padded to "050000" and trimmed
    // to "05", so "1.05ms" and not "1.5ms".
    std::string digits = fmt::format("{:0{}}", fraction, unit.fraction_digits);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.';
    text += digits;
  }
  text += unit.name;
  return text;
}

Span make_span(const http::Request& request) {
  // Checked before the fields are built, so a disabled span costs no string work.
  if (!enabled(Level::Info, log_target)) return {};
  return Span::create(Level::Info, log_target, "req",
                      {Field::display("method", request.method), Field::display("uri", uri_text(request.uri)),
                       Field::display("user_agent", user_agent_text(request.headers.find("user-agent")))});
}

void on_response(unsigned status, std::chrono::nanoseconds latency, const Span& span) {
  // Everything outside 200 to 399 is an error, so 404 and 101 both are.
  const Level level = status >= 200 && status <= 399 ? Level::Debug : Level::Error;
  if (!enabled(level, log_target)) return;
  const auto entered = span.enter();
  event(level, log_target, "-->",
        {Field::display("status", http::status_display(status)), Field::display("latency", format_duration(latency))});
}

void on_failure(const FailureClass& failure, std::chrono::nanoseconds latency, const Span& span) {
  if (!enabled(Level::Error, log_target)) return;
  std::string error = failure.kind == FailureClass::Kind::StatusCode ? fmt::format("StatusCode({})", failure.status)
                                                                     : fmt::format("Error({})", quote(failure.error));
  const auto entered = span.enter();
  event(Level::Error, log_target, {},
        {Field::display("error", std::move(error)), Field::display("latency", format_duration(latency))});
}

namespace testing {

// The logger is built before it is swapped in, which relies on logger_ being declared ahead of
// previous_.
ScopedLogger::ScopedLogger(Filter filter, bool colour, int fd)
    : logger_(std::make_unique<const Logger>(std::move(filter), colour, fd)),
      previous_(installed_logger.exchange(logger_.get(), std::memory_order_acq_rel)) {}

// The old pointer is restored before logger_ is destroyed. Nested guards must end innermost first.
ScopedLogger::~ScopedLogger() { installed_logger.store(previous_, std::memory_order_release); }

}  // namespace testing

}  // namespace ostrel::logging
