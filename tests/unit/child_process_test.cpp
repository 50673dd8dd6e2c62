#include "child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "file_descriptor.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::child_process {
namespace {

using namespace std::chrono_literals;

// Every byte of the standard output, for the tests that look at it.
constexpr Collect kKeepOutput{.kept_output = 4 << 20};

Output run_shell(const std::string& script, const Collect& collect = kKeepOutput) {
  auto output = run("sh", {"-c", script}, collect);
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
// leave the child blocked on the other. The error output is kept up to its limit and read to its end.
TEST(ChildProcess, CollectsBothOutputsLargerThanAPipe) {
  constexpr std::size_t size = 1 << 20;
  const Output output = run_shell(
      "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o; "
      "head -c 1048576 /dev/zero | tr '\\0' E >&2");
  EXPECT_EQ(output.exit_status, std::optional<int>(0));
  EXPECT_EQ(output.standard_output, std::string(size, 'o'));
  EXPECT_EQ(output.standard_error, std::string(kept_error_output, 'e'));
}

TEST(ChildProcess, KeepsAMegabyteOfErrorOutputAt64KiB) {
  const Output output = run_shell("head -c 1000000 /dev/zero | tr '\\0' e >&2; echo done");
  EXPECT_EQ(output.exit_status, std::optional<int>(0));
  EXPECT_EQ(kept_error_output, 65536u);
  EXPECT_EQ(output.standard_error, std::string(kept_error_output, 'e'));
  EXPECT_EQ(output.standard_output, "done\n");
}

TEST(ChildProcess, KeepsOnlyAsMuchStandardOutputAsAsked) {
  const std::string script = "head -c 1000000 /dev/zero | tr '\\0' o; exit 5";
  struct Case {
    std::size_t kept;
    std::string output;
  };
  for (const Case& c : std::vector<Case>{{0, ""}, {3, "ooo"}}) {
    const Output output = run_shell(script, {.kept_output = c.kept});
    EXPECT_EQ(output.exit_status, std::optional<int>(5)) << c.kept;
    EXPECT_EQ(output.standard_output, c.output) << c.kept;
  }
}

// The background program holds both outputs open long after the child ended; the run ends with the child.
TEST(ChildProcess, AChildLeavingABackgroundProgramReturnsAtItsExit) {
  const Output output = run_shell("sleep 60 & echo $!; echo err >&2; exit 7");
  EXPECT_EQ(output.exit_status, std::optional<int>(7));
  EXPECT_EQ(output.standard_error, "err\n");
  ASSERT_FALSE(output.standard_output.empty());
  const pid_t background = std::stoi(output.standard_output);
  EXPECT_FALSE(test::has_ended(background)) << "the run waited for the background program";
  ::kill(background, SIGKILL);
}

TEST(ChildProcess, AProgramPastItsBoundIsKilledWithItsGroup) {
  const test::ScratchDir scratch;
  const auto pid_file = scratch.path() / "background.pid";
  auto output = run("sh", {"-c", "sleep 600 & echo $! >" + pid_file.string() + "; echo started >&2; sleep 600"},
                    {.bound = 300ms});
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), ETIMEDOUT);
  std::ifstream pid_text(pid_file);
  pid_t background = 0;
  ASSERT_TRUE(pid_text >> background);
  EXPECT_TRUE(test::ends_within(background, 30s));
}

// Descriptors made without close-on-exec (as liblldpctl makes its socket, or as the daemon may be
// started with) stay with the daemon too.
TEST(ChildProcess, ADescriptorWithoutCloseOnExecDoesNotReachTheChild) {
  const FileDescriptor file(::open("/dev/null", O_RDONLY));
  const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_TRUE(file.valid() && socket.valid());
  auto output = run("ls", {"/proc/self/fd"}, kKeepOutput);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->standard_output, "0\n1\n2\n3\n");

  const test::ScratchDir scratch;
  const auto listing = scratch.path() / "fds";
  auto attached = run_attached("sh", {"-c", "ls /proc/self/fd >" + listing.string()}, {});
  ASSERT_TRUE(attached);
  EXPECT_EQ(*attached, std::optional<int>(0));
  std::ifstream listed(listing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(listed), {}), "0\n1\n2\n3\n");
}

