#include "support/unprivileged.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ostrel::test {
namespace {

struct Ids {
  uid_t uid;
  gid_t gid;
};

Ids nobody() {
  if (const passwd* entry = ::getpwnam("nobody")) return {entry->pw_uid, entry->pw_gid};
  return {65534, 65534};
}

void check(int result, const char* call) {
  if (result != 0) throw std::system_error(errno, std::generic_category(), call);
}

void hand_over(const std::filesystem::path& path, Ids ids) {
  check(::lchown(path.c_str(), ids.uid, ids.gid), "lchown");
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    check(::lchown(entry.path().c_str(), ids.uid, ids.gid), "lchown");
  }
}

}  // namespace

Unprivileged::Unprivileged(const std::vector<std::filesystem::path>& handed_over) {
  if (::geteuid() != 0) return;
  const Ids ids = nobody();
  for (const auto& path : handed_over) hand_over(path, ids);

  groups_.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
  const int count = ::getgroups(static_cast<int>(groups_.size()), groups_.data());
  check(count < 0 ? -1 : 0, "getgroups");
  groups_.resize(static_cast<std::size_t>(count));
  // The groups and the group go first: without root they could not be changed.
  check(::setgroups(0, nullptr), "setgroups");
  check(::setegid(ids.gid), "setegid");
  check(::seteuid(ids.uid), "seteuid");
  dropped_ = true;
}

Unprivileged::~Unprivileged() {
  if (!dropped_) return;
  // Nothing else a test does is right without root back: a failure ends the run.
  if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(groups_.size(), groups_.data()) != 0) {
    std::fprintf(stderr, "cannot get root back: %s\n", std::strerror(errno));
    std::abort();
  }
}

}  // namespace ostrel::test
