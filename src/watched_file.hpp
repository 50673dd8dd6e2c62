// What a small file holds, loaded again only when its PathWatch says that reading it may give something
// else; where no watch can be had, loaded at every use. Loads that fail are never kept: they may have
// failed for a passing cause (no descriptor left) that no file event would announce.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "path_watch.hpp"

namespace ostrel {

template <class T, class Error>
class WatchedFile {
 public:
  using Loaded = std::shared_ptr<const T>;
  using Load = std::function<tl::expected<Loaded, Error>(const std::string& path)>;

  explicit WatchedFile(Load load) : load_(std::move(load)) {}

  // What loading `path` gives now, shared: the last load when nothing changed since it, else a new one.
  [[nodiscard]] tl::expected<Loaded, Error> get(const std::string& path) {
    // One check at a time: a check that finds an event publishes its load before the next one looks,
    // so that none passes on the old load with the event already taken from the queue.
    std::unique_lock lock(mutex_);
    const bool unchanged = watch_ && watch_->path() == path && !watch_->changed();
    if (unchanged && loaded_) return loaded_;
    if (!unchanged) {
      loaded_.reset();
      watch_.reset();
      watch(path);
    }
    if (!watch_) {
      lock.unlock();
      return load_(path);
    }
    // The watch stands before the load: a change during the load is queued for the next check.
    auto result = load_(path);
    if (result) loaded_ = *result;
    return result;
  }

  // Whether the last use found a watch: false when every use loads (for tests).
  [[nodiscard]] bool watching() {
    const std::lock_guard lock(mutex_);
    return watch_.has_value();
  }

 private:
  // A path that could not be watched is tried again after this, not at every use, for the attempt
  // costs system calls of its own; meanwhile every use loads, which is always right.
  static constexpr std::chrono::seconds kRetryAfter{1};

  void watch(const std::string& path) {
    const auto now = std::chrono::steady_clock::now();
    if (path == unwatched_path_ && now < retry_at_) return;
    if (auto created = PathWatch::create(path)) {
      watch_.emplace(std::move(*created));
      unwatched_path_.clear();
      return;
    }
    unwatched_path_ = path;
    retry_at_ = now + kRetryAfter;
  }

  const Load load_;
  std::mutex mutex_;
  std::optional<PathWatch> watch_;
  Loaded loaded_;  // loaded after watch_ was set; null when the last load failed
  std::string unwatched_path_;
  std::chrono::steady_clock::time_point retry_at_;
};

}  // namespace ostrel
