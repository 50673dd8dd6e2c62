#include "files/path_watch.hpp"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "os_error.hpp"

namespace ostrel::files {
namespace {

// A directory on the way: its names created, removed, renamed or given another mode (search rights
// decide the way too), and the directory itself changed, removed or moved. IN_DONT_FOLLOW with
// IN_ONLYDIR refuses a symbolic link in a directory's place.
constexpr std::uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// The file itself, through whatever name it is written (a hard link elsewhere included): its bytes,
// mode, owner and links.
constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;

struct Way {
  std::string start;                // "/" or "." (the working directory)
  std::vector<std::string> names;   // from the start to the file's own name
};

tl::expected<Way, std::string> way_of(const std::string& path) {
  if (path.empty()) return tl::unexpected(std::string("empty path"));
  Way way{.start = path.front() == '/' ? "/" : ".", .names = {}};
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") return tl::unexpected(std::string("\"..\" on the way"));
    way.names.emplace_back(name);
  }
  if (way.names.empty() || path.back() == '/') return tl::unexpected(std::string("names no file"));
  return way;
}

std::string joined(const std::string& directory, const std::string& name) {
  if (directory == "/") return "/" + name;
  if (directory == ".") return name;
  return directory + "/" + name;
}

}  // namespace

tl::expected<PathWatch, std::string> PathWatch::create(std::string path) {
  auto way = way_of(path);
  if (!way) return tl::unexpected(std::move(way.error()));
  FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.valid()) return tl::unexpected(fmt::format("no inotify instance: {}", os_error_text(errno)));
  PathWatch watch(std::move(inotify), std::move(path));

  // From the start down, so that a directory replaced while the next one is being watched is seen.
  std::string directory = way->start;
  for (std::size_t i = 0; i < way->names.size(); ++i) {
    const int added = ::inotify_add_watch(watch.inotify_.get(), directory.c_str(), kDirectoryEvents);
    if (added < 0) return tl::unexpected(fmt::format("{} not watched: {}", directory, os_error_text(errno)));
    watch.steps_.push_back(Step{.watch = added, .next = way->names[i]});
    if (i + 1 < way->names.size()) directory = joined(directory, way->names[i]);
  }

  struct stat status {};
  if (::lstat(watch.path_.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode)) return tl::unexpected(fmt::format("{} is a symbolic link", watch.path_));
    watch.file_watch_ = ::inotify_add_watch(watch.inotify_.get(), watch.path_.c_str(), kFileEvents);
  }
  // A file missing now is watched from its directory, where it would be created or renamed into place.
  if (watch.file_watch_ < 0 && errno != ENOENT) {
    return tl::unexpected(fmt::format("{} not watched: {}", watch.path_, os_error_text(errno)));
  }
  return watch;
}

bool PathWatch::concerns_path(int watch, std::uint32_t mask, std::string_view name) const {
  if ((mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT)) != 0 || watch == file_watch_) return true;
  bool known = false;
  for (const auto& step : steps_) {
    if (step.watch != watch) continue;
    // An event without a name is the directory's own.
    if (name.empty() || name == step.next) return true;
    known = true;
  }
  return !known;
}

bool PathWatch::pending() const {
  int queued = 0;
  return ::ioctl(inotify_.get(), FIONREAD, &queued) != 0 || queued > 0;
}

bool PathWatch::changed() {
  if (changed_) return true;
  // Room for many events at once; one that does not fit waits for the next read.
  alignas(inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t count = ::read(inotify_.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (count <= 0) return changed_ = true;
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(count);) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof(event));
      const char* const name = buffer.data() + at + sizeof(event);
      if (concerns_path(event.wd, event.mask, std::string_view(name, ::strnlen(name, event.len)))) {
        return changed_ = true;
      }
      at += sizeof(event) + event.len;
    }
  }
}

}  // namespace ostrel::files
