// The static unicast table of 4096 entries read from the chip simulator: one chip exchange, the walk of
// the whole table (one exchange per entry, and one for the end), and the GET handler with its JSON answer.
// Run through bench/l2_table/run, which starts the simulator and preloads the interposer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "configuring/native/l2_table.hpp"
#include "endpoints/l2_table_endpoints.hpp"
#include "http/request.hpp"
#include "models/user/records.hpp"
#include "rtrpc/l2.hpp"

namespace {

using namespace ostrel;

constexpr std::uint32_t kEntries = 4096;

// Fills the chip with kEntries static entries once (VLAN 1 to 4095 and 1 again, distinct MACs).
void seed_static_table() {
  static const bool seeded = [] {
    if (std::getenv("CHIPSIM_SOCKET") == nullptr) throw std::runtime_error("CHIPSIM_SOCKET is not set");
    const auto present = configuring::native::l2_table::static_ucast();
    if (!present) throw std::runtime_error(present.error().text());
    for (std::uint32_t i = static_cast<std::uint32_t>(present->size()); i < kEntries; ++i) {
      auto entry = configuring::native::l2_table::static_unicast_entry(
          {.port = static_cast<std::uint8_t>(i % 28),
           .vlan = static_cast<std::uint16_t>(1 + i % 4095),
           .mac = {0x00, 0x1B, 0x21, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                   static_cast<std::uint8_t>(i)}});
      if (rtrpc_l2_addr_add(0, &entry) != 0) throw std::runtime_error("the chip refused an entry");
    }
    return true;
  }();
  static_cast<void>(seeded);
}

void per_entry(benchmark::State& state) {
  state.counters["per_entry"] = benchmark::Counter(static_cast<double>(kEntries) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OneChipExchange(benchmark::State& state) {
  seed_static_table();
  for (auto _ : state) {
    std::uint32_t aging_time = 0;
    if (rtrpc_l2_agingTime_get(0, 0, &aging_time) != 0) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(aging_time);
  }
}
BENCHMARK(BM_OneChipExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StaticWalk(benchmark::State& state) {
  seed_static_table();
  for (auto _ : state) {
    auto items = configuring::native::l2_table::get_static_unicast_macs();
    if (!items || items->size() != kEntries) state.SkipWithError("the walk did not read the table");
    benchmark::DoNotOptimize(items);
  }
  per_entry(state);
}
BENCHMARK(BM_StaticWalk)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StaticUnicastHandler(benchmark::State& state) {
  seed_static_table();
  const endpoints::l2_table_endpoints::Backend backend;
  for (auto _ : state) {
    http::Request request;
    request.method = "GET";
    request.extensions.insert(models::user::Permissions{.view = {models::user::Permission::L2Table}});
    auto response = endpoints::l2_table_endpoints::static_unicast(request, backend);
    if (response.status != 200) state.SkipWithError("the handler failed");
    benchmark::DoNotOptimize(response);
  }
  per_entry(state);
}
BENCHMARK(BM_StaticUnicastHandler)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
