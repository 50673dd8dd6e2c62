// Permission-denied behaviour under root (as CI runs): while an Unprivileged lives, a process that runs
// as root acts as the unprivileged user "nobody", with no supplementary groups, and gets root back at
// its end. Only the effective ids change, for every thread (the C library changes them all at once), so
// the test goes on in the same process. The given paths, and everything beneath them, are handed to
// that user first, so that it reaches its own fixture files as their owner would. As any other user
// it does nothing.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace ostrel::test {

class Unprivileged {
 public:
  explicit Unprivileged(const std::vector<std::filesystem::path>& handed_over = {});
  ~Unprivileged();
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

 private:
  bool dropped_ = false;
  std::vector<gid_t> groups_;
};

}  // namespace ostrel::test
