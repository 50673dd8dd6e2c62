// On a machine without the SDK's kernel driver (and without the interposer), the raw socket opens but
// the driver's socket options do not exist.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "rtrpc/port.hpp"
#include "rtrpc/result.hpp"

namespace rtrpc {
namespace {

bool raw_sockets_allowed() {
  const int fd = ::socket(AF_INET, SOCK_RAW, kRpcProtocol);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(WithoutDriverTest, GetOperationFailsWithProtocolNotAvailable) {
  std::uint32_t link = 0xDEAD;
  testing::internal::CaptureStderr();
  const std::int32_t result = rtrpc_port_link_get(0, 1, &link);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, kTransportFailed);
  EXPECT_EQ(link, 0xDEADU);
  if (raw_sockets_allowed()) {
    EXPECT_NE(written.find(" getsockopt error(92) Protocol not available\n"), std::string::npos) << written;
  } else {
    EXPECT_NE(written.find(" socket error("), std::string::npos) << written;
  }
}

TEST(WithoutDriverTest, SetOperationFailsTheSameWay) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(rtrpc_port_adminEnable_set(0, 1, 1), kTransportFailed);
  const std::string written = testing::internal::GetCapturedStderr();
  if (raw_sockets_allowed()) {
    EXPECT_NE(written.find("setsockopt error(92) Protocol not available"), std::string::npos) << written;
  }
}

}  // namespace
}  // namespace rtrpc
