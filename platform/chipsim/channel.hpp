// A channel between one client thread and the simulator: a block of shared memory beside the client's
// kept connection. An exchange writes the request into the block, publishes its sequence number and
// waits for the reply's; neither side needs the kernel while the other is awake. Each side waits by
// spinning a short while and then sleeping on the connection after raising its "sleeping" flag; the
// other side, having published, rings a doorbell byte on the connection only when the flag is up. The
// connection's end is the other side's end: a sleeper never waits on anything that its peer's death
// would not wake.
#pragma once

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/chipsim/protocol.hpp"

namespace platform::chipsim {

// Records up to this length travel in the channel (the largest chip record is 1106 bytes); longer ones
// over a socket.
inline constexpr std::uint32_t kChannelRecordCapacity = 4096;

// The shared block. Sequence numbers only ever compare for equality, so they may wrap.
struct ChannelBlock {
  // Written by the client.
  alignas(64) std::atomic<std::uint32_t> request_sequence{0};
  std::atomic<std::uint32_t> client_sleeping{0};
  // Written by the simulator: a request is taken (it will be executed) once taken_sequence names it,
  // before the simulator hands it to the chip (unless the client gave it up there first: take_request,
  // give_up_request); the reply is there once reply_sequence does.
  alignas(64) std::atomic<std::uint32_t> taken_sequence{0};
  std::atomic<std::uint32_t> reply_sequence{0};
  std::atomic<std::uint32_t> simulator_sleeping{0};
  alignas(64) RequestHeader request;
  ReplyHeader reply;
  std::uint8_t record[kChannelRecordCapacity];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the block's atomics are shared between processes");

// How long a side spins for its peer before it sleeps, and how much of that on the processor alone:
// the rest yields the processor at each turn.
struct Spin {
  long nanoseconds;        // in all
  long alone_nanoseconds;  // before it yields
};
// The simulator waits for a client's next request about as long as a wake-up of it would cost, and
// yields soon, so that with more threads to run than processors its spinning keeps neither its peers
// nor the client from running.
inline constexpr Spin kSimulatorSpin{40'000, 2'000};
// A client waits a few round trips long: an awake simulator has answered by then, and a client process
// with more threads than processors (a daemon with a chip lane of many threads) needs its processors
// for the threads with work. A spinning thread stays runnable, yielding or not, so a longer spin there
// held the processors for the waiting threads: under load POST /ports took ten times as long.
inline constexpr Spin kClientSpin{5'000, 5'000};

inline long monotonic_nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins for a bounded time until ready() holds; whether it did.
template <typename Ready>
bool spin_until(const Ready& ready, Spin spin) {
  const long start = monotonic_nanoseconds();
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      pause_briefly();
    }
    const long spun = monotonic_nanoseconds() - start;
    if (spun >= spin.nanoseconds) return false;
    if (spun >= spin.alone_nanoseconds) ::sched_yield();
  }
}

enum class Awaited { ready, ended, idle };

// Waits until ready() holds: spins, then sleeps on the connection with `sleeping` raised until a doorbell
// byte, the connection's end (ended), a readable `stop` descriptor (ended; -1 for none) or timeout_ms
// without ready() (idle; -1 waits on). Before each sleep usable() says whether the connection's
// descriptor still is the connection (ended when not). `sleeping` stays raised on idle, so that a late peer rings and
// finds the connection gone. The raise and the peer's publication are both sequentially consistent, so
// that at least one of the two sides sees the other's.
template <typename Ready, typename Usable>
Awaited await(const Ready& ready, Spin spin, std::atomic<std::uint32_t>& sleeping, int connection,
              const Usable& usable, int stop, int timeout_ms) {
  for (;;) {
    if (spin_until(ready, spin)) return Awaited::ready;
    sleeping.store(1);
    if (ready()) {
      sleeping.store(0);
      return Awaited::ready;
    }
    if (!usable()) return Awaited::ended;
    pollfd watched[2] = {{.fd = connection, .events = POLLIN, .revents = 0},
                         {.fd = stop, .events = POLLIN, .revents = 0}};
    const int polled = ::poll(watched, 2, timeout_ms);
    if (polled < 0 && errno != EINTR) return Awaited::ended;
    if (polled == 0) {
      if (ready()) break;
      return Awaited::idle;
    }
    if (polled > 0) {
      if (watched[1].revents != 0) return Awaited::ended;
      // The doorbell bytes rung so far: each only asks for one more look.
      char bytes[64];
      const ssize_t got = ::recv(connection, bytes, sizeof bytes, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return Awaited::ended;
    }
    sleeping.store(0);
  }
  sleeping.store(0);
  return Awaited::ready;
}

// The simulator takes the request `sequence`, the one after `last`, before it executes it: false when the
// client gave it up first (the simulator then ends the channel).
inline bool take_request(ChannelBlock& block, std::uint32_t last, std::uint32_t sequence) {
  return block.taken_sequence.compare_exchange_strong(last, sequence);
}

// The client gives up its request `mine` without an answer: true when the simulator had not taken it, and
// now never will (it may go again elsewhere); false when it was taken. The same word decides both sides,
// so a client that can no longer tell whether the simulator lives (its descriptor is not the connection
// any more) still knows. The number left there is one the simulator does not expect.
inline bool give_up_request(ChannelBlock& block, std::uint32_t mine) {
  std::uint32_t untaken = mine - 1;
  return block.taken_sequence.compare_exchange_strong(untaken, mine - 2);
}

// After a publication: rings the peer's doorbell when it sleeps. False when the peer is gone.
bool ring_if_sleeping(const std::atomic<std::uint32_t>& peer_sleeping, int connection);

}  // namespace platform::chipsim
