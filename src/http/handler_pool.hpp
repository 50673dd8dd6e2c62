// The pool the daemon's route handlers run on.
#pragma once

#include <memory>

#include "http/blocking_pool.hpp"

namespace ostrel::http {

[[nodiscard]] std::shared_ptr<BlockingPool> make_handler_pool();

}  // namespace ostrel::http
