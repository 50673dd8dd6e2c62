// What a small file holds, loaded again only when its PathWatch says that reading it may give something
// else; where no watch can be had, loaded at every use. Loads that fail are never kept: they may have
// failed for a passing cause (no descriptor left) that no file event would announce.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
  [[nodiscard]] tl::expected<Loaded, Error> get(std::string_view path) {
    if (auto loaded = unchanged(path)) return loaded;
    return check(path);
  }

  // Whether the last use found a watch: false when every use loads (for tests).
  [[nodiscard]] bool watching() {
    const std::lock_guard lock(mutex_);
    return watch_ != nullptr;
  }

 private:
  // A path that could not be watched is tried again after this, not at every use, for the attempt
  // costs system calls of its own; meanwhile every use loads, which is always right.
  static constexpr std::chrono::seconds kRetryAfter{1};

  // The last load and the watch set up before it, published for the uses that find nothing queued.
  struct Current {
    std::shared_ptr<const PathWatch> watch;
    Loaded loaded;
  };

  // Odd while a check may be taking events from the queue, so that a use that found the queue empty
  // meanwhile does not take the load those events make old.
  class Checking {
   public:
    explicit Checking(std::atomic<std::uint64_t>& checks) : checks_(checks) { checks_.fetch_add(1); }
    ~Checking() { checks_.fetch_add(1); }
    Checking(const Checking&) = delete;
    Checking& operator=(const Checking&) = delete;

   private:
    std::atomic<std::uint64_t>& checks_;
  };

  // The last load, without a lock, when nothing is queued for its watch and no check ran meanwhile;
  // null otherwise. An event a concurrent check took before this looked at the queue is announced by
  // that check's count.
  [[nodiscard]] Loaded unchanged(std::string_view path) const {
    const auto before = checks_.load();
    if (before % 2 != 0) return nullptr;
    const auto current = current_.load();
    if (current == nullptr || current->watch->path() != path || current->watch->pending()) return nullptr;
    return checks_.load() == before ? current->loaded : nullptr;
  }

  // One check at a time: a check that takes an event publishes its load before the next one looks.
  [[nodiscard]] tl::expected<Loaded, Error> check(std::string_view path) {
    std::unique_lock lock(mutex_);
    {
      const Checking checking(checks_);
      const bool unchanged = watch_ && watch_->path() == path && !watch_->changed();
      if (unchanged && loaded_) return loaded_;
      if (!unchanged) {
        current_.store(nullptr);
        loaded_.reset();
        watch_.reset();
        watch(path);
      }
      if (watch_) {
        // The watch stands before the load: a change during the load is queued for the next use.
        auto result = load_(watch_->path());
        if (result) {
          loaded_ = *result;
          current_.store(std::make_shared<const Current>(Current{watch_, loaded_}));
        }
        return result;
      }
    }
    lock.unlock();
    return load_(std::string(path));
  }

  void watch(std::string_view path) {
    const auto now = std::chrono::steady_clock::now();
    if (path == unwatched_path_ && now < retry_at_) return;
    if (auto created = PathWatch::create(std::string(path))) {
      watch_ = std::make_shared<PathWatch>(std::move(*created));
      unwatched_path_.clear();
      return;
    }
    unwatched_path_ = path;
    retry_at_ = now + kRetryAfter;
  }

  const Load load_;
  std::atomic<std::uint64_t> checks_ = 0;
  std::atomic<std::shared_ptr<const Current>> current_;
  std::mutex mutex_;
  std::shared_ptr<PathWatch> watch_;
  Loaded loaded_;  // loaded after watch_ was set; null when the last load failed
  std::string unwatched_path_;
  std::chrono::steady_clock::time_point retry_at_;
};

}  // namespace ostrel
