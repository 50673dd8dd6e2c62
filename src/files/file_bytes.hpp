// A small regular file's bytes as read, with the descriptor they were read from kept open: reading
// that again tells whether the file still holds them. Nothing else may: a shared mapping kept open
// writes to a page it wrote before with no change of the file's times and no file event. The bytes (a
// key, password hashes) are wiped when they go, and so are the buffer they were read through and every
// piece read back to compare.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "file_descriptor.hpp"

namespace ostrel::files {

class FileBytes {
 public:
  // file_io::read_regular_file's checks and errors.
  [[nodiscard]] static tl::expected<std::shared_ptr<const FileBytes>, std::string> read(const std::string& path,
                                                                                        std::size_t max_size);

  FileBytes(FileDescriptor file, std::string bytes) : file_(std::move(file)), bytes_(std::move(bytes)) {}
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  [[nodiscard]] const std::string& bytes() const { return bytes_; }

  // Whether the file read holds these bytes now, no more and no fewer; false where it cannot be read.
  // The file read, not whatever its path leads to now.
  [[nodiscard]] bool unchanged() const;

 private:
  FileDescriptor file_;
  std::string bytes_;
};

}  // namespace ostrel::files
