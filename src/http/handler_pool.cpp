#include "http/handler_pool.hpp"

#include <algorithm>

#include "processors.hpp"

namespace ostrel::http {

std::shared_ptr<BlockingPool> make_handler_pool() {
  // Handlers mostly wait (chip exchanges, the datastore's lock, lldpd, telnet, a turn at password
  // hashing, which the processors bound), so there are more threads than processors: logins waiting
  // for their turn hold threads, and with 16 clients logging in at once another caller must still find
  // a free one rather than queue behind them.
  const auto threads = std::max(32U, 4 * usable_processors());
  // About as many requests as 32 HTTP/2 connections with all their streams at work; a queue that full
  // means the handlers cannot keep up, and waiting longer would only hold more memory.
  constexpr std::size_t queue_limit = 1024;
  return std::make_shared<BlockingPool>(threads, queue_limit);
}

}  // namespace ostrel::http
