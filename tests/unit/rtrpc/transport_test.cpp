/*
 * Drives exchange() against a fake system whose shared global, fake, scripts failures and the
 * driver's answer and records what was opened, sent, reported and freed. The record on the wire is
 * an 18-byte header followed by the message; the driver edits that record in place, its word at
 * byte 8 becomes the result, and the bytes from 18 on go back to the caller. Each test starts from
 * a fresh fake, sets the failures or the hook it needs, makes the call and then reads the
 * counters.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>

#include "fake_system.hpp"
#include "rtrpc/result.hpp"

namespace rtrpc::test {
namespace {

class TransportTest : public ::testing::Test {
 protected:
  // A new FakeDriver clears counters, scripted errors and the driver callback, since fake is one
  // global shared by the tests.
  void SetUp() override { fake = FakeDriver{}; }
  // The translate hook is registered process-wide and outlives the test body, so a hook left in
  // place would intercept the exchanges of later tests.
  void TearDown() override { rtrpc_unitIdTranslateFunc_reg(nullptr); }

  // Fixes the unit at 0 and asks for failure lines by default; tests that need another unit call
  // exchange() themselves.
  static std::int32_t send(Direction direction, std::uint32_t command, void* buffer, std::uint32_t length,
                           FailureLines lines = FailureLines::written) {
    return exchange(kFakeSystem, direction, 0, command, buffer, length, lines);
  }
};

TEST_F(TransportTest, SendsZeroHeaderAndPayloadUnderTheCommandNumber) {
  for (const Direction direction : {Direction::set, Direction::get}) {
    // Reset per direction, or the second pass would see opened and closed at 2 instead of 1.
    fake = FakeDriver{};
    std::array<std::uint8_t, 5> message{1, 2, 3, 4, 5};
    ASSERT_EQ(send(direction, 0x727F6, message.data(), message.size()), kOk);
    EXPECT_EQ(fake.level, 0);
    EXPECT_EQ(fake.option_name, 0x727F6);
    // 18 header bytes plus 5 message bytes make 23.
    EXPECT_EQ(fake.option_length, 23U);
    const std::vector<std::uint8_t> golden{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(fake.sent, golden);
    EXPECT_EQ(fake.opened, 1);
    EXPECT_EQ(fake.socket_type, SOCK_RAW | SOCK_CLOEXEC);
    EXPECT_EQ(fake.closed, 1);
    EXPECT_EQ(fake.released, fake.allocated);
  }
}

TEST_F(TransportTest, CopiesTheDriversMessageBackAndTakesTheResultFromWordTwo) {
  for (const Direction direction : {Direction::set, Direction::get}) {
    fake = FakeDriver{};
    fake.driver = [](std::vector<std::uint8_t>& record) {
      // The one header word that matters: 0xF01C at byte 8 must come back as the return value
      // although its neighbours are filled with ones.
      put_word(record, 8, 0xF01C);
      // Header words 0, 1, 3 and the half-word are the driver's: they change nothing.
      put_word(record, 0, 0xFFFFFFFF);
      put_word(record, 4, 0xFFFFFFFF);
      put_word(record, 12, 0xFFFFFFFF);
      record[16] = record[17] = 0xFF;
      // Bytes 18 to 21 carry the four message bytes. Changing the first and last gives {0xAA, 2,
      // 3, 0xBB}, which shows both the offset and the length of the copy back.
      record[18] = 0xAA;
      record[21] = 0xBB;
    };
    std::array<std::uint8_t, 4> message{1, 2, 3, 4};
    EXPECT_EQ(send(direction, 7, message.data(), message.size()), 0xF01C);
    EXPECT_EQ(message, (std::array<std::uint8_t, 4>{0xAA, 2, 3, 0xBB}));
  }
}

TEST_F(TransportTest, NegativeResultWordIsPassedOnSigned) {
  fake.driver = [](std::vector<std::uint8_t>& record) { put_word(record, 8, 0xFFFFFFFF); };
  std::uint8_t byte = 0;
  // 0xFFFFFFFF read as a signed 32-bit value is -1; a driver's own negative code is handed on as
  // it is.
  EXPECT_EQ(send(Direction::get, 7, &byte, 1), -1);
}

TEST_F(TransportTest, EmptyMessageIsTheHeaderAlone) {
  fake.driver = [](std::vector<std::uint8_t>& record) { put_word(record, 8, 5); };
  // A null buffer is valid together with length 0; the record is then 18 zero bytes and the result
  // word is still read.
  EXPECT_EQ(send(Direction::set, 9, nullptr, 0), 5);
  EXPECT_EQ(fake.sent, std::vector<std::uint8_t>(18, 0));
}

// One way for an exchange to fail; an errno of 0 means that this step succeeds.
struct FailureCase {
  const char* name;
  Direction direction;
  int socket_errno;
  int option_errno;
  bool allocation_fails;
  std::uint32_t length;
  std::int32_t result;
  const char* report;  // the format of the failure line; nullptr: no line
  int option_calls;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class TransportFailureTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override { fake = FakeDriver{}; }
};

TEST_P(TransportFailureTest, FailsWithItsCodeAndLeavesTheBufferAlone) {
  const FailureCase& c = GetParam();
  fake.socket_errno = c.socket_errno;
  fake.option_errno = c.option_errno;
  fake.allocation_fails = c.allocation_fails;
  // Byte 18 is the first message byte, so a copy back after a failure would turn the 1 in message
  // into 0xEE.
  fake.driver = [](std::vector<std::uint8_t>& record) { record[18] = 0xEE; };
  std::array<std::uint8_t, 4> message{1, 2, 3, 4};
  EXPECT_EQ(exchange(kFakeSystem, c.direction, 0, 7, message.data(), c.length, FailureLines::written), c.result);
  EXPECT_EQ(message, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  if (c.report == nullptr) {
    EXPECT_TRUE(fake.reports.empty());
  } else {
    // The socket is opened before the option call, so its errno is the one reported when it is
    // set.
    const int reported_errno = c.socket_errno != 0 ? c.socket_errno : c.option_errno;
    EXPECT_EQ(fake.reports, std::vector<std::string>{std::string(c.report) + " / " + std::to_string(reported_errno)});
  }
  // 0 where the exchange must stop before reaching the driver, 1 where the driver call itself
  // fails.
  EXPECT_EQ(fake.option_calls, c.option_calls);
  // Comparing the two counts covers both kinds of case: a socket that was opened is closed, and
  // one that never opened is not.
  EXPECT_EQ(fake.closed, fake.opened);
  EXPECT_EQ(fake.released, fake.allocated);
}

// The last case adds the 18-byte header to UINT32_MAX - 17, which is 2^32 and wraps to 0 in 32
// bits. It must fail before the buffer is read, as message holds just 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportFailureTest,
    ::testing::Values(
        FailureCase{"socket", Direction::set, EPERM, 0, false, 4, kTransportFailed, "socket error(%d) %s", 0},
        FailureCase{"setsockopt", Direction::set, 0, ENOPROTOOPT, false, 4, kTransportFailed,
                    "setsockopt error(%d) %s", 1},
        FailureCase{"getsockopt", Direction::get, 0, EINVAL, false, 4, kTransportFailed,
                    "getsockopt error(%d) %s", 1},
        FailureCase{"allocation", Direction::get, 0, 0, true, 4, kOutOfMemory, nullptr, 0},
        FailureCase{"length_overflow", Direction::set, 0, 0, false, UINT32_MAX - 17, kOutOfMemory, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, SilentExchangeWritesNoFailureLine) {
  fake.option_errno = ENOPROTOOPT;
  std::uint8_t byte = 0;
  EXPECT_EQ(send(Direction::get, 7, &byte, 1, FailureLines::silent), kTransportFailed);
  // option_errno stays set, but the socket now fails first, so both failure paths are tried
  // without a line.
  fake.socket_errno = EACCES;
  EXPECT_EQ(send(Direction::get, 7, &byte, 1, FailureLines::silent), kTransportFailed);
  EXPECT_TRUE(fake.reports.empty());
}

std::uint32_t hook_unit = 0;
std::uintptr_t hook_words[2] = {};
// A non-zero return settles the call: exchange() yields kOk and opens no socket.
std::int32_t settling_hook(std::uint32_t unit, std::uint32_t* unit_variable, std::uintptr_t a, std::uintptr_t b) {
  hook_unit = unit;
  *unit_variable = 77;
  hook_words[0] = a;
  hook_words[1] = b;
  return 1;
}
// Returning 0 lets the exchange go on, even though the unit variable was overwritten with 77.
std::int32_t passing_hook(std::uint32_t unit, std::uint32_t* unit_variable, std::uintptr_t, std::uintptr_t) {
  hook_unit = unit;
  *unit_variable = 77;
  return 0;
}

TEST_F(TransportTest, HookThatSettlesTheCallSendsNothing) {
  rtrpc_unitIdTranslateFunc_reg(settling_hook);
  std::array<std::uint8_t, 2> message{1, 2};
  EXPECT_EQ(exchange(kFakeSystem, Direction::get, 3, 7, message.data(), 2, FailureLines::written), kOk);
  EXPECT_EQ(fake.opened, 0);
  EXPECT_EQ(hook_unit, 3U);
  // The hook gets the buffer address and the length as two plain words, after the unit.
  EXPECT_EQ(hook_words[0], reinterpret_cast<std::uintptr_t>(message.data()));
  EXPECT_EQ(hook_words[1], 2U);
  EXPECT_EQ(message, (std::array<std::uint8_t, 2>{1, 2}));
}

TEST_F(TransportTest, HookThatPassesLetsTheCallGoOnUnchanged) {
  rtrpc_unitIdTranslateFunc_reg(passing_hook);
  std::array<std::uint8_t, 2> message{1, 2};
  EXPECT_EQ(exchange(kFakeSystem, Direction::set, 3, 7, message.data(), 2, FailureLines::written), kOk);
  EXPECT_EQ(fake.option_calls, 1);
  EXPECT_EQ(fake.sent, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}));
  rtrpc_unitIdTranslateFunc_reg(nullptr);
  EXPECT_EQ(rtrpc_unitId2remoteUnit_translate.load(), nullptr);
}

TEST_F(TransportTest, TransmitFunctionIsOnlyStored) {
  const rtrpc_pktTx_fn function = [](std::uint32_t, void*) -> std::int32_t { return 0; };
  rtrpc_txFunc_reg(function);
  EXPECT_EQ(rtrpc_pkt_tx.load(), function);
  // TearDown clears the translate hook but not this pointer, so the test takes it back itself.
  rtrpc_txFunc_reg(nullptr);
}

}  // namespace
}  // namespace rtrpc::test
