// A directory on a file system that keeps times to the second, as the device's flash file systems do:
// ext4 with 128-byte inodes, on a loop device. To be made only in a private mount namespace (see
// in_private_mount_namespace); open to every user, as /tmp is; unmounted at the end.
#pragma once

#include <filesystem>

#include "support/scratch_dir.hpp"

namespace ostrel::test {

class CoarseTimeDir {
 public:
  // Throws std::runtime_error with the tools' output when the file system cannot be made or mounted.
  CoarseTimeDir();
  ~CoarseTimeDir();
  CoarseTimeDir(const CoarseTimeDir&) = delete;
  CoarseTimeDir& operator=(const CoarseTimeDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return mounted_; }

 private:
  ScratchDir scratch_;  // the image and the mount point
  std::filesystem::path mounted_;
};

// The file's change time in nanoseconds (what a coarse file system leaves as it was within its second).
[[nodiscard]] long long change_time_ns(const std::filesystem::path& path);

}  // namespace ostrel::test
