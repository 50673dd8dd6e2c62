// Runs a system program to its end and collects what it wrote: the daemon's one way of starting a child.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace ostrel::configuring::native::child_process {

struct Output {
  std::optional<int> exit_status;  // nullopt when a signal ended the program
  std::string standard_output;
  std::string standard_error;
};

// Starts `program` (looked up on PATH when it holds no '/') with `arguments` as its argv after the
// program's name, no shell in between, standard input empty, and waits for it. Both outputs are read
// as they come, so a child that writes much to either never blocks. Only this child is waited for.
// The error is the errno of the step that failed (a program not found is ENOENT), for os_error_text.
[[nodiscard]] tl::expected<Output, int> run(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace ostrel::configuring::native::child_process
