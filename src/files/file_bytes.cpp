#include "files/file_bytes.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "files/file_io.hpp"

namespace ostrel::files {
namespace {

// Read back in pieces, so that a large file costs no buffer of its size; the users file and the key
// take one.
constexpr std::size_t kPieceBytes = 16 * 1024;

}  // namespace

tl::expected<std::shared_ptr<const FileBytes>, std::string> FileBytes::read(const std::string& path,
                                                                           std::size_t max_size) {
  return file_io::open_and_read_regular_file(path, max_size).map([](file_io::OpenedFile opened) {
    return std::make_shared<const FileBytes>(std::move(opened.file), std::move(opened.content));
  });
}

FileBytes::~FileBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

bool FileBytes::unchanged() const {
  std::array<char, kPieceBytes> piece;
  std::size_t used = 0;
  std::size_t at = 0;
  bool same = true;
  for (;;) {
    // One byte past the end tells a file that grew.
    const std::size_t wanted = std::min(piece.size(), bytes_.size() + 1 - at);
    const ssize_t count = ::pread(file_.get(), piece.data(), wanted, static_cast<off_t>(at));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      same = false;
      break;
    }
    const auto got = static_cast<std::size_t>(count);
    used = std::max(used, got);
    same = at + got <= bytes_.size() && std::memcmp(piece.data(), bytes_.data() + at, got) == 0;
    at += got;
    if (!same || got < wanted) break;
  }
  OPENSSL_cleanse(piece.data(), used);
  return same && at == bytes_.size();
}

}  // namespace ostrel::files
