/*
 * Tracks connections in a list and closes the one idle longest on demand. Members change their own
 * entry's atomic state without the lock, while the mutex guards the list and the close functions.
 * The scan therefore claims its choice with a compare-exchange, which fails if the state changed
 * meanwhile.
 */
#include "http/idle_connections.hpp"

#include <chrono>
#include <iterator>
#include <limits>

namespace ostrel::http {
namespace {

std::int64_t now_ticks() {
  // Later than kBusy and kTaken however the clock counts: its epoch may be the machine's boot.
  return std::chrono::steady_clock::now().time_since_epoch().count() + 1;
}

}  // namespace

IdleConnections::Member::~Member() {
  if (idle_ == nullptr) return;
  const std::scoped_lock lock(idle_->mutex_);
  idle_->entries_.erase(entry_);
}

void IdleConnections::Member::close_with(std::function<void()> close) {
  const std::scoped_lock lock(idle_->mutex_);
  entry_->close = std::move(close);
}

void IdleConnections::Member::mark_idle() noexcept {
  auto& since = entry_->since;
  // A taken entry stays kTaken here; only mark_busy withdraws it.
  if (since.load(std::memory_order_relaxed) == kBusy) since.store(now_ticks(), std::memory_order_relaxed);
}

void IdleConnections::Member::mark_busy() noexcept { entry_->since.store(kBusy, std::memory_order_relaxed); }

bool IdleConnections::Member::taken() const noexcept {
  return entry_->since.load(std::memory_order_relaxed) == kTaken;
}

IdleConnections::Member IdleConnections::join() {
  // The node is allocated before locking; splice then only relinks it.
  Entries entry(1);
  const std::scoped_lock lock(mutex_);
  entries_.splice(entries_.end(), entry);
  return {*this, std::prev(entries_.end())};
}

bool IdleConnections::close_longest_idle() {
  std::function<void()> close;
  {
    const std::scoped_lock lock(mutex_);
    // One that goes busy while it is chosen is passed over for the next.
    for (;;) {
      Entry* longest = nullptr;
      auto earliest = std::numeric_limits<std::int64_t>::max();
      for (auto& entry : entries_) {
        const auto since = entry.since.load(std::memory_order_relaxed);
        if (since > kBusy && since < earliest && entry.close) {
          longest = &entry;
          earliest = since;
        }
      }
      if (longest == nullptr) return false;
      // With entries idle since 500 and 900, 500 is tried first; if it just went busy, the
      // exchange fails and the next scan finds 900.
      if (longest->since.compare_exchange_strong(earliest, kTaken, std::memory_order_relaxed)) {
        close = longest->close;
        break;
      }
    }
  }
  // Runs a copy without the lock, because a Member destroyed by closing locks the same mutex in
  // its destructor.
  close();
  return true;
}

}  // namespace ostrel::http
