// The server's live connections, counted to bound them, and so that the memory a burst of them made the
// allocator keep goes back to the system once the burst is over: freed memory in the middle of the allocator's heaps
// is otherwise kept for later (1000 idle TLS connections left 80-100 MB resident after they closed).
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace ostrel::http {

class LiveConnections {
 public:
  // Memory is given back on a thread that runs `quiet` (one that the connections do not wait for).
  explicit LiveConnections(boost::asio::io_context& quiet) : quiet_(quiet), give_back_timer_(quiet) {}

  // One connection, or one in its TLS handshake, counted while this lives (counted where it is made,
  // handed on with the connection).
  class Counted {
   public:
    Counted(Counted&& other) noexcept : live_(std::exchange(other.live_, nullptr)), what_(other.what_) {}
    ~Counted() {
      if (live_ != nullptr) live_->uncount(what_);
    }
    Counted& operator=(Counted&&) = delete;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

   private:
    friend class LiveConnections;
    enum class What { Connection, Handshake };
    Counted(LiveConnections& live, What what) : live_(&live), what_(what) {}

    LiveConnections* live_;
    What what_;
  };

  // One more open connection.
  [[nodiscard]] Counted connection();
  // One more handshake in progress, unless `bound` are already.
  [[nodiscard]] std::optional<Counted> handshake_within(std::size_t bound);

  [[nodiscard]] std::size_t count() const { return live_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::size_t handshakes() const { return handshakes_.load(std::memory_order_relaxed); }

 private:
  void uncount(Counted::What what);
  void closed();
  void give_back_soon();

  std::atomic<std::size_t> live_{0};
  std::atomic<std::size_t> handshakes_{0};
  std::atomic<std::size_t> peak_{0};  // since memory was last given back
  boost::asio::io_context& quiet_;
  boost::asio::steady_timer give_back_timer_;  // used on the quiet thread only
};

}  // namespace ostrel::http
