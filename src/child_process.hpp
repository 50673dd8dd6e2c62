// Runs a system program to its end: the daemon's one way of starting a child. Every child starts with
// default signal dispositions, an empty signal mask, no descriptor of the daemon above standard error
// and the daemon's environment without the variables its caller withholds.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace ostrel::child_process {

// The most of a program's error output that is kept; the rest is read and dropped.
inline constexpr std::size_t kept_error_output = 64 * 1024;

struct Output {
  std::optional<int> exit_status;  // nullopt when a signal ended the program
  std::string standard_output;     // at most Collect::kept_output bytes
  std::string standard_error;      // at most kept_error_output bytes
};

// The names of the daemon's environment variables that a program does not get.
using Withheld = std::span<const std::string_view>;

struct Collect {
  // How much of the standard output is kept; none unless a caller uses it.
  std::size_t kept_output = 0;
  // A program still running this long after its start is killed with its process group.
  std::chrono::milliseconds bound{60000};
  Withheld withheld;
};

// Starts `program` (looked up on PATH when it holds no '/') with `arguments` as its argv after the
// program's name, no shell in between, standard input empty, in a process group of its own, and waits
// for its exit, not for its outputs' end: what a program it left behind still holds open is read as far
// as it is there, then dropped. Both outputs are read as they come, so the child never blocks on them.
// The error is the errno of the step that failed (a program not found is ENOENT), for os_error_text;
// ETIMEDOUT when the program reached the bound (it and its group are killed).
[[nodiscard]] tl::expected<Output, int> run(const std::string& program, const std::vector<std::string>& arguments,
                                            const Collect& collect = {});

// Starts `program` as `run` does, but with the daemon's own standard input, output and error, in the
// daemon's process group, and waits for it as long as it runs: it is never killed. The exit status is
// nullopt when a signal ended it; the error as for `run`.
[[nodiscard]] tl::expected<std::optional<int>, int> run_attached(const std::string& program,
                                                                 const std::vector<std::string>& arguments,
                                                                 Withheld withheld);

}  // namespace ostrel::child_process
