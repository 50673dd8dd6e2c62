// Whole-file reads and whole-file replacement for the daemon's small files (TLS files, users file, token key,
// /etc/lldpd.conf).
// Errors are the operating system's text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "file_descriptor.hpp"

namespace ostrel::files::file_io {

[[nodiscard]] tl::expected<std::string, std::string> read_whole_file(const std::string& path);

// read_whole_file for a file the daemon keeps: only a regular file (a directory fails as reading it
// would, anything else as "not a regular file") of at most `max_size` bytes ("larger than N bytes"),
// so that a device or a huge file in its place cannot fill the memory.
[[nodiscard]] tl::expected<std::string, std::string> read_regular_file(const std::string& path, std::size_t max_size);

// A regular file's bytes with the descriptor they were read from, left open.
struct OpenedFile {
  FileDescriptor file;
  std::string content;
};

// read_regular_file, keeping the descriptor: the same checks and errors.
[[nodiscard]] tl::expected<OpenedFile, std::string> open_and_read_regular_file(const std::string& path,
                                                                              std::size_t max_size);

// read_regular_file's error for a file over the bound, for a writer that refuses to write one.
[[nodiscard]] std::string larger_than(std::size_t max_size);

// Replaces the file at `path` (a symlink is followed) so that readers see the old or the new content,
// never a part: a temporary file in the same directory is written, flushed and renamed over it, then
// the directory is flushed. The old file's mode and owner are kept; a new file gets 0666 under the
// umask. A file the process may not open for writing is refused and left alone.
[[nodiscard]] tl::expected<void, std::string> replace_file(const std::string& path, std::string_view content);

// Removes the temporary files that replacements of `path` left behind when the process died before
// renaming one into place (".<name>.<12 hex digits>" beside the file the path resolves to). For
// start-up, before anything writes the file. The error names the first file that could not go.
[[nodiscard]] tl::expected<void, std::string> remove_leftover_temporaries(const std::string& path);

// Creates the file with `content` and `mode` unless something exists at `path`; false when it did.
// The file appears whole or not at all.
[[nodiscard]] tl::expected<bool, std::string> create_file_once(const std::string& path, std::string_view content,
                                                               mode_t mode);

}  // namespace ostrel::files::file_io
