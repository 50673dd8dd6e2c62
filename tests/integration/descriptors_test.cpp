// The daemon starts child programs (sysupgrade, reboot, pidof): none of them may inherit its sockets or
// files, so every descriptor the daemon opens is close-on-exec, accepted connections included.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "support/daemon.hpp"
#include "support/raw_connection.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

struct Descriptor {
  std::string target;  // what /proc/<pid>/fd/<n> links to, such as "socket:[1234]"
  unsigned long flags = 0;
};

// The open descriptors of a process by number, from /proc/<pid>/fd and fdinfo.
std::map<int, Descriptor> descriptors_of(const std::string& pid) {
  std::map<int, Descriptor> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
    std::error_code link_error;
    const auto target = std::filesystem::read_symlink(entry.path(), link_error);
    std::ifstream info("/proc/" + pid + "/fdinfo/" + entry.path().filename().string());
    std::string line;
    Descriptor descriptor{target.string()};
    while (std::getline(info, line)) {
      if (line.starts_with("flags:")) descriptor.flags = std::stoul(line.substr(6), nullptr, 8);
    }
    if (!link_error && info.is_open()) found.emplace(std::stoi(entry.path().filename().string()), descriptor);
  }
  return found;
}

std::size_t socket_count(const std::map<int, Descriptor>& descriptors) {
  std::size_t count = 0;
  for (const auto& [number, descriptor] : descriptors) count += descriptor.target.starts_with("socket:") ? 1 : 0;
  return count;
}

TEST(ServingDescriptors, EveryDescriptorOfTheDaemonIsCloseOnExec) {
  const DaemonDir dir;
  const auto daemon = RunningDaemon::start(dir);
  ASSERT_NE(daemon, nullptr);
  const std::string pid = std::to_string(daemon->process().pid());
  const RawConnection held(daemon->port());
  ASSERT_TRUE(held.connected());
  // The listener and the accepted connection; accepting is the daemon's to do, so wait for it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (socket_count(descriptors_of(pid)) < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const auto descriptors = descriptors_of(pid);
  ASSERT_GE(socket_count(descriptors), 2U);

  // What the test runner itself leaves inheritable reaches the daemon through no fault of its own.
  const auto own = descriptors_of("self");
  for (const auto& [number, descriptor] : descriptors) {
    if (number <= 2) continue;
    const auto inherited = own.find(number);
    if (inherited != own.end() && inherited->second.target == descriptor.target &&
        (inherited->second.flags & O_CLOEXEC) == 0 && !descriptor.target.starts_with("socket:")) {
      continue;
    }
    EXPECT_NE(descriptor.flags & O_CLOEXEC, 0U) << "descriptor " << number << " (" << descriptor.target << ")";
  }
}

}  // namespace
}  // namespace ostrel::test
