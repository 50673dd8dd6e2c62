#include "files/file_stamp.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace ostrel::files {
namespace {

constexpr std::int64_t kNanoseconds = 1'000'000'000;

std::int64_t nanoseconds(std::int64_t seconds, std::int64_t nanoseconds_in_second) {
  return seconds * kNanoseconds + nanoseconds_in_second;
}

}  // namespace

std::optional<FileStamp> FileStamp::of(const std::string& path) {
  struct statx status {};
  constexpr unsigned kWanted = STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, kWanted, &status) != 0) return std::nullopt;
  if ((status.stx_mask & kWanted) != kWanted) return std::nullopt;
  return FileStamp{.device = (static_cast<std::uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor,
                   .inode = status.stx_ino,
                   .size = status.stx_size,
                   .modified_ns = nanoseconds(status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec),
                   .changed_ns = nanoseconds(status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec)};
}

}  // namespace ostrel::files
