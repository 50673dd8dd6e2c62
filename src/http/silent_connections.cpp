/*
 * Entries move between two lists under one mutex by splicing, which keeps the iterator in each
 * Listed valid until its destructor erases the entry.
 */
#include "http/silent_connections.hpp"

#include <iterator>
#include <utility>

namespace ostrel::http {

SilentConnections::Listed::~Listed() {
  if (silent_ == nullptr) return;
  const std::scoped_lock lock(silent_->mutex_);
  (entry_->taken ? silent_->taken_ : silent_->listed_).erase(entry_);
}

void SilentConnections::Listed::close_with(std::function<void()> close) {
  {
    const std::scoped_lock lock(silent_->mutex_);
    if (!entry_->taken) {
      entry_->close = std::move(close);
      return;
    }
  }
  // Taken before it had a closer, so close_oldest had nothing to call and this thread closes
  // instead.
  close();
}

SilentConnections::Listed SilentConnections::list() {
  // Allocated before locking; the splice then only relinks the node.
  Entries entry(1);
  const std::scoped_lock lock(mutex_);
  listed_.splice(listed_.end(), entry);
  return {*this, std::prev(listed_.end())};
}

bool SilentConnections::close_oldest() {
  // A copy, called after unlocking: the entry may be erased by then, and a closer that destroys
  // its Listed locks the mutex again.
  std::function<void()> close;
  {
    const std::scoped_lock lock(mutex_);
    if (listed_.empty()) return false;
    listed_.front().taken = true;
    close = listed_.front().close;
    taken_.splice(taken_.end(), listed_, listed_.begin());
  }
  if (close) close();
  return true;
}

std::size_t SilentConnections::count() const {
  const std::scoped_lock lock(mutex_);
  return listed_.size();
}

}  // namespace ostrel::http
