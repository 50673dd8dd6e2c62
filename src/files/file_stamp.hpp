// What a path leads to, told without reading the file: its device and inode, size, and modification
// and change times, from one system call. A file mounted over the path has another device or inode,
// and a change of the file's bytes or attributes moves its change time, which nothing sets back. A
// stamp that differs tells a change; one that is the same never alone tells that the file is as it
// was: a file system keeps times at a granularity of its own (a second on some), and a change within
// it leaves them as they were; a shared mapping that writes to a page it wrote before moves no time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::files {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  // Whether the two name the same file in the same state, as far as stamps tell.
  [[nodiscard]] bool same_as(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns && changed_ns == other.changed_ns;
  }

  // The stamp of what `path` leads to now (symbolic links followed); none where it cannot be had.
  [[nodiscard]] static std::optional<FileStamp> of(const std::string& path);
};

}  // namespace ostrel::files
