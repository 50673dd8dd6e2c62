// The connections that have not sent a whole first TLS record, oldest first. They cost their client
// nothing to open and hold (no key exchange, not even a record), so at a bound the oldest of them is
// closed to make room for a newcomer, as nginx reuses its oldest idle connection; and a flood of them
// makes the server short with those that come next.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <utility>

namespace ostrel::http {

class SilentConnections {
  struct Entry {
    std::function<void()> close;  // empty until the connection is made
    bool taken = false;           // by close_oldest, which moved it to `taken_`
  };
  using Entries = std::list<Entry>;

 public:
  // One connection listed while this lives, or until close_oldest takes it (moves with the connection).
  class Listed {
   public:
    Listed(Listed&& other) noexcept : silent_(std::exchange(other.silent_, nullptr)), entry_(other.entry_) {}
    ~Listed();

    // How the connection is closed for a newcomer (on any thread); at once, should it have been already.
    void close_with(std::function<void()> close);
    Listed& operator=(Listed&&) = delete;
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;

   private:
    friend class SilentConnections;
    Listed(SilentConnections& silent, Entries::iterator entry) : silent_(&silent), entry_(entry) {}

    SilentConnections* silent_;
    Entries::iterator entry_;
  };

  // Lists a connection as the newest, as it is accepted.
  [[nodiscard]] Listed list();

  // Closes the oldest connection listed and takes it off the list; false when there is none.
  bool close_oldest();

  [[nodiscard]] std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  Entries listed_;
  Entries taken_;  // closed for a newcomer, until their connections are gone
};

}  // namespace ostrel::http
