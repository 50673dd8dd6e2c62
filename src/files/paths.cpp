#include "files/paths.hpp"

#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "os_error.hpp"
#include "utf8.hpp"

namespace ostrel::files {
namespace {

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
constexpr std::array<std::string_view, 2> kRequiredDirs = {"firmware", "switch_configs"};

bool is_existing_directory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// mkdir -p with the operating system's own error of the step that failed.
tl::expected<void, std::string> create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int first_error = errno;
  if (first_error != ENOENT) {
    if (is_existing_directory(path)) return {};
    return tl::make_unexpected(os_error_text(first_error));
  }
  const auto parent = path.parent_path();
  if (parent != path) {
    if (auto created = create_dir_all(parent); !created) return created;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int second_error = errno;
  if (is_existing_directory(path)) return {};
  return tl::make_unexpected(os_error_text(second_error));
}

tl::expected<std::filesystem::path, std::string> read_executable_path() {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length < 0) return tl::make_unexpected(os_error_text(errno));
  if (static_cast<std::size_t>(length) == buffer.size()) return tl::make_unexpected(os_error_text(ENAMETOOLONG));
  return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

// Asked of the system once. The daemon's directory stays what it was at start-up, when the TLS files
// were read, the templates fixed and the token key made there: were the executable moved while it
// runs, the users file and the token key are still looked for beside them.
const tl::expected<std::filesystem::path, std::string>& executable_path() {
  static const auto path = read_executable_path();
  return path;
}

// The parent of a path that names something below a root; none for a root or an empty path.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

[[noreturn]] void end_abnormally(std::string_view message) {
  std::fputs(fmt::format("{}\n", message).c_str(), stderr);
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

std::string build_absolute_path_for(const std::filesystem::path& executable, std::string_view relative) {
  if (relative.starts_with("./") || relative.starts_with(".\\")) {
    relative.remove_prefix(2);
  }
  // Paths are bytes; text is UTF-8.
  auto dir = utf8::to_lossy(parent_of(executable).value_or(std::filesystem::path()).native());
  if (dir.starts_with(kVerbatimPrefix)) dir.erase(0, kVerbatimPrefix.size());
  const auto joined = std::filesystem::path(dir) / std::filesystem::path(relative);
  auto text = utf8::to_lossy(joined.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string build_absolute_path(std::string_view relative) {
  return build_absolute_path_for(executable_path().value_or(std::filesystem::path()), relative);
}

tl::expected<void, std::string> create_required_dirs_in(const std::filesystem::path& base) {
  for (const auto name : kRequiredDirs) {
    if (auto created = create_dir_all(base / name); !created) return created;
  }
  return {};
}

tl::expected<void, std::string> create_required_dirs() {
  const auto executable = executable_path();
  if (!executable) end_abnormally(fmt::format("cannot find the executable's path: {}", executable.error()));
  const auto dir = parent_of(*executable);
  if (!dir) end_abnormally(fmt::format("the executable's path {} has no parent directory", executable->string()));
  return create_required_dirs_in(*dir);
}

}  // namespace ostrel::files
