#include "support/file_changes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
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

SharedMapping::SharedMapping(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  check(fd >= 0, "open");
  size_ = std::filesystem::file_size(path);
  void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  check(mapped != MAP_FAILED, "mmap");
  bytes_ = static_cast<char*>(mapped);
}

SharedMapping::~SharedMapping() { ::munmap(bytes_, size_); }

void SharedMapping::write(std::string_view content, Flush flush) {
  if (content.size() != size_) throw std::invalid_argument("a mapping keeps the file's length");
  std::memcpy(bytes_, content.data(), content.size());
  if (flush == Flush::Yes) check(::msync(bytes_, size_, MS_SYNC) == 0, "msync");
}

}  // namespace ostrel::test
