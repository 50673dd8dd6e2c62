// What a small file holds, loaded again only when reading it may give something else; where no watch
// can be had, loaded at every use. Loads that fail are never kept: they may have failed for a passing
// cause (no descriptor left) that no file event would announce.
//
// What tells a change is the file's stamp (see FileStamp), taken before each load and compared at each
// check, and its PathWatch, whose queued events are never passed over: the stamp sees a file mounted
// over the path and a first write through a shared mapping, which queue no event; the events see a
// change that the stamp may not show (one within the file system's time granularity, a second on
// some). Neither shows a write through a shared mapping kept open to a page it wrote before: a load
// that can tell whether its file still holds what it was made of (Holds, see FileBytes) is asked at
// every check as well. The stamp is never the only reason to keep a load.
//
// Uses come from many threads at once, one or more per request. A use of an unchanged file writes
// nothing that another thread reads or writes: each thread keeps its own copy of the last load's
// pointers (its view), whose count alone the loads it hands out touch, and takes a new copy only once a
// check has published another load.
//
// A use may also say when the input it serves was received: a check that began later has seen every
// change made before that input was sent, so the thread's last check answers for it if it began after
// and no load was published since. Requests read in a row and served after it then cost one check
// between them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "files/file_stamp.hpp"
#include "files/path_watch.hpp"

namespace ostrel::files {

template <class T, class Error>
class WatchedFile {
 public:
  using Loaded = std::shared_ptr<const T>;
  using Load = std::function<tl::expected<Loaded, Error>(const std::string& path)>;
  using Clock = std::chrono::steady_clock;
  // Whether the file still holds what `loaded` was made of; none where the stamp and the watch alone tell.
  using Holds = bool (*)(const T& loaded);

  explicit WatchedFile(Load load, Holds holds = nullptr) : load_(std::move(load)), holds_(holds) {}

  // Threads' views of this instance are let go at their next use of any instance (see View).
  ~WatchedFile() { instances_.retired.fetch_add(1); }

  WatchedFile(const WatchedFile&) = delete;
  WatchedFile& operator=(const WatchedFile&) = delete;

