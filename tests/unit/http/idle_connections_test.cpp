// The idle connections: the one idle longest is closed for a newcomer, once; going idle again keeps no
// place, staying idle keeps it; a connection busy or gone is never closed.
#include "http/idle_connections.hpp"

#include <gtest/gtest.h>

#include <list>
#include <vector>

namespace ostrel::http {
namespace {

TEST(IdleConnections, ClosesTheOneIdleLongestOnceAndNeverOneBusyOrGone) {
  IdleConnections idle;
  std::vector<int> closed;
  std::list<IdleConnections::Member> members;
  for (int i = 0; i < 5; ++i) {
    members.push_back(idle.join());
    members.back().close_with([&closed, i] { closed.push_back(i); });
  }
  auto member = [&](int i) -> IdleConnections::Member& { return *std::next(members.begin(), i); };
  EXPECT_FALSE(idle.close_longest_idle()) << "none is idle yet";

  for (const int i : {1, 0, 2, 3, 4}) member(i).mark_idle();
  member(1).mark_idle();  // idle already: keeps its place
  EXPECT_TRUE(idle.close_longest_idle());
  EXPECT_EQ(closed, (std::vector<int>{1}));
  EXPECT_TRUE(member(1).taken());

  // 0 has a request, then waits again: now the newest.
  member(0).mark_busy();
  member(0).mark_idle();
  // 2 is taken but gets a request before its close is carried out: it is not taken any more.
  EXPECT_TRUE(idle.close_longest_idle());
  EXPECT_EQ(closed, (std::vector<int>{1, 2}));
  member(2).mark_busy();
  EXPECT_FALSE(member(2).taken());

  // 3 is gone.
  members.erase(std::next(members.begin(), 3));
  EXPECT_TRUE(idle.close_longest_idle());
  EXPECT_TRUE(idle.close_longest_idle());
  EXPECT_EQ(closed, (std::vector<int>{1, 2, 4, 0}));
  EXPECT_FALSE(idle.close_longest_idle()) << "each is closed once";
}

}  // namespace
}  // namespace ostrel::http
