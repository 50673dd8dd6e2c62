#include "support/coarse_time_dir.hpp"

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "support/process.hpp"

namespace ostrel::test {
namespace {

// Room for a daemon's directory with a copy of its (sanitized) binary; the image is sparse.
constexpr auto kImageBytes = std::uintmax_t{1} << 30;

void must(const RunResult& result, const std::string& what) {
  if (result.status != 0) throw std::runtime_error(what + " failed: " + result.out + result.err);
}

}  // namespace

CoarseTimeDir::CoarseTimeDir() : mounted_(scratch_ / "mounted") {
  const auto image = scratch_ / "ext4.img";
  std::filesystem::create_directory(mounted_);
  std::filesystem::resize_file(scratch_.write("ext4.img", ""), kImageBytes);
  must(run("/sbin/mkfs.ext4", {.args = {"-q", "-F", "-I", "128", "-E", "nodiscard", image.string()}}),
       "mkfs.ext4 -I 128");
  must(run("/bin/mount", {.args = {"-o", "loop", image.string(), mounted_.string()}}), "mount -o loop");
  // A temporary directory for every user, as /tmp: tests act as an unprivileged user in it too, and a
  // daemon running as one watches the directories on its files' paths, which takes reading them.
  namespace fs = std::filesystem;
  fs::permissions(scratch_.path(), fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::permissions(mounted_, fs::perms::all | fs::perms::sticky_bit);
}

CoarseTimeDir::~CoarseTimeDir() { run("/bin/umount", {.args = {mounted_.string()}}); }

long long change_time_ns(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category(), "stat");
  return static_cast<long long>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
}

}  // namespace ostrel::test
