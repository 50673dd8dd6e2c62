// The service configuration: listener port and address from the command line, the environment (a ".env"
// file included) and built-in defaults, in that order of precedence.
#pragma once

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace ostrel {

// How the process ends instead of starting: help or version (status 0, text for standard output) or a
// parse error (status 2, text for standard error).
struct ParseExit {
  int status;
  std::string text;
};

struct OstrelConfig {
  std::uint16_t port;
  std::array<std::uint8_t, 4> ip;

  // Loads ".env", then parses the command line (argv[0] is the program path). Ends the process on a parse
  // error and after help or version output.
  static OstrelConfig config(int argc, const char* const* argv);

  // The command-line definition: options port and ip in the group "OstrelConfig", help and version.
  static std::unique_ptr<CLI::App> command();

  // Parses the command line (args[0] is the program path) with environment fallbacks and defaults.
  static tl::expected<OstrelConfig, ParseExit> parse(const std::vector<std::string>& args);
};

}  // namespace ostrel
