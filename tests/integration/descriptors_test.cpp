// The daemon starts child programs (sysupgrade, reboot, pidof): none of them may inherit its sockets or
// files, so every descriptor the daemon opens is close-on-exec, accepted connections included, and
// what libraries open without it (liblldpctl's control socket) is closed in the child. Run in the LLDP
// sandbox, which has an lldpd to hold a connection to.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api_harness.hpp"
#include "lldp_sandbox.hpp"
#include "support/daemon.hpp"
#include "support/process.hpp"
#include "support/raw_connection.hpp"
#include "support/scratch_dir.hpp"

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

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The inodes of the unix sockets among a process's descriptors.
std::set<std::string> unix_sockets_of(const std::string& pid) {
  std::set<std::string> unix_inodes;
  std::istringstream table(read_text("/proc/net/unix"));
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 7 && fields >> field; ++i) {
    }
    unix_inodes.insert(field);
  }
  std::set<std::string> found;
  for (const auto& [number, descriptor] : descriptors_of(pid)) {
    if (!descriptor.target.starts_with("socket:[")) continue;
    const std::string inode = descriptor.target.substr(8, descriptor.target.size() - 9);
    if (unix_inodes.contains(inode)) found.insert(inode);
  }
  return found;
}

std::vector<pid_t> lldpd_processes() {
  const auto found = run("/bin/sh", {.args = {"-c", "pidof lldpd"}});
  std::vector<pid_t> pids;
  std::istringstream words(found.out);
  for (pid_t pid = 0; words >> pid;) pids.push_back(pid);
  return pids;
}

// liblldpctl makes its control socket without close-on-exec. While one request waits on lldpd (stopped
// here), another starts pidof: the pidof on the daemon's PATH lists the descriptors it got, then
// answers for the real one, or that lldpd does not run once the test says so.
TEST(ServingDescriptors, NoDescriptorReachesAChildWhileAnLldpdConnectionIsOpen) {
  const std::string outside = outside_lldp_sandbox();
  ASSERT_EQ(outside, "") << "refusing to run LLDP tests outside the sandbox";
  const ScratchDir scratch;
  const auto bin = scratch.path() / "bin";
  const auto listings = scratch.path() / "listings";
  const auto stopped = scratch.path() / "lldpd-stopped";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(listings);
  const std::string real_pidof = run("/bin/sh", {.args = {"-c", "command -v pidof"}}).out;
  ASSERT_FALSE(real_pidof.empty());
  {
    std::ofstream(bin / "pidof") << "#!/bin/sh\nls /proc/self/fd >\"" << listings.string() << "/$$\"\n"
                                 << "if [ -e \"" << stopped.string() << "\" ]; then exit 1; fi\n"
                                 << "exec " << real_pidof.substr(0, real_pidof.find('\n')) << " \"$@\"\n";
  }
  std::filesystem::permissions(bin / "pidof", std::filesystem::perms(0755));
  const char* path = std::getenv("PATH");
  const auto api = ApiDaemon::start({{"lldp", false, {"LLDP"}, {"LLDP"}}},
                                    {{"PATH", bin.string() + ":" + (path != nullptr ? path : "")}});
  ASSERT_NE(api, nullptr);
  const auto call = [&api](const std::string& method, const std::string& route) {
    return api->call(Protocol::Http1, "lldp", {method, route});
  };
  ASSERT_EQ(call("POST", "/lldp/activate").status, 200u);
  const auto lldpd = lldpd_processes();
  ASSERT_FALSE(lldpd.empty());
  const std::string daemon_pid = std::to_string(api->daemon().process().pid());
  const auto before = unix_sockets_of(daemon_pid);

  for (const pid_t pid : lldpd) ::kill(pid, SIGSTOP);
  auto held = std::async(std::launch::async, [&call] { return call("GET", "/lldp/statistics"); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool connected = false;
  while (!connected && std::chrono::steady_clock::now() < deadline) {
    for (const auto& inode : unix_sockets_of(daemon_pid)) connected = connected || !before.contains(inode);
    if (!connected) std::this_thread::sleep_for(20ms);
  }
  std::filesystem::remove_all(listings);
  std::filesystem::create_directories(listings);
  std::ofstream(stopped) << "";
  const auto while_held = connected ? call("GET", "/lldp/statistics") : ApiAnswer{};
  std::filesystem::remove(stopped);
  for (const pid_t pid : lldpd) ::kill(pid, SIGCONT);
  EXPECT_EQ(held.get().status, 200u);
  call("POST", "/lldp/deactivate");

  ASSERT_TRUE(connected) << "no request held a connection to lldpd";
  EXPECT_EQ(while_held.status, 200u) << while_held.body;
  std::size_t seen = 0;
  for (const auto& listing : std::filesystem::directory_iterator(listings)) {
    ++seen;
    // The three standard descriptors and the directory ls reads.
    EXPECT_EQ(read_text(listing.path()), "0\n1\n2\n3\n") << "pidof " << listing.path().filename();
  }
  EXPECT_GE(seen, 1u);
}

}  // namespace
}  // namespace ostrel::test