  // What loading `path` gives now, shared: the last load when nothing changed since it, else a new one.
  // For input received at `since`, what it gave at any time after then. The load stays alive as long
  // as the caller holds it, on whatever thread.
  [[nodiscard]] tl::expected<Loaded, Error> get(std::string_view path,
                                                Clock::time_point since = Clock::time_point::max()) {
    auto& view = this_thread_view();
    // Not once a check published another load: a writer that reads its file back publishes, and the
    // uses after it, on any thread, then look again.
    if (since < view.checked_at && view.current != nullptr && view.generation == published_.generation.load() &&
        view.current->watch->path() == path) {
      return share(view.current);
    }
    const auto checking = Clock::now();
    if (auto loaded = unchanged(path, view)) {
      view.checked_at = checking;
      return loaded;
    }
    return check(path, view, checking);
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

  // Instances of one type that a thread keeps views of; more are served right, each taking a new copy
  // when it comes back.
  static constexpr std::size_t kViewsPerThread = 4;

  static constexpr std::size_t kCacheLine = 64;

  // The last load with the watch set up and the stamp taken before it, published for the uses that
  // find the file as it was.
  struct Current {
    std::shared_ptr<const PathWatch> watch;
    Loaded loaded;
    std::optional<FileStamp> stamp;
  };

  // What the uses read, written only by checks; on a cache line of its own, so that writes to whatever
  // lies beside (a lock in the same file) do not take it from the readers at every use.
  struct alignas(kCacheLine) Published {
    // Odd while a check may be taking events from the queue, so that a use that found the queue empty
    // meanwhile does not take the load those events make old.
    std::atomic<std::uint64_t> checks = 0;
    // Raised after each store to current_: a view taken at the generation a use reads holds that
    // Current or a later one.
    std::atomic<std::uint64_t> generation = 0;
    // Tells this instance's views from those of any other, one gone from this address included.
    const std::uint64_t instance = instances_.created.fetch_add(1);
  };

  // For the views of all instances of this type.
  struct alignas(kCacheLine) Instances {
    std::atomic<std::uint64_t> created = 0;
    std::atomic<std::uint64_t> retired = 0;  // raised by each instance's end
  };

  // One thread's copy of an instance's Current. Loads are handed out as pointers into `current`, so
  // they count on its control block, which this thread alone touches while it keeps handing them out.
  // A load that a check replaced stays with it until the thread's next use of the instance.
  struct View {
    std::uint64_t instance;
    std::uint64_t generation;  // read before `current` was taken, so never later than it
    std::shared_ptr<const Current> current;
    // When the last check that found `current` up to date began on this thread. A view taken anew
    // since holds a later load, as right for the input received before then.
    Clock::time_point checked_at = Clock::time_point::min();
  };

  // A thread's views, of the few instances it used last. Those of instances that are gone are let go
  // at the thread's next use of any instance, with all the others (taken again at their next use): a
  // gone instance's last load and watch, descriptors maybe, are kept by no thread that goes on using
  // this type, and otherwise by at most kViewsPerThread views per thread until the thread ends.
  struct Views {
    std::uint64_t retired = 0;
    std::vector<View> views;

    View& of(std::uint64_t instance) {
      if (const auto now = instances_.retired.load(); now != retired) {
        views.clear();
        retired = now;
      }
      for (auto& view : views) {
        if (view.instance == instance) return view;
      }
      if (views.size() == kViewsPerThread) views.pop_back();
      views.insert(views.begin(), View{instance, kNoGeneration, nullptr, Clock::time_point::min()});
      return views.front();
    }
  };
  static constexpr std::uint64_t kNoGeneration = std::numeric_limits<std::uint64_t>::max();

  // A check in progress, announced to the uses by an odd count.
  class Checking {
   public:
    explicit Checking(std::atomic<std::uint64_t>& checks) : checks_(checks) { checks_.fetch_add(1); }
    ~Checking() { checks_.fetch_add(1); }
    Checking(const Checking&) = delete;
    Checking& operator=(const Checking&) = delete;

   private:
    std::atomic<std::uint64_t>& checks_;
  };

  // The last load, without a lock, when the file's stamp is as it was, nothing is queued for its watch,
  // the load holds, and no check ran meanwhile; null otherwise. An event a concurrent
  // check took before this looked at the queue is announced by that check's count; a load a check
  // published before this began, by the generation.
  [[nodiscard]] Loaded unchanged(std::string_view path, View& view) const {
    const auto before = published_.checks.load();
    if (before % 2 != 0) return nullptr;
    const auto& current = refreshed(view);
    if (current == nullptr || current->watch->path() != path || !same_file(current->watch->path(), current->stamp) ||
        current->watch->pending() || !holds(*current->loaded)) {
      return nullptr;
    }
    if (published_.checks.load() != before) return nullptr;
    return share(current);
  }

  // Whether the path's stamp is the one taken before the load; true without one (the watch alone tells).
  [[nodiscard]] static bool same_file(const std::string& path, const std::optional<FileStamp>& stamp) {
    if (!stamp) return true;
    const auto now = FileStamp::of(path);
    return now && now->same_as(*stamp);
  }

  [[nodiscard]] bool holds(const T& loaded) const { return holds_ == nullptr || holds_(loaded); }

  static Loaded share(const std::shared_ptr<const Current>& current) { return Loaded(current, current->loaded.get()); }

  [[nodiscard]] View& this_thread_view() const {
    static thread_local Views views;
    return views.of(published_.instance);
  }

  // This thread's copy of the published Current, taken anew when a check published another since.
  [[nodiscard]] const std::shared_ptr<const Current>& refreshed(View& view) const {
    // Read before current_: should a check publish between the two, this view holds the later load
    // under the earlier generation, and is taken again at the next use.
    const auto generation = published_.generation.load();
    if (view.generation != generation) {
      const auto current = current_.load();
      view.current = current ? std::make_shared<const Current>(*current) : nullptr;
      view.generation = generation;
    }
    return view.current;
  }

  void publish(std::shared_ptr<const Current> current) {
    current_.store(std::move(current));
    published_.generation.fetch_add(1);
  }

  // One check at a time: a check that takes an event publishes its load before the next one looks.
  // A check that finds the file unchanged (the events queued were of other names) also answers, from
  // `began` on, for the thread whose `view` it is.
  [[nodiscard]] tl::expected<Loaded, Error> check(std::string_view path, View& view, Clock::time_point began) {
    std::unique_lock lock(mutex_);
    {
      const Checking checking(published_.checks);
      const bool watch_holds = watch_ && watch_->path() == path && !watch_->changed();
      if (watch_holds && loaded_ && same_file(watch_->path(), stamp_) && holds(*loaded_)) {
        view.checked_at = began;
        return loaded_;
      }
      publish(nullptr);
      loaded_.reset();
      if (!watch_holds) {
        watch_.reset();
        watch(path);
      }
      if (watch_) {
        // The watch and the stamp stand before the load: a change during the load shows at the next use.
        stamp_ = FileStamp::of(watch_->path());
        auto result = load_(watch_->path());
        if (result) {
          loaded_ = *result;
          publish(std::make_shared<const Current>(Current{watch_, loaded_, stamp_}));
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

  static inline Instances instances_;

  Published published_;
  const Load load_;
  const Holds holds_;
  std::atomic<std::shared_ptr<const Current>> current_;
  std::mutex mutex_;
  std::shared_ptr<PathWatch> watch_;
  Loaded loaded_;  // loaded after watch_ was set; null when the last load failed
  std::optional<FileStamp> stamp_;  // taken before loaded_ was
  std::string unwatched_path_;
  std::chrono::steady_clock::time_point retry_at_;
};

}  // namespace ostrel::files
