// The server's live connections, counted so that the memory a burst of them made the allocator keep
// goes back to the system once the burst is over: freed memory in the middle of the allocator's heaps
// is otherwise kept for later (1000 idle TLS connections left 80-100 MB resident after they closed).
#pragma once

#include <atomic>
#include <cstddef>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace ostrel::http {

class LiveConnections {
 public:
  // Memory is given back on a thread that runs `quiet` (one that the connections do not wait for).
  explicit LiveConnections(boost::asio::io_context& quiet) : quiet_(quiet), give_back_timer_(quiet) {}

  // One connection, counted while this lives.
  class Hold {
   public:
    explicit Hold(LiveConnections& live) : live_(live) { live_.opened(); }
    ~Hold() { live_.closed(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    LiveConnections& live_;
  };

  [[nodiscard]] std::size_t count() const { return live_.load(std::memory_order_relaxed); }

 private:
  void opened();
  void closed();
  void give_back_soon();

  std::atomic<std::size_t> live_{0};
  std::atomic<std::size_t> peak_{0};  // since memory was last given back
  boost::asio::io_context& quiet_;
  boost::asio::steady_timer give_back_timer_;  // used on the quiet thread only
};

}  // namespace ostrel::http
