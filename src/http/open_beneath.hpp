// Opening a file beneath a directory, never outside it: neither ".." nor a symlink at any step (the
// last one included, relative or absolute) may lead out of the directory.
#pragma once

#include <tl/expected.hpp>

#include "file_descriptor.hpp"

namespace ostrel::http {

// openat2 with RESOLVE_BENEATH where the kernel has it (5.6 on). With `cached_only`, the lookup must
// not wait for the disk (RESOLVE_CACHED, 5.12 on): EAGAIN when it would, and a kernel without these
// calls fails too (ENOSYS, EINVAL), so that the caller retries where it may wait. Otherwise a kernel
// without openat2, such as the device's 4.19, gets open_checking_real_path. The error is the errno;
// EXDEV: the name leads outside the directory.
[[nodiscard]] tl::expected<FileDescriptor, int> open_beneath(int directory, const char* name, int flags,
                                                             bool cached_only);

// Opens as openat does, then refuses (EXDEV) a file whose real path does not lie beneath the
// directory's.
[[nodiscard]] tl::expected<FileDescriptor, int> open_checking_real_path(int directory, const char* name, int flags);

}  // namespace ostrel::http
