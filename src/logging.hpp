// Structured log of the daemon: leveled events with a target and named fields, spans as their context,
// one text line per event on standard output, filtered by the directives of OSTREL_LOG.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::http {
struct Request;
}

namespace ostrel::logging {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// A named value. Display values are written bare; text values in double quotes with escapes.
struct Field {
  std::string_view name;
  std::string value;
  bool quoted = false;

  static Field display(std::string_view name, std::string value) { return {name, std::move(value), false}; }
  static Field text(std::string_view name, std::string value) { return {name, std::move(value), true}; }
};

struct SpanData;

// A span: a named context with fields, recorded once at creation. An event emitted while a span is
// entered on its thread carries that span and its enclosing spans. A span the filter disables is empty.
class Span {
 public:
  Span() = default;
  static Span create(Level level, std::string_view target, std::string_view name, std::vector<Field> fields);
  // The span entered on this thread, to carry the context over to work done on another thread.
  static Span current();

  // Makes the span the current one of this thread until the guard goes out of scope.
  class Entered {
   public:
    explicit Entered(const Span& span);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    std::shared_ptr<const SpanData> previous_;
  };
  [[nodiscard]] Entered enter() const { return Entered(*this); }

  [[nodiscard]] bool is_enabled() const { return data_ != nullptr; }
  [[nodiscard]] const std::shared_ptr<const SpanData>& data() const { return data_; }

 private:
  explicit Span(std::shared_ptr<const SpanData> data) : data_(std::move(data)) {}
  std::shared_ptr<const SpanData> data_;
};

// Whether an event or span of this level and target passes the installed filter.
[[nodiscard]] bool enabled(Level level, std::string_view target);

// Emits one event in the current span context, when the filter lets it through.
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}

// Installs the process-wide filter (OSTREL_LOG, default "ostrel=info") and the text output (colours
// unless NO_COLOR is set and non-empty). A second call ends the process.
void init();

// The natural text of a duration: the largest fitting unit, up to nine fractional digits ("1.5ms", "850µs").
[[nodiscard]] std::string format_duration(std::chrono::nanoseconds duration);

// Request trace callbacks.
[[nodiscard]] Span make_span(const http::Request& request);
void on_response(unsigned status, std::chrono::nanoseconds latency, const Span& span);

// Why a request failed: a server-error status, or an error of the serving stack without a response.
struct FailureClass {
  enum class Kind : std::uint8_t { StatusCode, Error } kind;
  unsigned status = 0;
  std::string error;
};
void on_failure(const FailureClass& failure, std::chrono::nanoseconds latency, const Span& span);

class Filter;
class Logger;

namespace testing {

// Test seam: puts a logger with this filter, colour choice and output descriptor in place of the
// installed one (or of none) until the guard ends, then restores the previous one. End it only when no
// other thread can still emit events.
class ScopedLogger {
 public:
  ScopedLogger(Filter filter, bool colour, int fd);
  ~ScopedLogger();
  ScopedLogger(const ScopedLogger&) = delete;
  ScopedLogger& operator=(const ScopedLogger&) = delete;

 private:
  std::unique_ptr<const Logger> logger_;
  const Logger* previous_;
};

}  // namespace testing

}  // namespace ostrel::logging
