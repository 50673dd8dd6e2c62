/*
 * Keeps YANG modules and the running datastore as plain files and turns them into libyang contexts
 * and data trees. Reads go through StoredFile, which pins the inode it opened so that a caller can
 * later ask whether the path still names it. Writes go through replace_file, which renames a
 * finished temporary over the old file, so a reader sees either the old content or the new.
 * Writers hold the RepositoryLock around a whole read-change-write sequence. A data tree refers to
 * the schema of the context it was parsed with, so that context must outlive it.
 */
#include "repository.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "sysrepo.h"

namespace ostrel::platform::sysrepo {
namespace {

// A missing file gives an empty string, not an error; a caller that must tell the two apart has to
// test for existence itself.
tl::expected<std::string, int> read_text(const std::filesystem::path& path) {
  return StoredFile::open(path).and_then([](const StoredFile& file) { return file.read(); });
}

// Blank lines are dropped and a final newline adds no entry: "a\n\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    // write may take only part of the content, so the loop goes on with the remainder. An
    // interrupted call is repeated; a result of zero counts as failure, which keeps the loop from
    // spinning.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

Context new_context(const std::vector<std::filesystem::path>& search_dirs) {
  ly_ctx* context = nullptr;
  if (ly_ctx_new(nullptr, LY_CTX_NO_YANGLIBRARY | LY_CTX_DISABLE_SEARCHDIR_CWD, &context) != LY_SUCCESS) return nullptr;
  // Owned before the search directories are added, so that a failure there destroys the context.
  Context owned(context);
  for (const auto& dir : search_dirs) {
    if (ly_ctx_set_searchdir(context, dir.c_str()) != LY_SUCCESS) return nullptr;
  }
  return owned;
}

// Serves a module from the repository's own copy (the user data is its directory).
LY_ERR module_from_repository(const char* name, const char* /*revision*/, const char* submodule,
                              const char* /*submodule_revision*/, void* directory, LYS_INFORMAT* format,
                              const char** data, ly_module_imp_data_free_clb* free_data) {
  if (submodule != nullptr) return LY_ENOTFOUND;
  const std::filesystem::path file = *static_cast<const std::filesystem::path*>(directory) / (std::string(name) + ".yang");
  std::error_code error;
  // Tested first because read_text gives empty text for a missing file. LY_ENOTFOUND instead lets
  // libyang go on to its search directories, if it has any.
  if (!std::filesystem::exists(file, error)) return LY_ENOTFOUND;
  const auto text = read_text(file);
  if (!text) return LY_ESYS;
  // libyang reads the text after this function has returned, so it gets a malloc'd copy and the
  // matching release function.
  char* copy = strdup(text->c_str());
  if (copy == nullptr) return LY_EMEM;
  *format = LYS_IN_YANG;
  *data = copy;
  *free_data = [](void* module_data, void* /*user_data*/) { std::free(module_data); };
  return LY_SUCCESS;
}

// Implements the named modules, found where the context looks for modules unless already loaded.
int load_modules(ly_ctx* context, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (ly_ctx_load_module(context, name.c_str(), nullptr, nullptr) == nullptr) return SR_ERR_LY;
  }
  return SR_ERR_OK;
}

}  // namespace

