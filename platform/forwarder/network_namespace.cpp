/*
 * Opens the namespace's file and passes the descriptor to setns; a failure of either step comes
 * back as text.
 */
#include "platform/forwarder/network_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "src/file_descriptor.hpp"

namespace platform::forwarder {
namespace {

// Reads errno, so it must be called straight after the call that failed.
std::string failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

tl::expected<void, std::string> enter_network_namespace(const std::string& path) {
  const ostrel::FileDescriptor namespace_file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!namespace_file.valid()) return tl::unexpected(failure("cannot open", path));
  // CLONE_NEWNET makes setns refuse a descriptor of another namespace kind.
  if (::setns(namespace_file.get(), CLONE_NEWNET) != 0) return tl::unexpected(failure("cannot enter", path));
  return {};
}

}  // namespace platform::forwarder
