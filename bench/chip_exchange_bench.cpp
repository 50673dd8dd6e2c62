// Where one chip exchange spends its time: the simulator's own work (in process), a Unix-socket round
// trip to the simulator process (one connection per exchange, as the interposer makes), and the whole
// exchange as the daemon makes it (raw socket through the interposer). Run by bench/ports/run, which
// starts the simulator and preloads the interposer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/chipsim/protocol.hpp"
#include "platform/chipsim/simulator.hpp"
#include "rtrpc/port.hpp"

namespace {

void SimulatorInProcess(benchmark::State& state) {
  platform::chipsim::Simulator simulator;
  const auto command = rtrpc::stubs::rtrpc_port_link_get::kOperation.command();
  for (auto _ : state) {
    std::vector<std::uint8_t> record(rtrpc::kHeaderLength + 696, 0);
    record[rtrpc::kHeaderLength + 24] = 3;
    benchmark::DoNotOptimize(simulator.handle(rtrpc::Direction::get, command, std::move(record)));
  }
}
BENCHMARK(SimulatorInProcess);

// A control command the simulator refuses at once: a bare connection round trip.
void UnixSocketRoundTrip(benchmark::State& state) {
  const char* socket_path = std::getenv(platform::chipsim::kSocketVariable);
  if (socket_path == nullptr) {
    state.SkipWithError("CHIPSIM_SOCKET is not set");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(platform::chipsim::control(socket_path, "nothing"));
}
BENCHMARK(UnixSocketRoundTrip)->UseRealTime();

void ExchangeThroughInterposer(benchmark::State& state) {
  std::uint32_t link = 0;
  for (auto _ : state) {
    if (rtrpc_port_link_get(0, 3, &link) != 0) {
      state.SkipWithError("the exchange failed: is the interposer preloaded and the simulator running?");
      return;
    }
  }
}
BENCHMARK(ExchangeThroughInterposer)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
