#include "http/closable_connections.hpp"

#include <iterator>
#include <utility>

namespace ostrel::http {

ClosableConnections::Listed::~Listed() {
  if (list_ == nullptr) return;
  const std::scoped_lock lock(list_->mutex_);
  (entry_->taken ? list_->taken_ : list_->listed_).erase(entry_);
}

void ClosableConnections::Listed::close_with(std::function<void()> close) {
  {
    const std::scoped_lock lock(list_->mutex_);
    if (!entry_->taken) {
      entry_->close = std::move(close);
      return;
    }
  }
  close();
}

ClosableConnections::Listed ClosableConnections::list() {
  Entries entry(1);
  const std::scoped_lock lock(mutex_);
  listed_.splice(listed_.end(), entry);
  return {*this, std::prev(listed_.end())};
}

bool ClosableConnections::close_oldest() {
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

std::size_t ClosableConnections::count() const {
  const std::scoped_lock lock(mutex_);
  return listed_.size();
}

}  // namespace ostrel::http
