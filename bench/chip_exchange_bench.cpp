// Where one chip exchange spends its time: the simulator's own work (in process), a Unix-socket round
// trip to the simulator process on a kept connection and on a new one for each (as the control command
// makes it), a round trip in a channel (as the interposer makes it), and the whole exchange as the
// daemon makes it (raw socket through the interposer). Run by bench/ports/run, which starts the simulator and preloads the interposer.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chipsim/exchange.hpp"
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

// A control command the simulator refuses at once: a bare round trip on one kept connection.
void UnixSocketRoundTrip(benchmark::State& state) {
  const char* socket_path = std::getenv(platform::chipsim::kSocketVariable);
  const int fd = socket_path == nullptr ? -1 : platform::chipsim::connect_to(socket_path);
  if (fd < 0) {
    state.SkipWithError("no simulator answers on $CHIPSIM_SOCKET");
    return;
  }
  constexpr std::string_view kCommand = "nothing";
  const platform::chipsim::RequestHeader header{.kind = platform::chipsim::RequestKind::control,
                                                .length = static_cast<std::uint32_t>(kCommand.size())};
  std::string answer;
  for (auto _ : state) {
    platform::chipsim::ReplyHeader reply;
    if (!platform::chipsim::write_all(fd, &header, sizeof header) ||
        !platform::chipsim::write_all(fd, kCommand.data(), kCommand.size()) ||
        !platform::chipsim::read_all(fd, &reply, sizeof reply)) {
      state.SkipWithError("the simulator closed the connection");
      break;
    }
    answer.resize(reply.length);
    platform::chipsim::read_all(fd, answer.data(), answer.size());
  }
  ::close(fd);
}
BENCHMARK(UnixSocketRoundTrip)->UseRealTime();

// The same exchange as the interposer's, in a channel of the simulator's (without the placeholder's
// system calls).
void ChannelRoundTrip(benchmark::State& state) {
  const char* socket_path = std::getenv(platform::chipsim::kSocketVariable);
  const int fd = socket_path == nullptr ? -1 : platform::chipsim::connect_to(socket_path);
  bool broken = true;
  platform::chipsim::ChannelBlock* const block = fd < 0 ? nullptr : platform::chipsim::open_channel(fd, broken);
  if (block == nullptr) {
    state.SkipWithError("no simulator gives a channel on $CHIPSIM_SOCKET");
    if (fd >= 0) ::close(fd);
    return;
  }
  const auto command = rtrpc::stubs::rtrpc_port_link_get::kOperation.command();
  const platform::chipsim::RequestHeader header{
      .kind = platform::chipsim::RequestKind::get, .command = command, .length = rtrpc::kHeaderLength + 696};
  std::vector<std::uint8_t> record(header.length, 0);
  std::uint32_t sequence = 0;
  for (auto _ : state) {
    record[rtrpc::kHeaderLength + 24] = 3;
    platform::chipsim::ReplyHeader reply;
    if (platform::chipsim::exchange_in_channel(*block, {fd, 0}, sequence, header, record.data(), reply) !=
        platform::chipsim::Outcome::answered) {
      state.SkipWithError("the simulator ended the channel");
      break;
    }
  }
  platform::chipsim::close_channel(block);
  ::close(fd);
}
BENCHMARK(ChannelRoundTrip)->UseRealTime();

// The same on a new connection each time.
void UnixSocketConnectAndRoundTrip(benchmark::State& state) {
  const char* socket_path = std::getenv(platform::chipsim::kSocketVariable);
  if (socket_path == nullptr) {
    state.SkipWithError("CHIPSIM_SOCKET is not set");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(platform::chipsim::control(socket_path, "nothing"));
}
BENCHMARK(UnixSocketConnectAndRoundTrip)->UseRealTime();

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
