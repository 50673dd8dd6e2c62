#include "startup_error.hpp"

#include <fmt/format.h>

namespace ostrel {

StartupError StartupError::with_context(std::string new_context) && {
  if (!context.empty()) causes.insert(causes.begin(), std::move(context));
  context = std::move(new_context);
  return std::move(*this);
}

std::string format_startup_error(const StartupError& error) {
  if (error.context.empty()) {
    return fmt::format("Error: {}\n", error.causes.empty() ? std::string() : error.causes.front());
  }
  std::string report = fmt::format("Error: {}\n", error.context);
  if (error.causes.empty()) return report;
  report += "\nCaused by:\n";
  if (error.causes.size() == 1) {
    report += fmt::format("    {}\n", error.causes.front());
    return report;
  }
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    report += fmt::format("{:>5}: {}\n", i, error.causes[i]);
  }
  return report;
}

}  // namespace ostrel
