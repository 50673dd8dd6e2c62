// The simulator's Unix socket: one request per connection, each connection served on its own thread.
#pragma once

#include <string>

#include "platform/chipsim/simulator.hpp"

namespace platform::chipsim {

// Binds the socket (replacing a stale one) and serves until the process ends; returns an error text
// when the socket cannot be set up.
std::string serve(const std::string& socket_path, Simulator& simulator);

}  // namespace platform::chipsim
