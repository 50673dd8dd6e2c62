// When the input that this thread reads files for was received, while it does: set by work that only
// reads (the authorization of a request, say), for the watched files it reads. A check of a file that
// began after the input was received has seen every change made before the input was sent, so such a
// check answers for it (see WatchedFile::get). Never around work that writes a file and reads it back,
// or reads to write: that needs the file as it is now, which is what every read outside this gets.
#pragma once

#include <chrono>
#include <utility>

namespace ostrel {

class ReadsForInputReceived {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReadsForInputReceived(Clock::time_point received) : outer_(std::exchange(current_, received)) {}
  ~ReadsForInputReceived() { current_ = outer_; }
  ReadsForInputReceived(const ReadsForInputReceived&) = delete;
  ReadsForInputReceived& operator=(const ReadsForInputReceived&) = delete;

  // The latest time outside any such work: then a read sees the file as it is.
  [[nodiscard]] static Clock::time_point current() { return current_; }

 private:
  static inline thread_local Clock::time_point current_ = Clock::time_point::max();
  Clock::time_point outer_;
};

}  // namespace ostrel
