#include "http/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ostrel::http {
namespace {

// The path the kernel holds for an open descriptor.
tl::expected<std::string, int> real_path_of(int fd) {
  std::array<char, PATH_MAX> path{};
  const ssize_t length = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), path.data(), path.size());
  if (length < 0) return tl::unexpected(errno);
  if (static_cast<std::size_t>(length) == path.size()) return tl::unexpected(ENAMETOOLONG);
  return std::string(path.data(), static_cast<std::size_t>(length));
}

bool lies_beneath(std::string_view path, std::string_view directory) {
  if (directory == "/") return true;
  return path == directory || (path.starts_with(directory) && path[directory.size()] == '/');
}

}  // namespace

tl::expected<FileDescriptor, int> open_beneath(int directory, const char* name, int flags, bool cached_only) {
  open_how how{.flags = static_cast<std::uint64_t>(flags),
               .mode = 0,
               .resolve = static_cast<std::uint64_t>(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (cached_only ? RESOLVE_CACHED : 0))};
  const auto fd = static_cast<int>(::syscall(SYS_openat2, directory, name, &how, sizeof how));
  if (fd >= 0) return FileDescriptor(fd);
  if (errno == ENOSYS && !cached_only) return open_checking_real_path(directory, name, flags);
  return tl::unexpected(errno);
}

tl::expected<FileDescriptor, int> open_checking_real_path(int directory, const char* name, int flags) {
  FileDescriptor file(::openat(directory, name, flags));
  if (!file.valid()) return tl::unexpected(errno);
  const auto directory_path = real_path_of(directory);
  if (!directory_path) return tl::unexpected(directory_path.error());
  const auto file_path = real_path_of(file.get());
  if (!file_path) return tl::unexpected(file_path.error());
  if (!lies_beneath(*file_path, *directory_path)) return tl::unexpected(EXDEV);
  return file;
}

}  // namespace ostrel::http
