#include "configuring/native/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_descriptor.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::configuring::native::child_process {
namespace {

Output run_shell(const std::string& script) {
  auto output = run("sh", {"-c", script});
  EXPECT_TRUE(output.has_value()) << (output ? "" : std::to_string(output.error()));
  return output.value_or(Output{});
}

TEST(ChildProcess, ReportsTheExitStatus) {
  struct Case {
    std::string script;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"false", 1}}) {
    EXPECT_EQ(run_shell(c.script).exit_status, std::optional<int>(c.status)) << c.script;
  }
}

TEST(ChildProcess, AProgramEndedByASignalHasNoExitStatus) {
  const Output output = run_shell("echo before; kill -TERM $$; echo after");
  EXPECT_EQ(output.exit_status, std::nullopt);
  EXPECT_EQ(output.standard_output, "before\n");
}

TEST(ChildProcess, KeepsTheTwoOutputsApart) {
  const Output output = run_shell("echo out; echo err >&2; exit 4");
  EXPECT_EQ(output.exit_status, std::optional<int>(4));
  EXPECT_EQ(output.standard_output, "out\n");
  EXPECT_EQ(output.standard_error, "err\n");
}

// Far more than a pipe holds on each, the error output first: a reader of one pipe at a time would
// leave the child blocked on the other.
TEST(ChildProcess, CollectsBothOutputsLargerThanAPipe) {
  constexpr std::size_t size = 1 << 20;
  const Output output = run_shell(
      "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o; "
      "head -c 1048576 /dev/zero | tr '\\0' E >&2");
  EXPECT_EQ(output.exit_status, std::optional<int>(0));
  EXPECT_EQ(output.standard_output, std::string(size, 'o'));
  EXPECT_EQ(output.standard_error, std::string(size, 'e') + std::string(size, 'E'));
}

TEST(ChildProcess, PassesArgumentsAsTheyAreWithoutAShell) {
  auto output = run("printf", {"%s|", "a b", "$HOME", "*", "", "; echo no"});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->standard_output, "a b|$HOME|*||; echo no|");
}

TEST(ChildProcess, StandardInputIsEmpty) {
  auto output = run("wc", {"-c"});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->exit_status, std::optional<int>(0));
  EXPECT_EQ(output->standard_output, "0\n");
}

TEST(ChildProcess, AProgramThatCannotStartIsTheErrorOfTheStart) {
  const test::ScratchDir scratch;
  const auto not_executable = scratch.write("not-executable", "#!/bin/sh\n");
  std::filesystem::permissions(not_executable, std::filesystem::perms(0644));
  struct Case {
    std::string program;
    int error;
  };
  for (const Case& c : std::vector<Case>{{"ostrel-no-such-program", ENOENT},
                                         {"/nonexistent/ostrel-no-such-program", ENOENT},
                                         {"", ENOENT},
                                         {not_executable.string(), EACCES}}) {
    auto output = run(c.program, {});
    ASSERT_FALSE(output) << c.program;
    EXPECT_EQ(output.error(), c.error) << c.program;
  }
}

// As in the daemon, every descriptor this process holds is close-on-exec (including those it was
// started with); the child holds its three standard ones and the directory ls reads, nothing more.
TEST(ChildProcess, NoDescriptorOfTheParentReachesTheChild) {
  for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
    if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  const FileDescriptor held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  auto output = run("ls", {"/proc/self/fd"});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->standard_output, "0\n1\n2\n3\n");
}

// The standard descriptors of the daemon may be closed; the pipes are still placed right.
TEST(ChildProcess, WorksWithTheParentsStandardDescriptorsClosed) {
  const FileDescriptor saved_input(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  const FileDescriptor saved_output(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(saved_input.valid() && saved_output.valid());
  ::close(STDIN_FILENO);
  ::close(STDOUT_FILENO);
  auto output = run("sh", {"-c", "echo out; echo err >&2; wc -c"});
  ::dup2(saved_input.get(), STDIN_FILENO);
  ::dup2(saved_output.get(), STDOUT_FILENO);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->standard_output, "out\n0\n");
  EXPECT_EQ(output->standard_error, "err\n");
}

std::uint64_t signal_mask(const std::string& status, const std::string& name) {
  const std::size_t at = status.find(name + ":\t");
  EXPECT_NE(at, std::string::npos) << name;
  return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
}

// The daemon ignores SIGPIPE and may block signals; its children start with neither.
TEST(ChildProcess, TheChildStartsWithDefaultSignals) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigset_t before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  auto output = run("cat", {"/proc/self/status"});
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(output);
  EXPECT_EQ(signal_mask(output->standard_output, "SigBlk"), 0u);
  EXPECT_EQ(signal_mask(output->standard_output, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u);
}

}  // namespace
}  // namespace ostrel::configuring::native::child_process
