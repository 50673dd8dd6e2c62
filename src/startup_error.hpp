// The failure of a start-up step: a one-line context and the chain of causes under it, reported on
// standard error as "Error: <context>", a blank line, "Caused by:" and the causes.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

struct StartupError {
  std::string context;              // empty: the first cause is reported alone after "Error: "
  std::vector<std::string> causes;  // outermost first

  // Wraps this error's chain under a new context line.
  [[nodiscard]] StartupError with_context(std::string new_context) &&;
};

// The report text, each line ending in a line feed. One cause is written indented by four spaces;
// several are numbered from 0, the number right-aligned in five columns followed by ": ".
[[nodiscard]] std::string format_startup_error(const StartupError& error);

}  // namespace ostrel
