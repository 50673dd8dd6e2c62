#include "support/file_changes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/scratch_dir.hpp"

namespace ostrel::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void rewrite_in_place_unseen(const std::filesystem::path& path, std::string_view content) {
  struct stat before {};
  check(::stat(path.c_str(), &before) == 0, "stat");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  check(fd >= 0, "open");
  const bool written = ::pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()) &&
                       ::ftruncate(fd, static_cast<off_t>(content.size())) == 0;
  const std::array<timespec, 2> times{before.st_atim, before.st_mtim};
  const bool timed = ::futimens(fd, times.data()) == 0;
  ::close(fd);
  check(written, "pwrite");
  check(timed, "futimens");
}

void rename_over(const std::filesystem::path& path, std::string_view content) {
  const auto fresh = path.parent_path() / ("." + path.filename().string() + ".new");
  std::ofstream(fresh, std::ios::binary | std::ios::trunc) << content;
  std::filesystem::rename(fresh, path);
}

void overflow_inotify_queue(const std::filesystem::path& directory) {
  const auto limit = std::stoul(read_file("/proc/sys/fs/inotify/max_queued_events"));
  // Two names by turns: the kernel folds an event into an identical one just before it.
  const std::array names{directory / ".noise-a", directory / ".noise-b"};
  for (const auto& name : names) std::ofstream(name) << "";
  for (unsigned long i = 0; i <= limit; ++i) {
    check(::chmod(names[i % 2].c_str(), i % 4 < 2 ? 0644 : 0640) == 0, "chmod");
  }
}

}  // namespace ostrel::test
