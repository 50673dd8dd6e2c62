/*
 * Keeps the bound as a per-thread value that each guard saves and puts back, so nested guards must
 * end in reverse order.
 */
#include "http/answer_bound.hpp"

namespace ostrel::http {
namespace {

thread_local std::size_t this_thread_bound = std::numeric_limits<std::size_t>::max();

}  // namespace

std::size_t answer_bound() noexcept { return this_thread_bound; }

InlineAnswerBound::InlineAnswerBound() noexcept : outer_(this_thread_bound) { this_thread_bound = kInlineAnswerBound; }

InlineAnswerBound::~InlineAnswerBound() { this_thread_bound = outer_; }

}  // namespace ostrel::http
