// The datastore features' backend work, on a copy of the seeded repository of the datastore stand-in
// with all 28 ports configured: reading the VLANs and the spanning-tree configuration, a VLAN change
// touching every port, and the apply alone beside its parts (the validated tree printed as JSON, and the
// atomic replacement of a file of that size: write, fsync, rename, fsync of the directory).
// Run from the release build tree: build/release/bench/datastore_bench (it needs the seed repository
// that the build makes, OSTREL_SEED_REPOSITORY).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sysrepo.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "configuring/native/stp.hpp"
#include "configuring/native/vlan.hpp"
#include "rtk/sysrepo_session.hpp"

namespace {

using namespace ostrel;
namespace session = rtk::sysrepo_session;

// A private repository, configured once: every port a trunk with two tagged VLANs and a native VLAN,
// spanning tree on with every port taking part.
class Datastore {
 public:
  Datastore() {
    char pattern[] = "/tmp/ostrel-datastore-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::filesystem::copy(OSTREL_SEED_REPOSITORY, dir_ / "repository", std::filesystem::copy_options::recursive);
    ::setenv("SYSREPO_REPOSITORY_PATH", (dir_ / "repository").c_str(), 1);
    if (!session::init_sysrepo(holder_)) std::abort();
    std::vector<models::vlan::VLAN> vlans(3);
    for (std::size_t i = 0; i < vlans.size(); ++i) {
      vlans[i].id = static_cast<std::uint16_t>(10 * (i + 1));
      vlans[i].ports.fill(i == 0 ? models::vlan::VLANState::Untagged : models::vlan::VLANState::Tagged);
    }
    if (!configuring::native::vlan::set_vlans_config(vlans, holder_)) std::abort();
    models::stp::STPConfig stp{.state = models::ProtocolState::Enable,
                               .version = models::stp::STPVersion::RSTP,
                               .bridge_priority = 32768,
                               .hello_time = 2,
                               .forward_delay = 15,
                               .max_age = 20,
                               .max_hop = 20,
                               .transmit_count = 6};
    stp.ports.fill({.state = models::ProtocolState::Enable, .path_cost = 20000, .priority = 128});
    if (!configuring::native::stp::set_stp_config(stp, holder_)) std::abort();
  }
  ~Datastore() { std::filesystem::remove_all(dir_); }

  session::SessionHolder& holder() { return holder_; }
  [[nodiscard]] std::filesystem::path running_file() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "repository")) {
      if (entry.is_regular_file() && entry.path().filename().string().find("running") != std::string::npos) {
        return entry.path();
      }
    }
    return {};
  }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  // Never freed: the session is never closed, as in the daemon.
  session::SessionHolder& holder_ = *new session::SessionHolder();
};

Datastore& datastore() {
  static Datastore instance;
  return instance;
}

void BM_GetVlansConfig(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(configuring::native::vlan::get_vlans_config(datastore().holder()));
}
BENCHMARK(BM_GetVlansConfig)->Unit(benchmark::kMicrosecond);

void BM_GetStpConfig(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(configuring::native::stp::get_stp_config(datastore().holder()));
}
BENCHMARK(BM_GetStpConfig)->Unit(benchmark::kMicrosecond);

// Every port's native VLAN moves between 10 and 11, so every iteration changes 28 leaves.
void BM_SetVlansConfig28Ports(benchmark::State& state) {
  std::uint16_t id = 11;
  for (auto _ : state) {
    models::vlan::VLAN vlan{.id = id};
    vlan.ports.fill(models::vlan::VLANState::Untagged);
    if (!configuring::native::vlan::set_vlans_config({vlan}, datastore().holder())) state.SkipWithError("refused");
    id = id == 10 ? 11 : 10;
  }
}
BENCHMARK(BM_SetVlansConfig28Ports)->Unit(benchmark::kMicrosecond);

// One leaf staged and applied: the stand-in validates the whole tree, prints it and replaces its file.
void BM_ApplyOneLeaf(benchmark::State& state) {
  const std::string path = "/openconfig-spanning-tree:stp/rstp/config/hold-count";
  unsigned count = 1;
  for (auto _ : state) {
    auto guard = session::get_session(datastore().holder());
    if (!session::set_string(guard, path, std::to_string(count++ % 10 + 1))) state.SkipWithError("refused");
    if (!session::apply_changes(guard)) state.SkipWithError("not applied");
  }
}
BENCHMARK(BM_ApplyOneLeaf)->Unit(benchmark::kMicrosecond);

// The file part of an apply alone: the running data's size written as the stand-in writes it.
void BM_AtomicReplaceOfTheRunningFile(benchmark::State& state) {
  std::stringstream content;
  content << std::ifstream(datastore().running_file()).rdbuf();
  const std::string text = content.str();
  const std::filesystem::path target = datastore().dir() / "copy.json";
  const std::filesystem::path temporary = datastore().dir() / "copy.json.tmp";
  for (auto _ : state) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
    std::filesystem::rename(temporary, target);
    const int dir = ::open(datastore().dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_AtomicReplaceOfTheRunningFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
