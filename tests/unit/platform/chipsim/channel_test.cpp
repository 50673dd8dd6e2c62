// The client's side of a channel against a simulator played by the test: the answer comes back whether
// the client still spins or already sleeps, stale doorbell bytes only cost a look, and a simulator gone
// ends the wait (never a hang) telling a request it took from one it never saw.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/un.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "platform/chipsim/exchange.hpp"
#include "support/scratch_dir.hpp"

namespace platform::chipsim {
namespace {

using std::chrono::steady_clock;

// Waits, with a generous bound that only a broken client reaches, until condition() holds. It does not
// sleep: a client's spin is a few microseconds long, and the cases that act on a spinning client are
// to find it spinning.
bool eventually(const std::function<bool()>& condition) {
  const auto give_up = steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// The shared block and the connection, both ends.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* mapped = ::mmap(nullptr, sizeof(ChannelBlock), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    block_ = new (mapped) ChannelBlock();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_.data()), 0);
  }
  void TearDown() override {
    if (simulator_.joinable()) simulator_.join();
    ::munmap(block_, sizeof(ChannelBlock));
    for (const int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }

  [[nodiscard]] int client_end() const { return ends_[0]; }
  [[nodiscard]] int simulator_end() const { return ends_[1]; }
  void close_simulator_end() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }

  // The simulator's answer to the request it sees: the record with every byte plus one.
  void answer() {
    const std::uint32_t sequence = block_->request_sequence.load();
    block_->taken_sequence.store(sequence);
    for (std::uint32_t i = 0; i < block_->request.length; ++i) ++block_->record[i];
    block_->reply = ReplyHeader{.error = 0, .length = block_->request.length};
    block_->reply_sequence.store(sequence);
    ring_if_sleeping(block_->client_sleeping, simulator_end());
  }

  // The simulator takes the request it sees after `last`, as it does before it executes it; whether it may.
  bool take(std::uint32_t last, std::uint32_t sequence) { return take_request(*block_, last, sequence); }

  // The client's exchange of a 4-byte record; the record as it came back.
  Outcome exchange(std::array<std::uint8_t, 4>& record) {
    const RequestHeader header{.kind = RequestKind::get, .command = 7, .length = 4};
    ReplyHeader reply;
    return exchange_in_channel(*block_, {client_end(), 0}, sequence_, header, record.data(), reply);
  }

  ChannelBlock* block_ = nullptr;
  std::array<int, 2> ends_{-1, -1};
  std::uint32_t sequence_ = 0;
  std::thread simulator_;
};

enum class ClientState { spinning, sleeping };

// The simulator answers at once (while the client still spins) or once the client sleeps; with stale
// doorbell bytes waiting on the client's side or not.
TEST_F(ChannelTest, AnswerComesBackWhetherTheClientSpinsOrSleeps) {
  struct Case {
    const char* name;
    ClientState answered_while;
    int stale_bytes;
  };
  const Case cases[] = {
      {"spinning", ClientState::spinning, 0},
      {"sleeping", ClientState::sleeping, 0},
      {"sleeping, stale doorbell", ClientState::sleeping, 3},
      {"spinning, stale doorbell", ClientState::spinning, 2},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.stale_bytes; ++i) ASSERT_EQ(::send(simulator_end(), "", 1, 0), 1) << c.name;
    const std::uint32_t expected = sequence_ + 1;
    simulator_ = std::thread([&] {
      if (!eventually([&] { return block_->request_sequence.load() == expected; })) return;
      const auto sleeping = [&] { return block_->client_sleeping.load() == 1; };
      if (c.answered_while == ClientState::sleeping && !eventually(sleeping)) return;
      answer();
    });
    std::array<std::uint8_t, 4> record{1, 2, 3, 4};
    EXPECT_EQ(exchange(record), Outcome::answered) << c.name;
    EXPECT_EQ(record, (std::array<std::uint8_t, 4>{2, 3, 4, 5})) << c.name;
    simulator_.join();
  }
}

// The simulator's end closes, as its death or its dropping the channel would close it, at each point of
// the client's wait: the client learns it at once, and whether the request was taken.
TEST_F(ChannelTest, SimulatorGoneEndsTheWait) {
  struct Case {
    const char* name;
    bool gone_before_the_request;  // and asleep when it went: the doorbell finds it gone
    ClientState gone_while;
    bool taken;
    Outcome outcome;
  };
  const Case cases[] = {
      {"gone before the request", true, ClientState::spinning, false, Outcome::unserved},
      {"gone while the client spins, request not taken", false, ClientState::spinning, false, Outcome::unserved},
      {"gone while the client spins, request taken", false, ClientState::spinning, true, Outcome::lost},
      {"gone while the client sleeps, request not taken", false, ClientState::sleeping, false, Outcome::unserved},
      {"gone while the client sleeps, request taken", false, ClientState::sleeping, true, Outcome::lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    sequence_ = 0;
    if (c.gone_before_the_request) {
      block_->simulator_sleeping.store(1);
      close_simulator_end();
    } else {
      simulator_ = std::thread([&] {
        if (!eventually([&] { return block_->request_sequence.load() == 1; })) return;
        if (c.taken) block_->taken_sequence.store(1);
        if (c.gone_while == ClientState::sleeping && !eventually([&] { return block_->client_sleeping.load() == 1; })) {
          return;
        }
        close_simulator_end();
      });
    }
    std::array<std::uint8_t, 4> record{1, 2, 3, 4};
    EXPECT_EQ(exchange(record), c.outcome);
  }
}

// The client's descriptor is not the connection any more (closed behind its back, its number reused)
// while the simulator, alive, has raised its flag and is still to look at the request: the client
// cannot wait, and it gives the request up so that the simulator never executes one it sends again.
TEST_F(ChannelTest, RequestGivenUpIsNeverExecutedToo) {
  struct stat status {};
  ASSERT_EQ(::fstat(client_end(), &status), 0);
  block_->simulator_sleeping.store(1);
  const RequestHeader header{.kind = RequestKind::get, .command = 7, .length = 4};
  std::array<std::uint8_t, 4> record{1, 2, 3, 4};
  ReplyHeader reply;
  const Outcome outcome =
      exchange_in_channel(*block_, {client_end(), status.st_ino + 1}, sequence_, header, record.data(), reply);
  // The simulator's look after its flag: the request is there.
  const std::uint32_t seen = block_->request_sequence.load();
  ASSERT_EQ(seen, 1U);
  const bool taken = take(0, seen);
  EXPECT_NE(outcome, Outcome::answered);
  EXPECT_FALSE(outcome == Outcome::unserved && taken) << "a request to go again was taken here too";
}

// A simulator that never takes the connection (it waits in the listen queue) never answers the ask
// for a channel: the ask gives up at its bound, the connection broken.
TEST(ChannelAsk, ASimulatorThatNeverAnswersIsGivenUpAtTheBound) {
  const ostrel::test::ScratchDir scratch;
  const std::string path = (scratch / "chip.sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  const int connection = connect_to(path);
  ASSERT_GE(connection, 0);
  auto asked = std::async(std::launch::async, [connection] {
    bool broken = false;
    const int memory = ask_for_channel(connection, broken, std::chrono::milliseconds(200));
    return std::pair(memory, broken);
  });
  const bool given_up = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Otherwise the listener's end resets the queued connection, which ends the ask.
  ::close(listener);
  ASSERT_TRUE(given_up) << "the ask for a channel never ended";
  EXPECT_EQ(asked.get(), std::pair(-1, true));
  ::close(connection);
}

}  // namespace
}  // namespace platform::chipsim
