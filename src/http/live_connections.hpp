// The server's live connections, counted so that the memory a burst of them made the allocator keep
// goes back to the system once the burst is over: freed memory in the middle of the allocator's heaps
// is otherwise kept for later (1000 idle TLS connections left 80-100 MB resident after they closed).
#pragma once

#include <atomic>
#include <cstddef>

namespace ostrel::http {

class LiveConnections {
 public:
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

  std::atomic<std::size_t> live_{0};
  std::atomic<std::size_t> peak_{0};  // since memory was last given back
};

}  // namespace ostrel::http
