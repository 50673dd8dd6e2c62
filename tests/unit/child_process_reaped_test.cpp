// The runner never acts on a child it has reaped: its pid may already be another's. The seam: this
// test binary's own read, waitpid and kill, which the runner calls; while armed (on this thread) the
// first read after a child was reaped fails, and a kill or wait naming that child is recorded, not done.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "child_process.hpp"

namespace {

struct Seam {
  bool armed = false;
  pid_t reaped = 0;
  bool fail_next_read = false;
  bool killed_after_reaping = false;
  bool waited_after_reaping = false;
};
thread_local Seam seam;

template <typename Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  static const auto real_read = next_definition<ssize_t (*)(int, void*, size_t)>("read");
  if (seam.armed && seam.fail_next_read) {
    seam.fail_next_read = false;
    errno = EIO;
    return -1;
  }
  return real_read(fd, buffer, size);
}

pid_t waitpid(pid_t pid, int* status, int options) {
  static const auto real_waitpid = next_definition<pid_t (*)(pid_t, int*, int)>("waitpid");
  if (seam.armed && seam.reaped != 0 && pid == seam.reaped) {
    seam.waited_after_reaping = true;
    errno = ECHILD;
    return -1;
  }
  const pid_t reaped = real_waitpid(pid, status, options);
  if (seam.armed && reaped > 0) {
    seam.reaped = reaped;
    seam.fail_next_read = true;
  }
  return reaped;
}

int kill(pid_t pid, int signal) {
  static const auto real_kill = next_definition<int (*)(pid_t, int)>("kill");
  if (seam.armed && seam.reaped != 0 && (pid == seam.reaped || pid == -seam.reaped)) {
    seam.killed_after_reaping = true;
    return 0;
  }
  return real_kill(pid, signal);
}

}  // extern "C"

namespace ostrel::child_process {
namespace {

class Armed {
 public:
  Armed() { seam = Seam{.armed = true}; }
  ~Armed() { seam = Seam{}; }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// The program it left behind keeps the outputs open, so the runner drains them after the exit.
TEST(ChildProcessReaped, AnOutputThatFailsAfterTheExitLeavesTheReapedChildAlone) {
  const Armed armed;
  const auto run_of = run("sh", {"-c", "sleep 2 & exit 0"});
  ASSERT_NE(seam.reaped, 0) << "the child was never reaped";
  ASSERT_FALSE(run_of.has_value());
  EXPECT_EQ(run_of.error(), EIO);
  EXPECT_FALSE(seam.killed_after_reaping) << "the reaped child's pid was killed: another process may have it now";
  EXPECT_FALSE(seam.waited_after_reaping) << "the reaped child was waited for again";
}

}  // namespace
}  // namespace ostrel::child_process
