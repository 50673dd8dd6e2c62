// GET /api/v1/lldp/statistics with 28 neighbours, on the real lldpd: the handler's whole work (the
// state check through pidof, one library connection, the walk over the interfaces and neighbours, the
// JSON answer), the backend call and its state check alone. Each figure is the median (p50) and p90 of single requests.
// Run inside the LLDP sandbox, which provides the 28 neighbours:
//   scripts/sandbox/lldp-sandbox build/release/bench/lldp_statistics_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "configuring/native/lldp.hpp"
#include "configuring/native/lldp_daemon.hpp"
#include "endpoints/lldp_endpoints.hpp"
#include "http/request.hpp"
#include "models/user/records.hpp"

namespace {

using namespace ostrel;

// Times each iteration and reports the median and the 90th percentile in microseconds.
template <class Work>
void time_each(benchmark::State& state, Work&& work) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

void statistics_request(benchmark::State& state) {
  const endpoints::lldp_endpoints::Backend backend;
  time_each(state, [&backend] {
    http::Request request;
    request.method = "GET";
    request.set_target("/statistics", "/statistics");
    request.extensions.insert(models::user::Permissions{.view = {models::user::Permission::LLDP}});
    auto response = endpoints::lldp_endpoints::get_statistics(request, backend);
    if (response.status != 200) std::abort();
    benchmark::DoNotOptimize(response);
  });
}
BENCHMARK(statistics_request)->Unit(benchmark::kMicrosecond)->MinTime(3);

// The state check alone: one run of pidof.
void state_check(benchmark::State& state) {
  time_each(state, [] { benchmark::DoNotOptimize(configuring::native::lldp::status_check()); });
}
BENCHMARK(state_check)->Unit(benchmark::kMicrosecond)->MinTime(3);

// The backend call: the state check, one connection and the walk (the handler less its JSON answer).
void backend_call(benchmark::State& state) {
  time_each(state, [] {
    auto neighbours = configuring::native::lldp::get_lldp_statistic();
    if (!neighbours || neighbours->size() != 28) std::abort();
    benchmark::DoNotOptimize(neighbours);
  });
}
BENCHMARK(backend_call)->Unit(benchmark::kMicrosecond)->MinTime(3);

bool inside_sandbox() {
  const char* token = std::getenv("OSTREL_LLDP_SANDBOX");
  std::ifstream marker("/etc/ostrel-lldp-sandbox");
  std::string line;
  return token != nullptr && std::getline(marker, line) && line == token;
}

}  // namespace

int main(int argc, char** argv) {
  if (!inside_sandbox()) {
    std::cerr << "lldp_statistics_bench starts lldpd: run it through scripts/sandbox/lldp-sandbox\n";
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (!configuring::native::lldp::activate_or_deactivate_lldp_config(models::ProtocolState::Enable)) {
    std::cerr << "lldpd did not start\n";
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto neighbours = configuring::native::lldp::get_lldp_statistic();
    if (neighbours && neighbours->size() == 28) break;
    if (std::chrono::steady_clock::now() > deadline) {
      std::cerr << "the 28 neighbours were not heard\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)configuring::native::lldp::activate_or_deactivate_lldp_config(models::ProtocolState::Disable);
  return 0;
}
