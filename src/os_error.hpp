// The one text form of an operating-system error in the daemon's answers and messages: the system's
// description followed by the error number, "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

#include <fmt/format.h>

namespace ostrel {

[[nodiscard]] inline std::string os_error_text(int error) {
  return fmt::format("{} (os error {})", std::generic_category().message(error), error);
}

}  // namespace ostrel
