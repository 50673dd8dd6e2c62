#include "unique_function.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>

namespace ostrel {
namespace {

struct Counts {
  int alive = 0;
  int calls = 0;
  const void* called_at = nullptr;  // where the callable was when it was last called
};

// A callable that counts itself in `counts`, `Padding` bytes larger than a pointer.
template <std::size_t Padding>
struct Counted {
  explicit Counted(Counts& counts) : counts(&counts) { ++counts.alive; }
  Counted(Counted&& other) noexcept : counts(other.counts) { ++counts->alive; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() { --counts->alive; }
  int operator()(int x) {
    ++counts->calls;
    counts->called_at = this;
    return x + static_cast<int>(Padding);
  }
  Counts* counts;
  std::array<char, Padding> padding{};
};

using Small = Counted<8>;
using Large = Counted<64>;

template <typename Function>
bool called_in_place(const Function& function, const Counts& counts) {
  const auto* begin = reinterpret_cast<const char*>(&function);
  const auto* at = static_cast<const char*>(counts.called_at);
  return at >= begin && at < begin + sizeof function;
}

TEST(UniqueFunction, HoldsASmallCallableInPlaceAndALargeOneApart) {
  Counts small_counts;
  UniqueFunction<int(int)> small{Small(small_counts)};
  EXPECT_EQ(small(1), 9);
  EXPECT_TRUE(called_in_place(small, small_counts));

  Counts large_counts;
  UniqueFunction<int(int)> large{Large(large_counts)};
  EXPECT_EQ(large(1), 65);
  EXPECT_FALSE(called_in_place(large, large_counts));
}

// What a responder captures: the connection's sole handle.
TEST(UniqueFunction, HoldsAMoveOnlyCallable) {
  UniqueFunction<int(int)> f([owned = std::make_unique<int>(40)](int x) { return *owned + x; });
  EXPECT_EQ(f(2), 42);
}

// Moving must not throw: a callable that may throw as it moves is kept apart, whatever its size.
TEST(UniqueFunction, KeepsACallableThatMayThrowAsItMovesApart) {
  struct MayThrow {
    explicit MayThrow(Counts& counts) : counts(&counts) {}
    MayThrow(MayThrow&& other) noexcept(false) : counts(other.counts) {}
    int operator()() {
      counts->called_at = this;
      return 7;
    }
    Counts* counts;
  };
  Counts counts;
  UniqueFunction<int()> f{MayThrow(counts)};
  EXPECT_EQ(f(), 7);
  EXPECT_FALSE(called_in_place(f, counts));
}

template <typename Callable>
class UniqueFunctionOf : public ::testing::Test {};
using Sizes = ::testing::Types<Small, Large>;
TYPED_TEST_SUITE(UniqueFunctionOf, Sizes);

TYPED_TEST(UniqueFunctionOf, MovesTheCallableAlongAndDestroysItOnce) {
  Counts counts;
  {
    UniqueFunction<int(int)> first{TypeParam(counts)};
    EXPECT_EQ(counts.alive, 1);
    UniqueFunction<int(int)> second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from function is empty
    ASSERT_TRUE(second);
    UniqueFunction<int(int)> third;
    third = std::move(second);
    EXPECT_FALSE(second);  // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(third);
    EXPECT_EQ(counts.alive, 1);
    third(0);
    third(0);
    EXPECT_EQ(counts.calls, 2);
  }
  EXPECT_EQ(counts.alive, 0);
}

TYPED_TEST(UniqueFunctionOf, AssigningDestroysWhatWasHeld) {
  Counts old_counts;
  Counts new_counts;
  UniqueFunction<int(int)> f{TypeParam(old_counts)};
  f = UniqueFunction<int(int)>{TypeParam(new_counts)};
  EXPECT_EQ(old_counts.alive, 0);
  EXPECT_EQ(new_counts.alive, 1);
  f = nullptr;
  EXPECT_FALSE(f);
  EXPECT_EQ(new_counts.alive, 0);
  EXPECT_EQ(old_counts.calls + new_counts.calls, 0);
}

}  // namespace
}  // namespace ostrel
