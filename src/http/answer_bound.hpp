// How large an answer may grow where its request was read. A quick route runs on the io thread, and
// every byte of its answer built there holds that thread's other connections; one that would outgrow
// the bound (a list of thousands of users) is built on its route's lane instead.
#pragma once

#include <cstddef>
#include <limits>

namespace ostrel::http {

// Some hundred microseconds of JSON writing.
inline constexpr std::size_t kInlineAnswerBound = 64 * 1024;

// Thrown by json_answer when the answer it writes outgrows the bound of its thread.
struct AnswerOutgrewThread {};

// The bound of the answers the calling thread writes: none (the largest size) unless an
// InlineAnswerBound lives on it.
[[nodiscard]] std::size_t answer_bound() noexcept;

// Bounds the answers written on this thread for as long as it lives.
class InlineAnswerBound {
 public:
  InlineAnswerBound() noexcept;
  ~InlineAnswerBound();
  InlineAnswerBound(const InlineAnswerBound&) = delete;
  InlineAnswerBound& operator=(const InlineAnswerBound&) = delete;

 private:
  std::size_t outer_;
};

}  // namespace ostrel::http
