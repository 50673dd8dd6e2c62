// Idle TLS connections cost the daemon a few kB each on either protocol, and the memory a burst of them
// took goes back to the system once they close (it stayed at the burst's peak, 70-100 kB a connection).
#include <sched.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon.hpp"
#include "support/held_tls_connection.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kConnections = 250;
// Measured: 15-19 kB (HTTP/1.1) a connection; the buffers this bound keeps out cost 60-80 kB more.
constexpr std::size_t kPerHttp1ConnectionKib = 40;
// Measured: 22-23 kB once quiet, 30-31 kB while the pages the HTTP/2 session worked in (its frame
// buffer, its stream table) stayed resident.
constexpr std::size_t kPerHttp2ConnectionKib = 27;
// Long enough for the connections to count as quiet, so that they have given back what they can.
constexpr auto kSettle = 2s;
// What may stay resident once they are closed: pages that objects still in use keep, where the burst
// itself took 20-25 MB.
constexpr std::size_t kKeptAfterCloseKib = 6 * 1024;
constexpr auto kGiveBackWithin = 15s;
// A burst of this many, and what may stay resident after it: the records the server keeps for the
// sockets it has had open at once (about 200 bytes each) and per-thread caches. Measured: 1.0-1.2 MB,
// where records kept among the connections' memory and free heap tops kept 4.8-5.7 MB resident.
constexpr std::size_t kBurst = 1000;
constexpr std::size_t kKeptAfterBurstKib = 2 * 1024;

class ConnectionMemory : public ::testing::TestWithParam<HeldProtocol> {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // Its allocator decides what a connection costs (redzones, per-thread caches filled in batches: 55 to
    // 160 kB a connection with the load of other tests) and when memory goes back.
    GTEST_SKIP() << "memory is measured in builds with the C library's allocator, which the sanitizer replaces";
#endif
    // A descriptor for each connection on either side; the daemon inherits the limit.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    dir_.write("templates/small.txt", std::string(1024, 's'));
    // The daemon (inheriting this affinity) runs on two processors as in the benchmark, so two
    // workers: each worker keeps caches of its own, and the figures must not depend on this machine.
    cpu_set_t mine;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    daemon_ = RunningDaemon::start(dir_);
    ASSERT_EQ(::sched_setaffinity(0, sizeof mine, &mine), 0);
    ASSERT_NE(daemon_, nullptr);
    // What one request makes once per process (per-thread caches, the file's first read) is not the
    // connections' cost.
    ASSERT_EQ(HeldTlsConnection(daemon_->port(), GetParam()).get("/small.txt"), 200U);
    std::this_thread::sleep_for(1s);
    idle_ = memory();
    ASSERT_NE(idle_.rss_kib, 0U);
  }

  // `count` connections, each after one GET.
  void open_connections(std::size_t count = kConnections) {
    for (std::size_t i = 0; i < count; ++i) {
      connections_.push_back(std::make_unique<HeldTlsConnection>(daemon_->port(), GetParam()));
      ASSERT_EQ(connections_.back()->get("/small.txt"), 200U) << "connection " << i;
    }
    std::this_thread::sleep_for(kSettle);
  }

  ProcessMemory memory() { return process_memory(daemon_->process().pid()); }

  // Closes the connections and waits up to kGiveBackWithin for the RSS to fall within `kept_kib` of idle.
  ProcessMemory close_connections(std::size_t kept_kib) {
    connections_.clear();
    ProcessMemory closed;
    for (const auto deadline = std::chrono::steady_clock::now() + kGiveBackWithin; std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(500ms);
      closed = memory();
      if (closed.rss_kib <= idle_.rss_kib + kept_kib) break;
    }
    return closed;
  }

  DaemonDir dir_;
  std::unique_ptr<RunningDaemon> daemon_;
  ProcessMemory idle_;
  std::vector<std::unique_ptr<HeldTlsConnection>> connections_;
};

TEST_P(ConnectionMemory, IdleConnectionsCostLittle) {
  open_connections();
  const ProcessMemory held = memory();
  // Signed: with nothing held per connection the difference may come out below zero.
  const auto grown = static_cast<std::int64_t>(held.anonymous_kib) - static_cast<std::int64_t>(idle_.anonymous_kib);
  const auto bound = GetParam() == HeldProtocol::Http1 ? kPerHttp1ConnectionKib : kPerHttp2ConnectionKib;
  EXPECT_LT(grown / static_cast<std::int64_t>(kConnections), static_cast<std::int64_t>(bound))
      << "idle " << idle_.anonymous_kib << " kB, with the connections " << held.anonymous_kib << " kB";
}

TEST_P(ConnectionMemory, MemoryGoesBackOnceTheyClose) {
  open_connections();
  const ProcessMemory held = memory();
  const ProcessMemory closed = close_connections(kKeptAfterCloseKib);
  EXPECT_LE(closed.rss_kib, idle_.rss_kib + kKeptAfterCloseKib)
      << "idle " << idle_.rss_kib << " kB, with the connections " << held.rss_kib << " kB";
}

// What the server keeps for good after a burst lies together rather than scattered among the burst's
// freed memory, where each small record held a page resident.
TEST_P(ConnectionMemory, LittleStaysAfterABurst) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 2 * kBurst + 256) GTEST_SKIP() << "too few descriptors allowed: " << files.rlim_cur;
  open_connections(kBurst);
  const ProcessMemory held = memory();
  const ProcessMemory closed = close_connections(kKeptAfterBurstKib);
  EXPECT_LE(closed.rss_kib, idle_.rss_kib + kKeptAfterBurstKib)
      << "idle " << idle_.rss_kib << " kB, with the connections " << held.rss_kib << " kB";
}

INSTANTIATE_TEST_SUITE_P(Protocols, ConnectionMemory, ::testing::Values(HeldProtocol::Http1, HeldProtocol::Http2),
                         [](const auto& info) { return info.param == HeldProtocol::Http1 ? "Http1" : "Http2"; });

}  // namespace
}  // namespace ostrel::test
