#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <utility>

#include "file_descriptor.hpp"

extern char** environ;

namespace ostrel::child_process {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How often a child's exit is looked for. While an output is open its end wakes the wait, and a
// program ends by closing its outputs: a long look only serves one that left them to another process.
// Once both are closed the exit is near: looked for often at first, then less.
constexpr microseconds kFirstLook{100};
constexpr microseconds kLastLook{50000};
// What is read after the child's exit from outputs that a program it left behind may still write to.
constexpr std::size_t kDrainedAfterExit = 1 << 20;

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

// The read end does not block: after the child's exit only what is there is read.
tl::expected<Pipe, int> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return tl::unexpected(errno);
  FileDescriptor read_end(ends[0]);
  FileDescriptor write_end(ends[1]);
  auto lifted_read = above_standard_descriptors(std::move(read_end));
  if (!lifted_read) return tl::unexpected(lifted_read.error());
  auto lifted_write = above_standard_descriptors(std::move(write_end));
  if (!lifted_write) return tl::unexpected(lifted_write.error());
  if (::fcntl(lifted_read->get(), F_SETFL, O_NONBLOCK) != 0) return tl::unexpected(errno);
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

  // Standard input from /dev/null, output and error into the pipes.
  [[nodiscard]] int collect_into(int output_fd, int error_fd) {
    if (error_ != 0) return error_;
    if (int e = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0); e != 0) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO); e != 0) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, error_fd, STDERR_FILENO); e != 0) return e;
    return close_the_rest();
  }

  // The daemon's own standard descriptors stay.
  [[nodiscard]] int attach() {
    if (error_ != 0) return error_;
    return close_the_rest();
  }

  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  // Close-on-exec is not enough: libraries (liblldpctl's control socket) and whoever started the
  // daemon leave descriptors without it.
  int close_the_rest() { return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); }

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
  // default disposition of every signal and an empty mask, as from a shell. A program that may be
  // killed gets a process group of its own, so that what it started goes with it.
  [[nodiscard]] int prepare(bool own_group) {
    if (error_ != 0) return error_;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &none); e != 0) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &all); e != 0) return e;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
      if (int e = ::posix_spawnattr_setpgroup(&attributes_, 0); e != 0) return e;
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    return ::posix_spawnattr_setflags(&attributes_, flags);
  }
  [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_;
};

bool names_one_of(std::string_view entry, Withheld names) {
  return std::any_of(names.begin(), names.end(), [entry](std::string_view name) {
    return entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=';
  });
}

// The daemon's environment without the withheld variables.
std::vector<char*> environment_without(Withheld withheld) {
  std::vector<char*> kept;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!names_one_of(*entry, withheld)) kept.push_back(*entry);
  }
  kept.push_back(nullptr);
  return kept;
}

tl::expected<pid_t, int> spawn(const std::string& program, const std::vector<std::string>& arguments,
                               const FileActions& actions, const Attributes& attributes, Withheld withheld) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> environment = environment_without(withheld);
  pid_t pid = -1;
  if (int e = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environment.data());
      e != 0) {
    return tl::unexpected(e);
  }
  return pid;
}

tl::expected<int, int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(errno);
  }
  return status;
}

// The child's wait status once it has ended, nullopt while it runs.
tl::expected<std::optional<int>, int> ended(pid_t pid) {
  int status = 0;
  while (true) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return status;
    if (reaped == 0) return std::nullopt;
    if (errno != EINTR) return tl::unexpected(errno);
  }
}

std::optional<int> exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

// One output of the child: read as it comes, kept up to its limit, the rest dropped.
struct Stream {
  FileDescriptor fd;
  std::string* kept;
  std::size_t limit;
  bool open = true;
};

// Reads once from the stream: the number of bytes read (0 at its end or when nothing is there).
tl::expected<std::size_t, int> read_once(Stream& stream) {
  std::array<char, 16384> buffer;  // modest: handler threads on the device have small stacks
  while (true) {
    const ssize_t got = ::read(stream.fd.get(), buffer.data(), buffer.size());
    if (got > 0) {
      const auto size = static_cast<std::size_t>(got);
      const std::size_t room = stream.limit - std::min(stream.limit, stream.kept->size());
      stream.kept->append(buffer.data(), std::min(size, room));
      return size;
    }
    if (got == 0) {
      stream.open = false;
      return 0;
    }
    if (errno == EAGAIN) return 0;
    if (errno != EINTR) return tl::unexpected(errno);
  }
}

