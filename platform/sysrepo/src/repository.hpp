// The repository on disk: the installed YANG modules and the running datastore, shared by every
// process that connects to it. Writers replace files atomically under an exclusive lock of "lock";
// readers need no lock.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "libyang_handles.hpp"

namespace ostrel::platform::sysrepo {

// Identity of a file's current content: a replaced file has a new inode.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t modified_ns = 0;
  off_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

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
  [[nodiscard]] tl::expected<RepositoryLock, int> lock() const;

  [[nodiscard]] FileStamp modules_stamp() const;
  [[nodiscard]] FileStamp running_stamp() const;

  // The installed modules, in installation order.
  [[nodiscard]] tl::expected<std::vector<std::string>, int> installed_modules() const;
  // A context with every installed module implemented.
  [[nodiscard]] tl::expected<Context, int> load_context() const;

  // The running datastore (null when empty), parsed and validated as configuration data.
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
