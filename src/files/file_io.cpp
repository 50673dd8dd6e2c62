#include "files/file_io.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "file_descriptor.hpp"
#include "random_bytes.hpp"
#include "os_error.hpp"

namespace ostrel::files::file_io {
namespace {


// A temporary file beside the target: removed at the end unless it was renamed or linked into place.
class TemporaryFile {
 public:
  TemporaryFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TemporaryFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] FileDescriptor& fd() { return fd_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  FileDescriptor fd_;
  bool kept_ = false;
};

std::string directory_of(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

constexpr std::size_t kTemporarySuffixBytes = 6;

// The name of a temporary file for `target`: ".<name>." and the suffix.
std::string temporary_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + "."; }

bool is_temporary_suffix(std::string_view suffix) {
  return suffix.size() == 2 * kTemporarySuffixBytes &&
         suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A fresh file beside `target`, created with `mode` under the umask.
tl::expected<std::unique_ptr<TemporaryFile>, std::string> create_temporary(const std::string& target, mode_t mode) {
  const auto path = std::filesystem::path(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<unsigned char, kTemporarySuffixBytes> random{};
    if (auto filled = random_bytes(random); !filled) return tl::unexpected(filled.error());
    std::string suffix;
    for (const auto byte : random) suffix += fmt::format("{:02x}", byte);
    const std::string name = (path.parent_path() / (temporary_prefix(path) + suffix)).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_unique<TemporaryFile>(name, fd);
    if (errno != EEXIST) return tl::unexpected(os_error_text(errno));
  }
  return tl::unexpected(os_error_text(EEXIST));
}

tl::expected<void, std::string> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error_text(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Writes and flushes the content, then closes the file.
tl::expected<void, std::string> fill(TemporaryFile& file, std::string_view content) {
  if (auto written = write_all(file.fd().get(), content); !written) return written;
  if (::fsync(file.fd().get()) != 0) return tl::unexpected(os_error_text(errno));
  if (file.fd().close() != 0) return tl::unexpected(os_error_text(errno));
  return {};
}

tl::expected<void, std::string> sync_directory(const std::string& directory) {
  const FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() || ::fsync(dir.get()) != 0) return tl::unexpected(os_error_text(errno));
  return {};
}

// The file a path names, through any symlinks; the path itself when it names nothing yet.
std::string resolve(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// Appends what is left to read of `fd` to `content` through `buffer`; more than `max_size` bytes in all
// is an error.
tl::expected<std::string, std::string> append_to_end(int fd, std::span<char> buffer, std::string content,
                                                     std::size_t max_size) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error_text(errno));
    }
    content.append(buffer.data(), static_cast<std::size_t>(count));
    if (content.size() > max_size) return tl::unexpected(larger_than(max_size));
  }
}

// append_to_end through a buffer on the stack, wiped after: the files read hold keys and password
// hashes, which must not stay behind in the thread's stack.
tl::expected<std::string, std::string> read_to_end(int fd, std::string content, std::size_t max_size) {
  std::array<char, 8192> buffer{};
  auto read = append_to_end(fd, buffer, std::move(content), max_size);
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return read;
}

}  // namespace

std::string larger_than(std::size_t max_size) { return fmt::format("larger than {} bytes", max_size); }

tl::expected<std::string, std::string> read_whole_file(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return tl::unexpected(os_error_text(errno));
  return read_to_end(file.get(), {}, std::numeric_limits<std::size_t>::max());
}

tl::expected<std::string, std::string> read_regular_file(const std::string& path, std::size_t max_size) {
  return open_and_read_regular_file(path, max_size).map([](OpenedFile opened) { return std::move(opened.content); });
}

tl::expected<OpenedFile, std::string> open_and_read_regular_file(const std::string& path, std::size_t max_size) {
  // Non-blocking, so that a FIFO in the file's place cannot hold the thread before it is refused.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) return tl::unexpected(os_error_text(errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return tl::unexpected(os_error_text(errno));
  if (S_ISDIR(status.st_mode)) return tl::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(status.st_mode)) return tl::unexpected(std::string("not a regular file"));
  if (static_cast<std::uint64_t>(status.st_size) > max_size) return tl::unexpected(larger_than(max_size));
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  // The file may still grow past the bound after fstat.
  auto read = read_to_end(file.get(), std::move(content), max_size);
  if (!read) return tl::unexpected(std::move(read.error()));
  return OpenedFile{std::move(file), std::move(*read)};
}

tl::expected<void, std::string> replace_file(const std::string& path, std::string_view content) {
  const std::string target = resolve(path);

  struct stat old {};
  std::optional<struct stat> existing;
  if (::stat(target.c_str(), &old) == 0) {
    // Renaming would bypass the file's own permission: ask the system whether this process may write it.
    const FileDescriptor probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!probe.valid()) return tl::unexpected(os_error_text(errno));
    existing = old;
  } else if (errno != ENOENT) {
    return tl::unexpected(os_error_text(errno));
  }

  auto temporary = create_temporary(target, 0666);
  if (!temporary) return tl::unexpected(temporary.error());
  TemporaryFile& file = **temporary;
  if (existing) {
    struct stat fresh {};
    if (::fstat(file.fd().get(), &fresh) != 0) return tl::unexpected(os_error_text(errno));
    if ((fresh.st_uid != existing->st_uid || fresh.st_gid != existing->st_gid) &&
        ::fchown(file.fd().get(), existing->st_uid, existing->st_gid) != 0) {
      return tl::unexpected(os_error_text(errno));
    }
    if (::fchmod(file.fd().get(), existing->st_mode & 07777) != 0) return tl::unexpected(os_error_text(errno));
  }
  if (auto filled = fill(file, content); !filled) return filled;
  if (::rename(file.path().c_str(), target.c_str()) != 0) return tl::unexpected(os_error_text(errno));
  file.keep();
  return sync_directory(directory_of(target));
}

tl::expected<void, std::string> remove_leftover_temporaries(const std::string& path) {
  const std::filesystem::path target = resolve(path);
  const std::string prefix = temporary_prefix(target);
  std::error_code error;
  std::filesystem::directory_iterator entries(directory_of(target.string()), error);
  if (error) return tl::unexpected(os_error_text(error.value()));
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !is_temporary_suffix(std::string_view(name).substr(prefix.size()))) continue;
    if (::unlink(entry.path().c_str()) != 0 && errno != ENOENT) {
      return tl::unexpected(fmt::format("{}: {}", entry.path().string(), os_error_text(errno)));
    }
  }
  return {};
}

tl::expected<bool, std::string> create_file_once(const std::string& path, std::string_view content, mode_t mode) {
  auto temporary = create_temporary(path, mode);
  if (!temporary) return tl::unexpected(temporary.error());
  TemporaryFile& file = **temporary;
  if (::fchmod(file.fd().get(), mode) != 0) return tl::unexpected(os_error_text(errno));
  if (auto filled = fill(file, content); !filled) return tl::unexpected(filled.error());
  // link() fails rather than replace what another process put there meanwhile.
  if (::link(file.path().c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return tl::unexpected(os_error_text(errno));
  }
  if (auto synced = sync_directory(directory_of(path)); !synced) return tl::unexpected(synced.error());
  return true;
}

}  // namespace ostrel::files::file_io
