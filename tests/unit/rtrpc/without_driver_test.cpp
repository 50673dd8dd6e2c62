// On a machine without the SDK's kernel driver (and without the interposer), the raw socket opens but
// the driver's socket options do not exist.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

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

// The whole output of a failed exchange: one line, unfiltered and unnamed, since the log configuration
// read before it fails as well and writes nothing of its own.
std::regex failure_line(const std::string& option_call) {
  if (!raw_sockets_allowed()) return std::regex(R"(\[1\]\[\] \d\d:\d\d:\d\d socket error\(\d+\) [^\n]+\n)");
  return std::regex(R"(\[1\]\[\] \d\d:\d\d:\d\d )" + option_call + R"( error\(92\) Protocol not available\n)");
}

TEST(WithoutDriverTest, GetOperationFailsWithProtocolNotAvailable) {
  std::uint32_t link = 0xDEAD;
  testing::internal::CaptureStderr();
  const std::int32_t result = rtrpc_port_link_get(0, 1, &link);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, kTransportFailed);
  EXPECT_EQ(link, 0xDEADU);
  EXPECT_TRUE(std::regex_match(written, failure_line("getsockopt"))) << written;
}

TEST(WithoutDriverTest, SetOperationFailsTheSameWay) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(rtrpc_port_adminEnable_set(0, 1, 1), kTransportFailed);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(written, failure_line("setsockopt"))) << written;
}

}  // namespace
}  // namespace rtrpc
