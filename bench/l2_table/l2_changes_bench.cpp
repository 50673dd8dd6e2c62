// An L2 table change's work between the chip calls: a DELETE naming every MAC of a table of N static
// entries, and a POST replacing every entry, each finding the first current entry of its MAC. The chip
// operations answer at once, so that only the finding is measured. Needs no chip simulator.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "configuring/native/l2_entries.hpp"
#include "configuring/native/l2_table_changes.hpp"

namespace {

using namespace ostrel;
using configuring::native::l2_table::rtk_l2_ucastAddr_s;

models::l2_table::UnicastItem item(std::uint32_t i) {
  return {.port = static_cast<std::uint8_t>(i % 28),
          .vlan = static_cast<std::uint16_t>(1 + i % 4095),
          .mac = {0x00, 0x1B, 0x21, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                  static_cast<std::uint8_t>(i)}};
}

struct Table {
  std::vector<rtk_l2_ucastAddr_s> entries;
  std::vector<models::l2_table::UnicastItem> items;
  std::vector<models::MacAddress> macs;
};

Table table_of(std::uint32_t size) {
  Table table;
  for (std::uint32_t i = 0; i < size; ++i) {
    table.items.push_back(item(i));
    table.entries.push_back(configuring::native::l2_table::static_unicast_entry(table.items.back()));
    table.macs.push_back(table.items.back().mac);
  }
  return table;
}

const configuring::native::l2_table::EntryOperations<rtk_l2_ucastAddr_s> kChipAnswersAtOnce{
    .add = [](rtk_l2_ucastAddr_s*) { return 0; },
    .del = [](std::uint32_t, const rtrpc::Mac*) { return 0; },
};

void BM_DeleteEveryMac(benchmark::State& state) {
  const Table table = table_of(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto done = configuring::native::l2_table::delete_macs(table.entries, table.macs, kChipAnswersAtOnce);
    if (!done) state.SkipWithError("a delete failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeleteEveryMac)->Arg(4096)->Arg(32768)->Arg(122880)->Unit(benchmark::kMillisecond);

void BM_ReplaceEveryEntry(benchmark::State& state) {
  const Table table = table_of(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto done = configuring::native::l2_table::add_items(table.entries, table.items, kChipAnswersAtOnce);
    if (!done) state.SkipWithError("an add failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplaceEveryEntry)->Arg(4096)->Arg(32768)->Arg(122880)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
