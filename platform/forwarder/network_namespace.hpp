// Moving the calling thread into another network namespace: the sockets it opens from then on belong
// there, those it opened before stay where they were made.
#pragma once

#include <tl/expected.hpp>

#include <string>

namespace platform::forwarder {

// Enters the namespace of `path` (a /proc/PID/ns/net or a file bound to one); the reason when it cannot.
[[nodiscard]] tl::expected<void, std::string> enter_network_namespace(const std::string& path);

}  // namespace platform::forwarder