// A guard that sets an environment variable for one test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedVariable() { ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

TEST(ChildProcess, TheWithheldVariablesDoNotReachTheChild) {
  const ScopedVariable key("OSTREL_CHILD_SECRET", "the-secret");
  const ScopedVariable second("OSTREL_CHILD_SECOND", "the-second");
  const ScopedVariable similar("OSTREL_CHILD_SECRET_NOT", "kept");
  const ScopedVariable other("OSTREL_CHILD_TEST", "kept");
  constexpr std::array<std::string_view, 2> withheld{"OSTREL_CHILD_SECRET", "OSTREL_CHILD_SECOND"};
  auto output = run("env", {}, {.kept_output = kKeepOutput.kept_output, .withheld = withheld});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->standard_output.find("the-secret"), std::string::npos);
  EXPECT_EQ(output->standard_output.find("the-second"), std::string::npos);
  EXPECT_NE(output->standard_output.find("\nOSTREL_CHILD_SECRET_NOT=kept\n"), std::string::npos);
  EXPECT_NE(output->standard_output.find("\nOSTREL_CHILD_TEST=kept\n"), std::string::npos);

  const test::ScratchDir scratch;
  const auto dump = scratch.path() / "environment";
  ASSERT_TRUE(run_attached("sh", {"-c", "env >" + dump.string()}, withheld));
  std::ifstream dumped(dump);
  const std::string attached_environment(std::istreambuf_iterator<char>(dumped), {});
  EXPECT_EQ(attached_environment.find("the-secret"), std::string::npos);
  EXPECT_EQ(attached_environment.find("the-second"), std::string::npos);
  EXPECT_NE(attached_environment.find("OSTREL_CHILD_TEST=kept\n"), std::string::npos);

  // Nothing withheld: the whole environment.
  auto everything = run("env", {}, kKeepOutput);
  ASSERT_TRUE(everything);
  EXPECT_NE(everything->standard_output.find("\nOSTREL_CHILD_SECRET=the-secret\n"), std::string::npos);
}

// Standard output and error of an attached program are the daemon's own.
TEST(ChildProcess, AnAttachedProgramWritesToTheDaemonsOwnOutput) {
  const test::ScratchDir scratch;
  const auto captured = scratch.path() / "captured";
  const FileDescriptor capture(::open(captured.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(capture.valid());
  std::fflush(stdout);
  std::fflush(stderr);
  const FileDescriptor saved_output(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  const FileDescriptor saved_error(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  ::dup2(capture.get(), STDOUT_FILENO);
  ::dup2(capture.get(), STDERR_FILENO);
  auto attached = run_attached("sh", {"-c", "echo out; echo err >&2; exit 3"}, {});
  ::dup2(saved_output.get(), STDOUT_FILENO);
  ::dup2(saved_error.get(), STDERR_FILENO);
  ASSERT_TRUE(attached);
  EXPECT_EQ(*attached, std::optional<int>(3));
  std::ifstream text(captured);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "out\nerr\n");
}

TEST(ChildProcess, AnAttachedProgramEndedByASignalOrNotFound) {
  auto signalled = run_attached("sh", {"-c", "kill -TERM $$"}, {});
  ASSERT_TRUE(signalled);
  EXPECT_EQ(*signalled, std::nullopt);
  auto missing = run_attached("ostrel-no-such-program", {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(ChildProcess, PassesArgumentsAsTheyAreWithoutAShell) {
  auto output = run("printf", {"%s|", "a b", "$HOME", "*", "", "; echo no"}, kKeepOutput);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->standard_output, "a b|$HOME|*||; echo no|");
}

TEST(ChildProcess, StandardInputIsEmpty) {
  auto output = run("wc", {"-c"}, kKeepOutput);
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
  auto output = run("ls", {"/proc/self/fd"}, kKeepOutput);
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
  auto output = run("sh", {"-c", "echo out; echo err >&2; wc -c"}, kKeepOutput);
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
  auto output = run("cat", {"/proc/self/status"}, kKeepOutput);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(output);
  EXPECT_EQ(signal_mask(output->standard_output, "SigBlk"), 0u);
  EXPECT_EQ(signal_mask(output->standard_output, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u);
}

}  // namespace
}  // namespace ostrel::child_process
