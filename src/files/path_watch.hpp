// Tells, without reading a file, whether reading it by its path may now give something else: an
// inotify instance watches the file and every directory its path passes through. The kernel queues an
// event before the changing call returns, so a change made before a check is seen by that check.
#pragma once

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "file_descriptor.hpp"

namespace ostrel::files {

class PathWatch {
 public:
  // Watches `path` (absolute, or relative to the working directory). Fails, saying why, where the watch
  // could not be exact: no inotify instance or watch to be had, a directory on the way that may not be
  // watched, a symbolic link or ".." on the way (what they lead to is not watched), an empty path.
  [[nodiscard]] static tl::expected<PathWatch, std::string> create(std::string path);

  // Reads what is queued, without blocking. True when something may have changed what reading the path
  // gives: the file written, truncated, its mode, owner or links changed, a name on the way created,
  // removed or renamed, a directory on the way changed, removed or moved, the queue overflowed, a watch
  // ended, or the queue could not be read. Once true, always true: make a new watch, then read the file.
  [[nodiscard]] bool changed();

  // Whether events are queued, without taking them: false means that a check now would find nothing.
  // Safe beside a concurrent changed().
  [[nodiscard]] bool pending() const;

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  // A directory on the way and the one name in it that the path goes through.
  struct Step {
    int watch;
    std::string next;
  };

  PathWatch(FileDescriptor inotify, std::string path) : inotify_(std::move(inotify)), path_(std::move(path)) {}

  [[nodiscard]] bool concerns_path(int watch, std::uint32_t mask, std::string_view name) const;

  FileDescriptor inotify_;
  std::string path_;
  std::vector<Step> steps_;
  int file_watch_ = -1;  // none while the file does not exist
  bool changed_ = false;
};

}  // namespace ostrel::files
