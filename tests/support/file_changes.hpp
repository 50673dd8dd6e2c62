// Ways a file changes under a reader that watches it, as other programs make them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace ostrel::test {

// Overwrites the file's bytes in place (same inode, not truncated first when the length stays) and
// sets its access and modification times back to what they were: a change that neither the size nor
// the time stamps show, as a rewrite within one time stamp tick.
void rewrite_in_place_unseen(const std::filesystem::path& path, std::string_view content);

// Writes a new file beside it and renames it over the old one.
void rename_over(const std::filesystem::path& path, std::string_view content);

// Makes more inotify events in `directory` than a watcher's queue holds (fs.inotify.max_queued_events),
// with names no watcher of another file looks at, so that events that follow are dropped.
void overflow_inotify_queue(const std::filesystem::path& directory);

// The file mapped shared for writing, as an editor or a database keeps it: writes through the mapping
// change the file without a write call, so no file event announces them. Unmapped at the end.
class SharedMapping {
 public:
  explicit SharedMapping(const std::filesystem::path& path);
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  // Whether a write flushes the mapping to the file (msync) before it returns. Unflushed, a page the
  // mapping wrote before stays dirty, and writing it again moves none of the file's times.
  enum class Flush { Yes, No };

  // Writes `content` (the file's length) through the mapping.
  void write(std::string_view content, Flush flush = Flush::Yes);

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace ostrel::test
