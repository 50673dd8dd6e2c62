// The ".env" loader: the nearest ".env" file of the working directory or one of its parents, applied to
// the process environment without overriding variables that are already set.
//
// File syntax, one assignment a line (a leading UTF-8 byte-order mark is skipped, "\r\n" ends a line too):
//   - blank lines and lines whose first non-blank character is '#' are skipped;
//   - [export ]KEY=VALUE, KEY matching [A-Za-z_][A-Za-z0-9_.]*, blanks around KEY, '=' and VALUE ignored;
//   - VALUE unquoted: taken as written, up to a '#' that starts it or follows a blank (a comment);
//   - VALUE in single quotes: taken literally;
//   - VALUE in double quotes: the escapes \n \t \" \\ \$ are decoded, any other backslash is an error;
//   - after a closing quote only blanks and a comment may follow; no variable substitution.
// A line that breaks these rules (no '=', a bad KEY, an unterminated quote, a NUL byte) ends the loading;
// the assignments before it stay applied.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct DotenvAssignment {
  std::string key;
  std::string value;

  bool operator==(const DotenvAssignment&) const = default;
};

// The assignments of a ".env" text, up to the first line that does not parse.
[[nodiscard]] std::vector<DotenvAssignment> parse_dotenv(std::string_view text);

// The first regular file named ".env" in `start_dir` or one of its parents.
[[nodiscard]] std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start_dir);

// Finds, reads and applies the ".env" file from `start_dir` up; a missing or unreadable file is ignored.
// A file that others may have written (not owned by root or the daemon's user, or writable by group or
// others) is skipped, and said so on standard error.
void load_dotenv_from(const std::filesystem::path& start_dir);

// load_dotenv_from the current working directory.
void load_dotenv();

}  // namespace ostrel
