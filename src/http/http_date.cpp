/*
 * Turns times into HTTP date text and back. Parsing has two stages: three layout readers try the
 * text in turn, each walking it with its own DateCursor to fill DateFields, and to_time then
 * checks the values and builds the time. The readers check only the layout, so a DateFields may
 * still name an impossible date or hour. Both directions share the name tables, whose order gives
 * the numbers of weekdays and months. The current date is cached per thread and so needs no lock.
 */
#include "http/http_date.hpp"

#include <array>

#include <fmt/format.h>

namespace ostrel::http {
namespace {

using namespace std::chrono;

// The index is the weekday number as weekday::c_encoding() counts it, Sunday being 0, so the order
// must stay.
constexpr std::array<std::string_view, 7> short_days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> long_days = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexed from 0 while chrono counts months from 1: the readers add 1 to the index and
// format_http_date subtracts it.
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Each field is read from two digits, so it may be as high as 99 until to_time checks it.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

struct DateFields {
  unsigned weekday = 0;  // 0 is Sunday
  int year = 0;
  unsigned month = 0;  // from 1
  unsigned day = 0;
  TimeOfDay time;
};

// Reads the fixed layouts of the three forms from left to right.
class DateCursor {
 public:
  explicit DateCursor(std::string_view text) : text_(text) {}

  [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }

  // Matches case exactly and moves on only after a match. substr cuts off at the end of the text,
  // so a remainder that is too short simply compares unequal.
  bool literal(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }

  // Exactly `count` characters, each a digit, or a space where leading spaces are allowed.
  std::optional<int> number(std::size_t count, bool leading_spaces = false) {
    // pos_ never passes the end of the text, so this subtraction cannot wrap.
    if (text_.size() - pos_ < count) return std::nullopt;
    int value = 0;
    bool digits_seen = false;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      // The last character must be a digit: with a count of 2, " 6" gives 6, while two spaces or
      // "6 " give nothing.
      if (c == ' ' && leading_spaces && !digits_seen && i + 1 < count) continue;
      if (c < '0' || c > '9') return std::nullopt;
      digits_seen = true;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }

  template <std::size_t N>
  std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
    // No name in a table is a prefix of another, so the first match is the only one; a failed try
    // leaves the position alone.
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<unsigned>(i);
    }
    return std::nullopt;
  }

  // "hh:mm:ss"
  std::optional<TimeOfDay> time_of_day() {
    const auto hour = number(2);
    if (!hour || !literal(":")) return std::nullopt;
    const auto minute = number(2);
    if (!minute || !literal(":")) return std::nullopt;
    const auto second = number(2);
    if (!second) return std::nullopt;
    return TimeOfDay{*hour, *minute, *second};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<DateFields> parse_imf_fixdate(std::string_view text) {
  DateCursor cursor(text);
  const auto weekday = cursor.name(short_days);
  if (!weekday || !cursor.literal(", ")) return std::nullopt;
  const auto day = cursor.number(2);
  if (!day || !cursor.literal(" ")) return std::nullopt;
  const auto month = cursor.name(months);
  if (!month || !cursor.literal(" ")) return std::nullopt;
  const auto year = cursor.number(4);
  if (!year || !cursor.literal(" ")) return std::nullopt;
  const auto time = cursor.time_of_day();
  if (!time || !cursor.literal(" GMT") || !cursor.at_end()) return std::nullopt;
  return DateFields{*weekday, *year, *month + 1, static_cast<unsigned>(*day), *time};
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year below 70 lies in this century.
std::optional<DateFields> parse_rfc850(std::string_view text) {
  DateCursor cursor(text);
  const auto weekday = cursor.name(long_days);
  if (!weekday || !cursor.literal(", ")) return std::nullopt;
  const auto day = cursor.number(2);
  if (!day || !cursor.literal("-")) return std::nullopt;
  const auto month = cursor.name(months);
  if (!month || !cursor.literal("-")) return std::nullopt;
  const auto year = cursor.number(2);
  if (!year || !cursor.literal(" ")) return std::nullopt;
  const auto time = cursor.time_of_day();
  if (!time || !cursor.literal(" GMT") || !cursor.at_end()) return std::nullopt;
  // 94 becomes 1994, 69 becomes 2069 and 70 becomes 1970. The weekday is later checked against the
  // year chosen here.
  const int full_year = *year < 70 ? 2000 + *year : 1900 + *year;
  return DateFields{*weekday, full_year, *month + 1, static_cast<unsigned>(*day), *time};
}

// "Sun Nov  6 08:49:37 1994"
std::optional<DateFields> parse_asctime(std::string_view text) {
  DateCursor cursor(text);
  const auto weekday = cursor.name(short_days);
  if (!weekday || !cursor.literal(" ")) return std::nullopt;
  const auto month = cursor.name(months);
  if (!month || !cursor.literal(" ")) return std::nullopt;
  // The day fills two columns, so both " 6" and "06" are read as 6.
  const auto day = cursor.number(2, true);
  if (!day || !cursor.literal(" ")) return std::nullopt;
  const auto time = cursor.time_of_day();
  if (!time || !cursor.literal(" ")) return std::nullopt;
  const auto year = cursor.number(4);
  if (!year || !cursor.at_end()) return std::nullopt;
  return DateFields{*weekday, *year, *month + 1, static_cast<unsigned>(*day), *time};
}

std::optional<sys_seconds> to_time(const DateFields& fields) {
  const year_month_day date{year{fields.year}, month{fields.month}, day{fields.day}};
  const auto& time = fields.time;
  // Must come before the conversion to sys_days, which gives a meaningful day only for a valid
  // date; 31 Feb stops here.
  if (!date.ok() || time.hour > 23 || time.minute > 59 || time.second > 59) return std::nullopt;
  const sys_days days{date};
  // 6 Nov 1994 was a Sunday, so "Mon, 06 Nov 1994" with a valid time is still refused.
  if (weekday{days}.c_encoding() != fields.weekday) return std::nullopt;
  return days + hours{time.hour} + minutes{time.minute} + seconds{time.second};
}

}  // namespace

std::string format_http_date(sys_seconds time) {
  // Rounds down even before 1970: one second before the epoch falls on 31 Dec 1969, leaving
  // 23:59:59 as the time of day.
  const auto days = floor<std::chrono::days>(time);
  const year_month_day date{days};
  const hh_mm_ss clock{time - days};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", short_days[weekday{days}.c_encoding()],
                     static_cast<unsigned>(date.day()), months[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

std::optional<sys_seconds> parse_http_date(std::string_view text) {
  // At most one layout can fit a text, so the order does not change the result. Once one fits, a
  // failure in to_time is final.
  auto fields = parse_imf_fixdate(text);
  if (!fields) fields = parse_rfc850(text);
  if (!fields) fields = parse_asctime(text);
  if (!fields) return std::nullopt;
  return to_time(*fields);
}

const std::string& current_http_date() {
  // The returned reference is to this thread's string, which a later call on the same thread may
  // rewrite; copy it to keep the value.
  thread_local sys_seconds formatted_time{};
  thread_local std::string formatted;
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  if (formatted.empty() || formatted_time != now) {
    formatted = format_http_date(now);
    // Set only after formatting succeeded, so if that throws, the next call tries again.
    formatted_time = now;
  }
  return formatted;
}

}  // namespace ostrel::http
