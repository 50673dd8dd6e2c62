#include "http/connection_bounds.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace ostrel::http {
namespace {

struct BoundsCase {
  std::size_t descriptors;
  std::size_t connections;
  std::size_t handshakes;
};

TEST(ConnectionBounds, LeaveDescriptorsForTheDaemonAndBoundHandshakesMore) {
  const BoundsCase cases[] = {
      {16, 8, 2}, {128, 64, 16}, {256, 128, 32}, {1024, 768, 192}, {20000, 15000, 256}, {1048576, 786432, 256},
  };
  for (const auto& row : cases) {
    const auto bounds = connection_bounds(row.descriptors);
    EXPECT_EQ(bounds.connections, row.connections) << row.descriptors;
    EXPECT_EQ(bounds.handshakes, row.handshakes) << row.descriptors;
  }
}

}  // namespace
}  // namespace ostrel::http