// After the child's exit: what is there now, and no more than a bound, since a program it left behind
// may write on.
tl::expected<void, int> drain(std::array<Stream, 2>& streams) {
  for (Stream& stream : streams) {
    std::size_t drained = 0;
    while (stream.open && drained < kDrainedAfterExit) {
      const auto got = read_once(stream);
      if (!got) return tl::unexpected(got.error());
      if (*got == 0) break;
      drained += *got;
    }
  }
  return {};
}

// Waits up to `wait` for either output to have something or its end; the error is an errno.
tl::expected<bool, int> wait_for_output(std::array<Stream, 2>& streams, microseconds wait) {
  std::array<pollfd, 2> watched{};
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // poll skips a negative descriptor
    watched[i] = {streams[i].open ? streams[i].fd.get() : -1, POLLIN, 0};
  }
  const timespec timeout{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000) * 1000};
  const int ready = ::ppoll(watched.data(), watched.size(), &timeout, nullptr);
  if (ready < 0) return errno == EINTR ? tl::expected<bool, int>(false) : tl::unexpected(errno);
  return ready > 0;
}

// Reads the outputs until the child ends or reaches the deadline: its wait status once it is reaped, or
// the error (ETIMEDOUT at the deadline) while it is not.
tl::expected<int, int> collect_until_exit(pid_t pid, std::array<Stream, 2>& streams, steady_clock::time_point deadline) {
  microseconds look = kFirstLook;
  while (true) {
    const auto status = ended(pid);
    if (!status) return tl::unexpected(status.error());
    if (*status) return **status;
    const auto now = steady_clock::now();
    if (now >= deadline) return tl::unexpected(ETIMEDOUT);
    const bool output_open = streams[0].open || streams[1].open;
    const auto wait = output_open ? kLastLook : look;
    const auto ready = wait_for_output(streams, std::min(wait, std::chrono::ceil<microseconds>(deadline - now)));
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) {
      if (!output_open) look = std::min(look * 2, kLastLook);
      continue;
    }
    for (Stream& stream : streams) {
      if (!stream.open) continue;
      if (auto got = read_once(stream); !got) return tl::unexpected(got.error());
    }
  }
}

}  // namespace

tl::expected<Output, int> run(const std::string& program, const std::vector<std::string>& arguments,
                              const Collect& collect) {
  auto output_pipe = make_pipe();
  if (!output_pipe) return tl::unexpected(output_pipe.error());
  auto error_pipe = make_pipe();
  if (!error_pipe) return tl::unexpected(error_pipe.error());

  FileActions actions;
  if (int e = actions.collect_into(output_pipe->write_end.get(), error_pipe->write_end.get()); e != 0) {
    return tl::unexpected(e);
  }
  Attributes attributes;
  if (int e = attributes.prepare(true); e != 0) return tl::unexpected(e);

  const auto start = steady_clock::now();
  const auto pid = spawn(program, arguments, actions, attributes, collect.withheld);
  if (!pid) return tl::unexpected(pid.error());
  // The child holds its own copies; ours would keep the pipes from ever reaching their end.
  output_pipe->write_end = FileDescriptor(-1);
  error_pipe->write_end = FileDescriptor(-1);

  Output output;
  std::array<Stream, 2> streams{Stream{std::move(output_pipe->read_end), &output.standard_output, collect.kept_output},
                                Stream{std::move(error_pipe->read_end), &output.standard_error, kept_error_output}};
  const auto status = collect_until_exit(*pid, streams, start + collect.bound);
  if (!status) {
    // The group goes at once: a program past its bound, or one whose outputs can no longer be read.
    ::kill(-*pid, SIGKILL);
    (void)wait_for(*pid);
    return tl::unexpected(status.error());
  }
  // Reaped: its pid may be another process's by now, so nothing is sent to it any more.
  if (auto drained = drain(streams); !drained) return tl::unexpected(drained.error());
  output.exit_status = exit_status_of(*status);
  return output;
}

tl::expected<std::optional<int>, int> run_attached(const std::string& program, const std::vector<std::string>& arguments,
                                                   Withheld withheld) {
  FileActions actions;
  if (int e = actions.attach(); e != 0) return tl::unexpected(e);
  Attributes attributes;
  if (int e = attributes.prepare(false); e != 0) return tl::unexpected(e);
  const auto pid = spawn(program, arguments, actions, attributes, withheld);
  if (!pid) return tl::unexpected(pid.error());
  const auto status = wait_for(*pid);
  if (!status) return tl::unexpected(status.error());
  return exit_status_of(*status);
}

}  // namespace ostrel::child_process
