// The operating system's random source: ids, salts, the token key, temporary file names.
#pragma once

#include <sys/random.h>

#include <cerrno>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "os_error.hpp"

namespace ostrel {

// Fills the bytes from the kernel's random source; getrandom may return fewer bytes than asked or be
// interrupted, so it is called until all are there. The error is the system's text.
[[nodiscard]] inline tl::expected<void, std::string> random_bytes(std::span<unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::getrandom(bytes.data(), bytes.size(), 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return {};
}

}  // namespace ostrel
