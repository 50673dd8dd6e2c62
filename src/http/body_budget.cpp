/*
 * Counts the bytes of all shares in one atomic total, raised by compare-and-swap and lowered on
 * release; the mutex serves only the refusal log.
 */
#include "http/body_budget.hpp"

#include <utility>

#include <fmt/format.h>

#include "logging.hpp"

namespace ostrel::http {
namespace {

// As the refusals of new connections at the server's bounds.
constexpr std::chrono::seconds kReportInterval{60};

}  // namespace

// The source is left with 0 bytes, so its destructor gives nothing back twice.
BodyBudget::Share::Share(Share&& other) noexcept
    : budget_(other.budget_), bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Share& BodyBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    // The bytes held go back to the old budget before budget_ is replaced.
    release();
    budget_ = other.budget_;
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BodyBudget::Share::grow_to(std::size_t bytes) {
  if (bytes <= bytes_) return true;
  // Only the difference is taken: a share of 1000 growing to 1500 asks for 500.
  if (!budget_->take(bytes - bytes_)) {
    budget_->refused(bytes);
    return false;
  }
  bytes_ = bytes;
  return true;
}

void BodyBudget::Share::release() noexcept {
  if (bytes_ != 0) budget_->give_back(std::exchange(bytes_, 0));
}

bool BodyBudget::take(std::size_t bytes) {
  auto used = in_use_.load(std::memory_order_relaxed);
  do {
    // Subtracts because used + bytes could wrap; used stays within total_ as every taking passes
    // this test. A failed exchange reloads used and tests again.
    if (bytes > total_ - used) return false;
  } while (!in_use_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void BodyBudget::refused(std::size_t wanted) {
  const std::lock_guard lock(refusals_mutex_);
  ++refusals_;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_report_) return;
  next_report_ = now + kReportInterval;
  logging::warn("ostrel", fmt::format("refusing request bodies: {} bytes of bodies in progress of at most {}, "
                                      "a body of {} bytes refused; {} refused since the last such line",
                                      in_use(), total_, wanted, refusals_));
  refusals_ = 0;
}

}  // namespace ostrel::http
