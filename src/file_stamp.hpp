// What a path leads to, told without reading the file: its device and inode, size, and modification
// and change times, from one system call. The kernel sets the change time at every change of the
// file's bytes, a write through a shared mapping included, and nothing sets it back; a file mounted
// over the path has another device or inode. Where the file system stamps changes with the clock's
// tick, a change in the tick of the last one leaves the change time as it was: a stamp taken while
// the change time was still the clock's present tick is not settled, and other means must tell such a
// change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  // Any later change of the file gives another stamp (known of stamps taken by before_reading only).
  bool settled = false;

  // Whether the two name the same file in the same state.
  [[nodiscard]] bool same_as(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns && changed_ns == other.changed_ns;
  }

  // The stamp of what `path` leads to now (symbolic links followed); none where it cannot be had.
  [[nodiscard]] static std::optional<FileStamp> of(const std::string& path);

  // of(path), telling whether it is settled: for a stamp taken before the file is read, that later
  // stamps are compared with.
  [[nodiscard]] static std::optional<FileStamp> before_reading(const std::string& path);
};

}  // namespace ostrel
