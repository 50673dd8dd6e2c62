#include "configuring/native/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

#include "file_descriptor.hpp"

extern char** environ;

namespace ostrel::configuring::native::child_process {
namespace {

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

// A pipe end numbered 0-2 (the daemon started with a standard descriptor closed) would be overwritten
// while the child's 0-2 are put in place; it is moved above them first.
tl::expected<FileDescriptor, int> above_standard_descriptors(FileDescriptor fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  FileDescriptor moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved.valid()) return tl::unexpected(errno);
  return moved;
}

tl::expected<Pipe, int> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return tl::unexpected(errno);
  FileDescriptor read_end(ends[0]);
  FileDescriptor write_end(ends[1]);
  auto lifted_read = above_standard_descriptors(std::move(read_end));
  if (!lifted_read) return tl::unexpected(lifted_read.error());
  auto lifted_write = above_standard_descriptors(std::move(write_end));
  if (!lifted_write) return tl::unexpected(lifted_write.error());
  return Pipe{std::move(*lifted_read), std::move(*lifted_write)};
}

class FileActions {
 public:
  FileActions() : error_(::posix_spawn_file_actions_init(&actions_)) {}
  ~FileActions() {
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  // Standard input from /dev/null, output and error into the pipes; everything else the daemon holds
  // is close-on-exec and goes at the exec.
  [[nodiscard]] int prepare(int output_fd, int error_fd) {
    if (error_ != 0) return error_;
    if (int e = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0); e != 0) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO); e != 0) return e;
    return ::posix_spawn_file_actions_adddup2(&actions_, error_fd, STDERR_FILENO);
  }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_;
};

class Attributes {
 public:
  Attributes() : error_(::posix_spawnattr_init(&attributes_)) {}
  ~Attributes() {
    if (error_ == 0) ::posix_spawnattr_destroy(&attributes_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  // The daemon ignores SIGPIPE and its threads may block signals; a program it starts gets the
  // default disposition of every signal and an empty mask, as from a shell.
  [[nodiscard]] int prepare() {
    if (error_ != 0) return error_;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &none); e != 0) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &all); e != 0) return e;
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_;
};

// Reads both pipes as data comes until each reaches its end.
tl::expected<Output, int> read_both(const FileDescriptor& output_fd, const FileDescriptor& error_fd) {
  Output collected;
  std::array<pollfd, 2> watched{{{output_fd.get(), POLLIN, 0}, {error_fd.get(), POLLIN, 0}}};
  std::array<std::string*, 2> into{&collected.standard_output, &collected.standard_error};
  std::array<char, 16384> buffer;  // modest: handler threads on the device have small stacks
  while (watched[0].fd >= 0 || watched[1].fd >= 0) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const ssize_t got = ::read(watched[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        into[i]->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0) {
        watched[i].fd = -1;  // poll skips a negative descriptor
      } else if (errno != EINTR && errno != EAGAIN) {
        return tl::unexpected(errno);
      }
    }
  }
  return collected;
}

tl::expected<int, int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(errno);
  }
  return status;
}

}  // namespace

tl::expected<Output, int> run(const std::string& program, const std::vector<std::string>& arguments) {
  auto output_pipe = make_pipe();
  if (!output_pipe) return tl::unexpected(output_pipe.error());
  auto error_pipe = make_pipe();
  if (!error_pipe) return tl::unexpected(error_pipe.error());

  FileActions actions;
  if (int e = actions.prepare(output_pipe->write_end.get(), error_pipe->write_end.get()); e != 0) {
    return tl::unexpected(e);
  }
  Attributes attributes;
  if (int e = attributes.prepare(); e != 0) return tl::unexpected(e);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (int e = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ); e != 0) {
    return tl::unexpected(e);
  }
  // The child holds its own copies; ours would keep the pipes from ever reaching their end.
  output_pipe->write_end = FileDescriptor(-1);
  error_pipe->write_end = FileDescriptor(-1);

  auto collected = read_both(output_pipe->read_end, error_pipe->read_end);
  // On a read failure the child sees its pipes closed rather than blocking on a full one.
  output_pipe->read_end = FileDescriptor(-1);
  error_pipe->read_end = FileDescriptor(-1);
  const auto status = wait_for(pid);
  if (!collected) return tl::unexpected(collected.error());
  if (!status) return tl::unexpected(status.error());
  if (WIFEXITED(*status)) collected->exit_status = WEXITSTATUS(*status);
  return collected;
}

}  // namespace ostrel::configuring::native::child_process
