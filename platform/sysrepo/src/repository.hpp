// The repository on disk: the installed YANG modules and the running datastore, shared by every
// process that connects to it. Writers replace files atomically under an exclusive lock of "lock";
// readers need no lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "libyang_handles.hpp"

namespace ostrel::platform::sysrepo {

// A stored file as this process read it. Its descriptor stays open so that its inode cannot be given
// to another file: since writers always replace files, another inode at the path tells a change for
// certain, however coarse the file system's timestamps and whatever the sizes.
class StoredFile {
 public:
  // The file the path names now; a missing file reads as empty.
  [[nodiscard]] static tl::expected<StoredFile, int> open(std::filesystem::path path);
  StoredFile(StoredFile&& other) noexcept;
  StoredFile& operator=(StoredFile&& other) noexcept;
  StoredFile(const StoredFile&) = delete;
  ~StoredFile();

  // Whether the path still names this file (or is still missing).
  [[nodiscard]] bool is_current() const;
  [[nodiscard]] tl::expected<std::string, int> read() const;

 private:
  explicit StoredFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// How long a writer waits for the repository's lock unless told otherwise: sysrepo's default timeout
// of an apply.
inline constexpr std::chrono::milliseconds default_lock_timeout{5000};

// An exclusive lock of the repository, held while it lives.
class RepositoryLock {
 public:
  explicit RepositoryLock(int fd) : fd_(fd) {}
  RepositoryLock(RepositoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RepositoryLock& operator=(RepositoryLock&&) = delete;
  ~RepositoryLock();

 private:
  int fd_;
};

class Repository {
 public:
  // $SYSREPO_REPOSITORY_PATH when set and not empty, else the build's default.
  static std::filesystem::path default_root();

  explicit Repository(std::filesystem::path root) : root_(std::move(root)) {}
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::filesystem::path yang_dir() const { return root_ / "yang"; }

  // Creates the repository's directories when missing (as sysrepo does on its first connection).
  [[nodiscard]] int ensure_exists() const;
  // Waits for the lock until the time-out (SR_ERR_TIME_OUT), so that a writer that never lets go
  // cannot stop another process for ever.
  [[nodiscard]] tl::expected<RepositoryLock, int> lock(std::chrono::milliseconds timeout = default_lock_timeout) const;

  [[nodiscard]] tl::expected<StoredFile, int> open_modules() const { return StoredFile::open(modules_file()); }
  [[nodiscard]] tl::expected<StoredFile, int> open_running() const { return StoredFile::open(running_file()); }

  // The installed modules, in installation order.
  [[nodiscard]] tl::expected<std::vector<std::string>, int> installed_modules() const;
  // A context with every module of the list implemented; without one, of the list as it is now.
  [[nodiscard]] tl::expected<Context, int> load_context(const StoredFile& modules) const;
  [[nodiscard]] tl::expected<Context, int> load_context() const;

  // The running datastore (null when empty), parsed and validated as configuration data; without a
  // file, as it is now.
  [[nodiscard]] tl::expected<Tree, int> load_running(const ly_ctx* context, const StoredFile& running) const;
  [[nodiscard]] tl::expected<Tree, int> load_running(const ly_ctx* context) const;
  // Replaces the running datastore; call with the lock held.
  [[nodiscard]] int store_running(const lyd_node* tree) const;

  // Copies the module files and every module they import (found in search_dirs) into the
  // repository and marks the named modules installed; call with the lock held.
  [[nodiscard]] int install(const std::vector<std::filesystem::path>& module_files,
                            const std::vector<std::filesystem::path>& search_dirs) const;

 private:
  [[nodiscard]] std::filesystem::path modules_file() const { return root_ / "modules"; }
  [[nodiscard]] std::filesystem::path running_file() const { return root_ / "data" / "running.json"; }
  std::filesystem::path root_;
};

// Writes a file by a temporary in the same directory, fsync and rename, then syncs the directory.
[[nodiscard]] int replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace ostrel::platform::sysrepo
