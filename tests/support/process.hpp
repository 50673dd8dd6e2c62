// A child process for tests: started with chosen arguments, environment and directory, its standard
// output and error captured to files that can be read while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::test {

struct ProcessOptions {
  std::vector<std::string> args;  // without the program itself
  // Variables to set (value) or to remove (nullopt) on top of this process's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string cwd;          // empty: this process's working directory
  std::string stdin_text;   // written to the child's standard input, which is then closed
};

class Process {
 public:
  static Process start(const std::string& program, ProcessOptions options);
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  ~Process();  // a child still running is killed and reaped

  // The exit status (0-255), or 128 + signal number; nullopt if the child is still running at the end.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Waits until the captured standard output contains the text; false on time-out or exit.
  bool wait_for_stdout(std::string_view needle, std::chrono::milliseconds timeout);
  void signal(int signo) const;
  [[nodiscard]] bool running();

  [[nodiscard]] std::string stdout_text() const;
  [[nodiscard]] std::string stderr_text() const;
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  Process(pid_t pid, std::string capture_dir);
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string capture_dir_;
};

struct RunResult {
  int status = -1;  // -1 when the time-out killed it
  std::string out;
  std::string err;
};

// Runs a program to its end (killed after the time-out).
RunResult run(const std::string& program, ProcessOptions options,
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Whether a process (not necessarily a child of this one) is gone or has ended and awaits its parent.
[[nodiscard]] bool has_ended(pid_t pid);
// Waits up to `timeout` for has_ended: a killed process may take a moment to go.
[[nodiscard]] bool ends_within(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace ostrel::test
