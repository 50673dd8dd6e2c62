// The connections that wait for a request with none in progress. At the bound of open connections the
// one idle longest is closed for a newcomer, as nginx reuses its idle connections: its client opens
// another when it has a request. A connection joins once, as it is made; going idle and busy with each
// request is a store to its own entry, and only closing one for a newcomer, at the bound, looks at all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <utility>

namespace ostrel::http {

class IdleConnections {
  struct Entry {
    // When it went idle (steady clock ticks), kBusy while a request is under way, kTaken once it was
    // chosen to be closed for a newcomer and while it stays idle.
    std::atomic<std::int64_t> since{kBusy};
    std::function<void()> close;  // empty until the connection is made
  };
  using Entries = std::list<Entry>;

 public:
  static constexpr std::int64_t kBusy = 0;
  static constexpr std::int64_t kTaken = -1;

  // One connection, from when it is made until it is gone (moves with the connection).
  class Member {
   public:
    Member(Member&& other) noexcept : idle_(std::exchange(other.idle_, nullptr)), entry_(other.entry_) {}
    ~Member();
    Member& operator=(Member&&) = delete;
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    // How the connection is closed for a newcomer (on any thread, once it was taken); set once, before
    // it first goes idle.
    void close_with(std::function<void()> close);
    // It waits for a request; idle already, it keeps its place.
    void mark_idle() noexcept;
    // A request is under way: it is not closed for a newcomer, even if it was just taken.
    void mark_busy() noexcept;
    // Whether it was taken for a newcomer and has stayed idle since.
    [[nodiscard]] bool taken() const noexcept;

   private:
    friend class IdleConnections;
    Member(IdleConnections& idle, Entries::iterator entry) : idle_(&idle), entry_(entry) {}

    IdleConnections* idle_;
    Entries::iterator entry_;
  };

  [[nodiscard]] Member join();

  // Takes the connection idle longest and closes it (its close function decides how); false when none
  // is idle.
  bool close_longest_idle();

 private:
  std::mutex mutex_;
  Entries entries_;
};

}  // namespace ostrel::http
