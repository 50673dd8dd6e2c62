#include "log_line.hpp"

#include <array>
#include <iterator>

namespace ostrel::logging {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view bold = "\x1b[1m";
constexpr std::string_view dimmed = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";

struct LevelStyle {
  std::string_view name;  // padded to five columns
  std::string_view colour;
};

constexpr std::array<LevelStyle, 5> level_styles = {{
    {"TRACE", "\x1b[35m"},
    {"DEBUG", "\x1b[34m"},
    {" INFO", "\x1b[32m"},
    {" WARN", "\x1b[33m"},
    {"ERROR", "\x1b[31m"},
}};

// Writes the text, wrapped in the style's codes when colour is on.
class Painter {
 public:
  Painter(fmt::memory_buffer& out, bool colour) : out_(out), colour_(colour) {}

  void plain(std::string_view text) { out_.append(text); }
  void styled(std::string_view style, std::string_view text) {
    if (!colour_) return plain(text);
    out_.append(style);
    out_.append(text);
    out_.append(reset);
  }
  [[nodiscard]] fmt::memory_buffer& out() { return out_; }

 private:
  fmt::memory_buffer& out_;
  bool colour_;
};

void append_quoted(fmt::memory_buffer& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out.append(std::string_view("\\\""));
        break;
      case '\\':
        out.append(std::string_view("\\\\"));
        break;
      case '\0':
        out.append(std::string_view("\\0"));
        break;
      case '\t':
        out.append(std::string_view("\\t"));
        break;
      case '\r':
        out.append(std::string_view("\\r"));
        break;
      case '\n':
        out.append(std::string_view("\\n"));
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          fmt::format_to(fmt::appender(out), "\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_timestamp(Painter& paint, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  std::array<char, 32> text{};
  const auto end = fmt::format_to_n(text.data(), text.size(), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                                     static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                     static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                                     clock.seconds().count(), clock.subseconds().count())
                       .out;
  paint.styled(dimmed, std::string_view(text.data(), static_cast<std::size_t>(end - text.data())));
}

// Fields separated by single spaces; the first is preceded by a space when something came before.
void append_fields(Painter& paint, std::span<const Field> fields, bool leading_space) {
  for (const auto& field : fields) {
    if (leading_space) paint.plain(" ");
    leading_space = true;
    paint.styled(italic, field.name);
    paint.styled(dimmed, "=");
    if (field.quoted) {
      append_quoted(paint.out(), field.value);
    } else {
      paint.plain(field.value);
    }
  }
}

void append_span(Painter& paint, const SpanData& span) {
  if (span.parent) append_span(paint, *span.parent);
  paint.styled(bold, span.name);
  if (!span.fields.empty()) {
    paint.styled(bold, "{");
    append_fields(paint, span.fields, false);
    paint.styled(bold, "}");
  }
  paint.styled(dimmed, ":");
}

}  // namespace

fmt::memory_buffer format_line(const Record& record, bool colour) {
  fmt::memory_buffer out;
  Painter paint(out, colour);

  append_timestamp(paint, record.time);
  paint.plain(" ");
  const auto& level = level_styles[static_cast<std::size_t>(record.level)];
  paint.styled(level.colour, level.name);
  paint.plain(" ");
  if (record.span != nullptr) {
    append_span(paint, *record.span);
    paint.plain(" ");
  }
  paint.styled(dimmed, record.target);
  paint.styled(dimmed, ":");
  paint.plain(" ");
  paint.plain(record.message);
  append_fields(paint, record.fields, !record.message.empty());
  paint.plain("\n");
  return out;
}

std::string quote(std::string_view text) {
  fmt::memory_buffer out;
  append_quoted(out, text);
  return fmt::to_string(out);
}

}  // namespace ostrel::logging
