// The wait for the client's first TLS record: it hands the connection on once the record is whole (or
// is one the TLS library refuses), and ends it as soon as the client's input ends before that, without
// waking again and again for an end that stays readable.
#include "http/first_record.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "socket_pair.hpp"

namespace ostrel::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// A few wake-ups: the first look, one after the mark is set, one for the end of the input.
constexpr int kFewWakeUps = 4;
// Far more than any wait needs: the wait is taken to spin beyond it.
constexpr int kManyWakeUps = 1000;

struct Case {
  const char* name;
  std::string sent;
  bool then_end;  // the client shuts its output down after `sent`
  FirstRecord expected;

  friend void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }
};

// A record header announcing 64 bytes of handshake.
constexpr std::string_view kHeader = "\x16\x03\x01\x00\x40"sv;

class FirstRecordWait : public ::testing::TestWithParam<Case> {};

// The handlers the context runs until the wait ends count its wake-ups; each runs at once when the
// input stays readable, so a wait that spins shows as many of them, and one that ended as few.
TEST_P(FirstRecordWait, EndsWithFewWakeUps) {
  const auto& param = GetParam();
  SocketPair pair;
  if (!param.sent.empty()) pair.send(param.sent);
  if (param.then_end) pair.client.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
  std::optional<FirstRecord> result;
  await_first_record(pair.server, [&](FirstRecord first) { result = first; });
  int wake_ups = 0;
  while (!result && wake_ups < kManyWakeUps && pair.context.run_one_for(5s) != 0) ++wake_ups;
  ASSERT_TRUE(result) << "no end after " << wake_ups << " wake-ups";
  EXPECT_EQ(*result, param.expected);
  EXPECT_LE(wake_ups, kFewWakeUps);
}

INSTANTIATE_TEST_SUITE_P(
    Input, FirstRecordWait,
    ::testing::Values(Case{"NothingThenEnd", "", true, FirstRecord::Ended},
                      Case{"PartOfTheHeaderThenEnd", std::string("\x16\x03\x01"sv), true, FirstRecord::Ended},
                      Case{"TheHeaderThenEnd", std::string(kHeader), true, FirstRecord::Ended},
                      Case{"PartOfTheRecordThenEnd", std::string(kHeader) + std::string(20, 'h'), true,
                           FirstRecord::Ended},
                      Case{"TheWholeRecord", std::string(kHeader) + std::string(64, 'h'), false, FirstRecord::Whole},
                      Case{"TheWholeRecordThenEnd", std::string(kHeader) + std::string(64, 'h'), true,
                           FirstRecord::Whole},
                      Case{"ARecordOfAnotherType", std::string("\x17\x03\x03\x00\x01x"sv), false, FirstRecord::Whole}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::http
