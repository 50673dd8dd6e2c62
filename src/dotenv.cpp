#include "dotenv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "file_descriptor.hpp"

namespace ostrel {
namespace {

constexpr std::string_view kFileName = ".env";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kExport = "export";

struct BadLine {};

// A skipped line, an assignment, or a line that ends the loading.
using LineResult = tl::expected<std::optional<DotenvAssignment>, BadLine>;

std::string_view trim_left(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trim_right(std::string_view text) {
  const auto last = text.find_last_not_of(kBlanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// What may follow a value: blanks, then nothing or a comment.
bool is_value_end(std::string_view rest) {
  const auto trimmed = trim_left(rest);
  return trimmed.empty() || trimmed.front() == '#';
}

std::optional<std::string> unquoted_value(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && (i == 0 || is_blank(text[i - 1]))) {
      text = text.substr(0, i);
      break;
    }
  }
  return std::string(trim_right(text));
}

std::optional<std::string> single_quoted_value(std::string_view text) {
  const auto close = text.find('\'', 1);
  if (close == std::string_view::npos || !is_value_end(text.substr(close + 1))) return std::nullopt;
  return std::string(text.substr(1, close - 1));
}

std::optional<char> unescape(char c) {
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case '"':
    case '\\':
    case '$': return c;
    default: return std::nullopt;
  }
}

std::optional<std::string> double_quoted_value(std::string_view text) {
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      if (!is_value_end(text.substr(i + 1))) return std::nullopt;
      return value;
    }
    if (text[i] != '\\') {
      value += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    const auto decoded = unescape(text[i]);
    if (!decoded) return std::nullopt;
    value += *decoded;
  }
  return std::nullopt;
}

std::optional<std::string> parse_value(std::string_view text) {
  auto value = text.starts_with('\'')  ? single_quoted_value(text)
               : text.starts_with('"') ? double_quoted_value(text)
                                       : unquoted_value(text);
  // The environment cannot hold a NUL byte.
  if (value && value->find('\0') != std::string::npos) return std::nullopt;
  return value;
}

LineResult parse_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim_left(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  if (line.starts_with(kExport) && line.size() > kExport.size() && is_blank(line[kExport.size()])) {
    line = trim_left(line.substr(kExport.size()));
  }

  std::size_t key_end = 0;
  while (key_end < line.size() && is_key_char(line[key_end])) ++key_end;
  if (key_end == 0 || !is_key_start(line.front())) return tl::make_unexpected(BadLine{});
  const auto rest = trim_left(line.substr(key_end));
  if (!rest.starts_with('=')) return tl::make_unexpected(BadLine{});

  auto value = parse_value(trim_left(rest.substr(1)));
  if (!value) return tl::make_unexpected(BadLine{});
  return DotenvAssignment{std::string(line.substr(0, key_end)), std::move(*value)};
}

// Why a file that others could have written is not trusted, or none. As OpenSSH's StrictModes: the
// owner must be root or the daemon's user, and neither group nor others may write it; otherwise anyone
// who can write a ".env" in a parent directory (such as /tmp) could set the daemon's secrets.
std::optional<std::string> distrust(const struct stat& status) {
  if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
    return fmt::format("owned by uid {}, neither root nor the daemon's user", status.st_uid);
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("group or others may write it");
  return std::nullopt;
}

// The file's text when it is trusted; a skipped file is said on standard error, as logging is not set
// up yet.
std::optional<std::string> read_trusted(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  if (const auto reason = distrust(status)) {
    std::fputs(fmt::format("ostrel: {} is not loaded: {}\n", path.string(), *reason).c_str(), stderr);
    return std::nullopt;
  }
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    if (count == 0) return text;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

}  // namespace

std::vector<DotenvAssignment> parse_dotenv(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<DotenvAssignment> assignments;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const auto line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    auto parsed = parse_line(line);
    if (!parsed) break;
    if (*parsed) assignments.push_back(std::move(**parsed));
  }
  return assignments;
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start_dir) {
  for (auto dir = start_dir;; dir = dir.parent_path()) {
    const auto candidate = dir / kFileName;
    std::error_code error;
    const auto status = std::filesystem::status(candidate, error);
    if (std::filesystem::is_regular_file(status)) return candidate;
    // A place that cannot be examined (not merely absent) ends the search.
    if (error && status.type() != std::filesystem::file_type::not_found) return std::nullopt;
    if (!dir.has_relative_path()) return std::nullopt;
  }
}

void load_dotenv_from(const std::filesystem::path& start_dir) {
  const auto path = find_dotenv(start_dir);
  if (!path) return;
  const auto text = read_trusted(*path);
  if (!text) return;
  for (const auto& assignment : parse_dotenv(*text)) {
    ::setenv(assignment.key.c_str(), assignment.value.c_str(), 0);
  }
}

void load_dotenv() {
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  if (error) return;
  load_dotenv_from(cwd);
}

}  // namespace ostrel
