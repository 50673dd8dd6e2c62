// The text form of one event: timestamp, level, the spans it lies in, target, message and fields, one
// line ending in a line feed, with or without ANSI colour and style codes.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "logging.hpp"

namespace ostrel::logging {

// What a span records at creation; the parent is the span that was current on the creating thread.
struct SpanData {
  std::shared_ptr<const SpanData> parent;
  std::string name;
  std::vector<Field> fields;
};

struct Record {
  std::chrono::system_clock::time_point time;
  Level level;
  const SpanData* span;  // innermost span, or null
  std::string_view target;
  std::string_view message;  // empty: the event has no message
  std::span<const Field> fields;
};

[[nodiscard]] fmt::memory_buffer format_line(const Record& record, bool colour);

// The text in double quotes, with \" \\ \0 \t \r \n and \u{..} for other control characters.
[[nodiscard]] std::string quote(std::string_view text);

}  // namespace ostrel::logging
