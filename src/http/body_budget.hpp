// The bytes of request bodies being received, bounded across the daemon. A connection holds the body
// it reads in memory until the body is whole, and clients choose how many they send at once and how
// slowly: without a bound, a few hundred connections each holding a body of the largest size take
// more than the device has. A request whose body does not fit is answered 503 and its connection
// closed; such refusals are logged at most once a minute, with how many there were since.
//
// Use: each request with a body takes a Share, grows it to the body's size before the memory is taken
// (the declared length, or the bytes received so far), and lets it go once the body is whole or given
// up. Shares may be grown and dropped on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>

namespace ostrel::http {

class BodyBudget {
 public:
  // Sixteen bodies of the largest size a request may carry: more than the administrators of a switch
  // upload at once, a tenth of a small device's memory.
  static constexpr std::size_t default_total = 32 * 1024 * 1024;

  explicit BodyBudget(std::size_t total = default_total) : total_(total) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // One body's part of the budget, empty at first, given back when the share goes (or is released).
  class Share {
   public:
    explicit Share(BodyBudget& budget) : budget_(&budget) {}
    ~Share() { release(); }
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Makes the share `bytes` in all, if it is less: false when the budget has not that much left, the
    // share then unchanged and the refusal counted (the request is to be refused).
    [[nodiscard]] bool grow_to(std::size_t bytes);

    // Gives the whole share back; it may grow again for the next body.
    void release() noexcept;

    [[nodiscard]] std::size_t bytes() const { return bytes_; }

   private:
    BodyBudget* budget_;
    std::size_t bytes_ = 0;
  };

  [[nodiscard]] Share share() { return Share(*this); }

  [[nodiscard]] std::size_t total() const { return total_; }
  [[nodiscard]] std::size_t in_use() const { return in_use_.load(std::memory_order_relaxed); }

 private:
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes) noexcept { in_use_.fetch_sub(bytes, std::memory_order_relaxed); }
  void refused(std::size_t wanted);

  const std::size_t total_;
  std::atomic<std::size_t> in_use_{0};
  std::mutex refusals_mutex_;  // guards the two below
  std::size_t refusals_ = 0;   // since the last report
  std::chrono::steady_clock::time_point next_report_;
};

}  // namespace ostrel::http