tl::expected<StoredFile, int> StoredFile::open(std::filesystem::path path) {
  StoredFile file(std::move(path));
  file.fd_ = ::open(file.path_.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is a valid result with fd_ at -1: it reads as empty and stays current until
  // something appears at the path.
  if (file.fd_ < 0) return errno == ENOENT ? tl::expected<StoredFile, int>(std::move(file)) : tl::unexpected(SR_ERR_SYS);
  struct stat info {};
  // Asks the descriptor, not the path: a writer may have replaced the file since the open, and the
  // identity kept must be that of the file read here.
  if (::fstat(file.fd_, &info) != 0) return tl::unexpected(SR_ERR_SYS);
  file.device_ = info.st_dev;
  file.inode_ = info.st_ino;
  return file;
}

StoredFile::StoredFile(StoredFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_) {}

StoredFile& StoredFile::operator=(StoredFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

StoredFile::~StoredFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool StoredFile::is_current() const {
  struct stat info {};
  // A file that was missing and still is counts as current. One that has vanished, or a path that
  // cannot be examined, does not, and the caller loads again.
  if (::stat(path_.c_str(), &info) != 0) return errno == ENOENT && fd_ < 0;
  return fd_ >= 0 && info.st_dev == device_ && info.st_ino == inode_;
}

tl::expected<std::string, int> StoredFile::read() const {
  std::string text;
  if (fd_ < 0) return text;
  char buffer[65536];
  for (;;) {
    // Reads at an explicit offset, so a second read starts from the beginning again. A file of
    // 100000 bytes gives 65536, then 34464 at offset 65536, then 0, which ends the loop.
    const ssize_t count = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return tl::unexpected(SR_ERR_SYS);
    if (count == 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

RepositoryLock::~RepositoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the flock
}

std::filesystem::path Repository::default_root() {
  const char* configured = std::getenv("SYSREPO_REPOSITORY_PATH");
  if (configured != nullptr && *configured != '\0') return configured;
  return OSTREL_SYSREPO_DEFAULT_REPOSITORY;
}

int Repository::ensure_exists() const {
  std::error_code error;
  std::filesystem::create_directories(yang_dir(), error);
  if (!error) std::filesystem::create_directories(root_ / "data", error);
  return error ? SR_ERR_SYS : SR_ERR_OK;
}

tl::expected<RepositoryLock, int> Repository::lock(std::chrono::milliseconds timeout) const {
  // The file is only something to lock and its content is not used. The root directory must exist
  // already, see ensure_exists.
  const int fd = ::open((root_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(SR_ERR_SYS);
  RepositoryLock held(fd);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds pause{1};
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return tl::unexpected(SR_ERR_SYS);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return tl::unexpected(SR_ERR_TIME_OUT);
    // Pauses grow 1, 2, 4, 8, 16, 32 and then stay at 50 ms. The last one is cut to the time left,
    // so the lock is tried once more at the deadline; a time-out of zero still tries once.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return held;
}

tl::expected<std::vector<std::string>, int> Repository::installed_modules() const {
  return read_text(modules_file()).map(lines_of);
}

tl::expected<Context, int> Repository::load_context(const StoredFile& modules) const {
  // Read from the file given, not from the path, so that the context matches the very file whose
  // is_current the caller will ask later.
  const auto text = modules.read();
  if (!text) return tl::unexpected(text.error());
  Context context = new_context({yang_dir()});
  if (!context) return tl::unexpected(SR_ERR_LY);
  if (const int code = load_modules(context.get(), lines_of(*text)); code != SR_ERR_OK) return tl::unexpected(code);
  return context;
}

tl::expected<Context, int> Repository::load_context() const {
  return open_modules().and_then([this](const StoredFile& modules) { return load_context(modules); });
}

tl::expected<Tree, int> Repository::load_running(const ly_ctx* context, const StoredFile& running) const {
  const auto text = running.read();
  if (!text) return tl::unexpected(text.error());
  // Blank text covers both a missing file and the empty one store_running writes for a null tree;
  // neither reaches the JSON parser.
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return Tree();
  lyd_node* tree = nullptr;
  if (lyd_parse_data_mem(context, text->c_str(), LYD_JSON, LYD_PARSE_STRICT, LYD_VALIDATE_NO_STATE, &tree) != LY_SUCCESS) {
    return tl::unexpected(SR_ERR_LY);
  }
  return Tree(tree);
}

tl::expected<Tree, int> Repository::load_running(const ly_ctx* context) const {
  return open_running().and_then([&](const StoredFile& running) { return load_running(context, running); });
}

int Repository::store_running(const lyd_node* tree) const {
  char* printed = nullptr;
  if (tree != nullptr && lyd_print_mem(&printed, tree, LYD_JSON, LYD_PRINT_WITHSIBLINGS) != LY_SUCCESS) {
    return SR_ERR_LY;
  }
  const MallocText text(printed);
  return replace_file(running_file(), text ? std::string_view(text.get()) : std::string_view());
}

int Repository::install(const std::vector<std::filesystem::path>& module_files,
                        const std::vector<std::filesystem::path>& search_dirs) const {
  auto names = installed_modules();
  if (!names) return names.error();

  // The given files are parsed first, so that they take the place of installed modules of the same
  // name. Every other module comes from the repository, and only what it lacks from the search
  // directories: libyang itself would take the newest revision it finds, maybe a public module's.
  std::filesystem::path repository_dir = yang_dir();
  const Context context = new_context({});
  if (!context) return SR_ERR_LY;
  // The context keeps this pointer, so repository_dir is declared before it and outlives it.
  ly_ctx_set_module_imp_clb(context.get(), module_from_repository, &repository_dir);
  for (const auto& dir : search_dirs) {
    if (ly_ctx_set_searchdir(context.get(), dir.c_str()) != LY_SUCCESS) return SR_ERR_LY;
  }
  for (const auto& file : module_files) {
    lys_module* module = nullptr;
    if (lys_parse_path(context.get(), file.c_str(), LYS_IN_YANG, &module) != LY_SUCCESS) return SR_ERR_LY;
    // libyang keeps a module that an earlier file imported and ignores this file: a module must be
    // given before the modules that import it.
    std::error_code error;
    if (module->filepath == nullptr || !std::filesystem::equivalent(module->filepath, file, error)) {
      return SR_ERR_INVAL_ARG;
    }
    // Modules already listed keep their place and new ones go to the end, which preserves the
    // installation order.
    if (std::find(names->begin(), names->end(), module->name) == names->end()) names->emplace_back(module->name);
  }
  // With the search directories gone, the installed modules not loaded yet can come only from the
  // repository, through the callback.
  if (ly_ctx_unset_searchdir(context.get(), nullptr) != LY_SUCCESS) return SR_ERR_LY;
  if (const int code = load_modules(context.get(), *names); code != SR_ERR_OK) return code;

  // The given modules and the imports that came from the search directories (those with a file)
  // get their file into the repository where it is missing or differs.
  bool changed = false;
  uint32_t index = 0;
  while (const lys_module* module = ly_ctx_get_module_iter(context.get(), &index)) {
    if (module->filepath == nullptr) continue;  // libyang's own modules and the repository's
    const std::filesystem::path target = yang_dir() / (std::string(module->name) + ".yang");
    const auto content = read_text(module->filepath);
    if (!content) return content.error();
    // An identical copy is left alone and does not set changed, so installing the same files twice
    // leaves the repository untouched.
    if (const auto installed = read_text(target); installed && *installed == *content) continue;
    if (const int code = replace_file(target, *content); code != SR_ERR_OK) return code;
    changed = true;
  }

  std::string list;
  for (const auto& name : *names) list += name + "\n";
  const auto installed_list = read_text(modules_file());
  if (!changed && installed_list && *installed_list == list) return SR_ERR_OK;
  // Written last and even when only a module file changed: a new list is how connections learn that
  // the modules changed.
  if (const int code = replace_file(modules_file(), list); code != SR_ERR_OK) return code;
  // Loads everything once more from the repository alone, which shows whether the stored modules
  // suffice without the search directories.
  return load_context() ? SR_ERR_OK : SR_ERR_LY;
}

int replace_file(const std::filesystem::path& path, std::string_view content) {
  // The process id keeps two processes from sharing a temporary, and the same directory keeps the
  // rename within one file system.
  const std::filesystem::path temporary = path.string() + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return SR_ERR_SYS;
  // The data must be on disk before the rename; otherwise a crash could leave the new name with
  // incomplete content.
  const bool written = write_all(fd, content) && ::fsync(fd) == 0;
  // close runs whatever happened before, rename only after everything else succeeded. On failure
  // the old file stays and the temporary is removed.
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return SR_ERR_SYS;
  }
  // Makes the rename itself durable. A failure here is not reported, as the new content is already
  // in place.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return SR_ERR_OK;
}

}  // namespace ostrel::platform::sysrepo
