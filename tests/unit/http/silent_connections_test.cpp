// The silent connections: closed oldest first, each once; one that leaves the list (it sent its first
// record, or it ended) is never closed for a newcomer.
#include "http/silent_connections.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <vector>

namespace ostrel::http {
namespace {

TEST(SilentConnections, ClosesTheOldestListedOnceEach) {
  SilentConnections silent;
  std::vector<int> closed;
  std::list<SilentConnections::Listed> listed;
  for (int i = 0; i < 4; ++i) listed.push_back(silent.list());
  // The first one is closed before it says how: it is closed when it does.
  EXPECT_TRUE(silent.close_oldest());
  EXPECT_TRUE(closed.empty());
  int i = 0;
  for (auto& connection : listed) connection.close_with([&closed, i = i++] { closed.push_back(i); });
  EXPECT_EQ(closed, (std::vector<int>{0}));
  listed.pop_front();
  EXPECT_EQ(silent.count(), 3U);
  // The oldest but one leaves the list.
  listed.erase(std::next(listed.begin()));
  EXPECT_EQ(silent.count(), 2U);
  EXPECT_TRUE(silent.close_oldest());
  EXPECT_EQ(silent.count(), 1U);
  // Those closed leave the list when their connections are gone, and are not closed again.
  listed.pop_front();
  EXPECT_TRUE(silent.close_oldest());
  EXPECT_FALSE(silent.close_oldest());
  EXPECT_EQ(closed, (std::vector<int>{0, 1, 3}));
  listed.clear();
  EXPECT_EQ(silent.count(), 0U);
}

}  // namespace
}  // namespace ostrel::http
