#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/chipsim/simulator.hpp"
#include "probe.hpp"
#include "rtrpc/catalogue.hpp"
#include "rtrpc/result.hpp"

namespace platform::chipsim {
namespace {

// Sends through the in-process simulator as the transport would: zeroed header, message, write-back.
struct SimulatorSender {
  Simulator* simulator;
  int* last_errno;
  std::int32_t operator()(rtrpc::Direction direction, std::uint32_t, std::uint32_t command, void* message,
                          std::uint32_t length) const {
    std::vector<std::uint8_t> record(rtrpc::kHeaderLength + length, 0);
    std::memcpy(record.data() + rtrpc::kHeaderLength, message, length);
    const Reply reply = simulator->handle(direction, command, std::move(record));
    *last_errno = reply.error;
    if (reply.error != 0) return rtrpc::kTransportFailed;
    std::memcpy(message, reply.record.data() + rtrpc::kHeaderLength, length);
    std::int32_t result = 0;
    std::memcpy(&result, reply.record.data() + rtrpc::kResultAt, sizeof result);
    return result;
  }
};

class SimulatorTest : public ::testing::Test {
 protected:
  Simulator simulator;
  int last_errno = 0;
  SimulatorSender send{&simulator, &last_errno};
};

TEST_F(SimulatorTest, AcceptsEveryCataloguedMessageAsTheStubsBuildIt) {
  for (const rtrpc::test::Probe& p : rtrpc::test::probes()) {
    rtrpc::test::Captured captured;
    p.probe(rtrpc::test::CapturingSender{&captured}, 0, false);
    std::vector<std::uint8_t> message = captured.message;
    send(captured.direction, 0, captured.command, message.data(), static_cast<std::uint32_t>(message.size()));
    EXPECT_EQ(last_errno, 0) << p.name;
  }
  rtrpc::LogConfig config;
  send(rtrpc::Direction::get, 0, 0x1D27EE, &config, sizeof config);
  EXPECT_EQ(last_errno, 0);
}

TEST_F(SimulatorTest, RefusesWrongLengthsHeadersAndUnknownCommands) {
  std::vector<std::uint8_t> short_record(rtrpc::kHeaderLength + 695, 0);
  EXPECT_EQ(simulator.handle(rtrpc::Direction::get, 0x727E8, short_record).error, EINVAL);
  std::vector<std::uint8_t> dirty_header(rtrpc::kHeaderLength + 696, 0);
  dirty_header[3] = 1;
  EXPECT_EQ(simulator.handle(rtrpc::Direction::get, 0x727E8, dirty_header).error, EINVAL);
  // Index 16 of the port lists carries no operation; 0x2D27E8 is no PHY operation either.
  EXPECT_EQ(simulator.handle(rtrpc::Direction::get, 0x727F8, std::vector<std::uint8_t>(714, 0)).error, ENOPROTOOPT);
  EXPECT_EQ(simulator.handle(rtrpc::Direction::set, 0x2D27E8, std::vector<std::uint8_t>(714, 0)).error, ENOPROTOOPT);
  EXPECT_EQ(simulator.handle(rtrpc::Direction::get, 0x2D27EC, std::vector<std::uint8_t>(714, 0)).error, ENOPROTOOPT);
}

TEST_F(SimulatorTest, FailsTheNthCallWithACodeOrAnErrno) {
  EXPECT_EQ(simulator.control("inject get rtrpc_port_link_get 2 code 0xF00B"), "ok\n");
  EXPECT_EQ(simulator.control("inject set 0x727F6 1 errno 5"), "ok\n");
  std::uint32_t link = 0;
  EXPECT_EQ(rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 0, &link), rtrpc::kOk);
  EXPECT_EQ(rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 0, &link), 0xF00B);
  EXPECT_EQ(rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 0, &link), rtrpc::kOk);
  EXPECT_EQ(rtrpc::stubs::rtrpc_port_adminEnable_set::run(send, 0, 0, 0), rtrpc::kTransportFailed);
  EXPECT_EQ(last_errno, 5);
  EXPECT_EQ(rtrpc::stubs::rtrpc_port_adminEnable_set::run(send, 0, 0, 0), rtrpc::kOk);
  EXPECT_EQ(simulator.control("inject get rtrpc_port_adminEnable_set 1 code 1"),
            "error: the operation travels in the other direction\n");
  EXPECT_EQ(simulator.control("inject get nothing 1 code 1"), "error: unknown operation\n");
}

TEST_F(SimulatorTest, EveryFaultOfACommandCountsDownAndTheOneReaching0Fires) {
  struct CountdownCase {
    const char* name;
    std::vector<std::string> injections;
    std::vector<std::int32_t> results;  // of the calls of rtrpc_port_link_get that follow
  };
  const CountdownCase cases[] = {
      {"later_fault_first", {"3 code 0xF00A", "1 code 0xF00B"}, {0xF00B, 0, 0xF00A, 0}},
      {"earlier_fault_first", {"1 code 0xF00A", "3 code 0xF00B"}, {0xF00A, 0, 0xF00B, 0}},
      {"three_faults", {"4 code 0xF00C", "2 errno 5", "1 code 0xF00D"},
       {0xF00D, rtrpc::kTransportFailed, 0, 0xF00C, 0}},
  };
  for (const CountdownCase& c : cases) {
    ASSERT_EQ(simulator.control("seed"), "ok\n");
    for (const std::string& injection : c.injections) {
      ASSERT_EQ(simulator.control("inject get rtrpc_port_link_get " + injection), "ok\n") << c.name;
    }
    // Calls of another command leave the countdowns alone.
    std::uint32_t state = 0;
    ASSERT_EQ(rtrpc::stubs::rtrpc_port_adminEnable_get::run(send, 0, 0, &state), rtrpc::kOk);
    std::vector<std::int32_t> results;
    std::uint32_t link = 0;
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      results.push_back(rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 0, &link));
    }
    EXPECT_EQ(results, c.results) << c.name;
  }
}

TEST_F(SimulatorTest, TwoFaultsOnTheSameCallAreRefused) {
  EXPECT_EQ(simulator.control("inject get rtrpc_port_link_get 2 code 0xF00A"), "ok\n");
  EXPECT_EQ(simulator.control("inject get rtrpc_port_link_get 2 errno 5"),
            "error: another fault already fails that call\n");
  // The same call of the other direction's list is another call.
  EXPECT_EQ(simulator.control("inject set rtrpc_port_phyAutoNegoEnable_set 2 code 0xF00B"), "ok\n");
  std::uint32_t link = 0;
  EXPECT_EQ(rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 0, &link), rtrpc::kOk);
  EXPECT_EQ(simulator.control("inject get 0x727E8 1 code 0xF00C"), "error: another fault already fails that call\n");
  EXPECT_EQ(simulator.control("inject get 0x727E8 2 code 0xF00C"), "ok\n");
  EXPECT_EQ(rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 0, &link), 0xF00A);
  EXPECT_EQ(rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 0, &link), 0xF00C);
}

TEST_F(SimulatorTest, InjectRefusesValuesThatCannotStandForWhatTheyName) {
  struct RefusalCase {
    const char* line;
    const char* reply;
  };
  const RefusalCase cases[] = {
      {"inject get rtrpc_port_link_get 1 errno 0", "error: an errno must be a number from 1 to 4095\n"},
      {"inject get rtrpc_port_link_get 1 errno -5", "error: an errno must be a number from 1 to 4095\n"},
      {"inject get rtrpc_port_link_get 1 errno 4096", "error: an errno must be a number from 1 to 4095\n"},
      {"inject get rtrpc_port_link_get 1 errno x", "error: an errno must be a number from 1 to 4095\n"},
      {"inject get rtrpc_port_link_get 1 code 0", "error: a result code must be a nonzero 32-bit number\n"},
      {"inject get rtrpc_port_link_get 1 code 0x100000000", "error: a result code must be a nonzero 32-bit number\n"},
      {"inject get rtrpc_port_link_get 1 code -2147483649", "error: a result code must be a nonzero 32-bit number\n"},
      {"inject get rtrpc_port_link_get 0 code 1", "error: n must be a number from 1 to 4294967295\n"},
      {"inject get rtrpc_port_link_get 4294967296 code 1", "error: n must be a number from 1 to 4294967295\n"},
      {"inject get rtrpc_port_link_get -1 code 1", "error: n must be a number from 1 to 4294967295\n"},
      {"inject get 0x1000727E8 1 code 1", "error: a command number must be from 0 to 4294967295\n"},
      {"inject get 0x727F8 1 code 1", "error: no operation travels under that command in that direction\n"},
      {"inject get rtrpc_port_adminEnable_set 1 code 1", "error: the operation travels in the other direction\n"},
      {"inject get nothing 1 code 1", "error: unknown operation\n"},
      {"inject both rtrpc_port_link_get 1 code 1", "error: direction must be get or set\n"},
      {"inject get rtrpc_port_link_get 1 signal 1",
       "error: usage: inject <get|set> <operation|command> <n> <code|errno> <value>\n"},
      {"inject get rtrpc_port_link_get 1 code",
       "error: usage: inject <get|set> <operation|command> <n> <code|errno> <value>\n"},
      {"inject get rtrpc_port_link_get 1 code 1 2",
       "error: usage: inject <get|set> <operation|command> <n> <code|errno> <value>\n"},
  };
  for (const RefusalCase& c : cases) EXPECT_EQ(simulator.control(c.line), c.reply) << c.line;
  std::uint32_t link = 0;
  EXPECT_EQ(rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 0, &link), rtrpc::kOk);
  EXPECT_EQ(last_errno, 0);
}

TEST_F(SimulatorTest, InjectTakesTheExtremesOfEachValue) {
  const char* const accepted[] = {
      "inject get rtrpc_port_link_get 4294967295 code 0xFFFFFFFF",
      "inject get rtrpc_port_link_get 4294967294 code -2147483648",
      "inject get rtrpc_port_link_get 4294967293 errno 4095",
      "inject get rtrpc_port_link_get 1 errno 1",
  };
  for (const char* line : accepted) EXPECT_EQ(simulator.control(line), "ok\n") << line;
  std::uint32_t link = 0;
  EXPECT_EQ(rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 0, &link), rtrpc::kTransportFailed);
  EXPECT_EQ(last_errno, 1);
}

// Values the simulated chip does not have: the SDK's codes for an invalid port (0xF004) or input (0xF001).
TEST_F(SimulatorTest, RefusesPortsAndValuesTheChipDoesNotHave) {
  struct InvalidCase {
    const char* name;
    std::function<std::int32_t(const SimulatorSender&)> call;
    std::int32_t result;
  };
  std::uint32_t out = 0;
  rtrpc::MirrorEntry entry{};
  rtrpc::PortMask members{};
  using namespace rtrpc::stubs;
  const InvalidCase cases[] = {
      {"port_link_get", [&](const auto& s) { return rtrpc_port_link_get::run(s, 0, 28, &out); }, 0xF004},
      {"port_adminEnable_set", [&](const auto& s) { return rtrpc_port_adminEnable_set::run(s, 0, 28, 1); }, 0xF004},
      {"port_speedDuplex_get",
       [&](const auto& s) { return rtrpc_port_speedDuplex_get::run(s, 0, 0xFFFFFFFF, &out, &out); }, 0xF004},
      {"max_frame_port",
       [&](const auto& s) { return rtrpc_switch_portMaxPktLenLinkSpeed_set::run(s, 0, 28, 1, 1536); }, 0xF004},
      {"max_frame_speed_class",
       [&](const auto& s) { return rtrpc_switch_portMaxPktLenLinkSpeed_get::run(s, 0, 3, 2, &out); }, 0xF001},
      {"trunk_bind_trunk",
       [&](const auto& s) { return rtrpc_trunk_distributionAlgorithmTypeBind_set::run(s, 0, 8, 1, 1); }, 0xF001},
      {"trunk_bind_algorithm",
       [&](const auto& s) { return rtrpc_trunk_distributionAlgorithmTypeBind_set::run(s, 0, 1, 1, 2); }, 0xF001},
      {"trunk_param_type",
       [&](const auto& s) { return rtrpc_trunk_distributionAlgorithmTypeParam_get::run(s, 0, 4, 1, &out); }, 0xF001},
      {"trunk_members", [&](const auto& s) { return rtrpc_trunk_localPort_get::run(s, 0, 8, &members); }, 0xF001},
      {"mirror_group", [&](const auto& s) { return rtrpc_mirror_group_get::run(s, 0, 4, &entry); }, 0xF001},
      {"aging_type", [&](const auto& s) { return rtrpc_l2_agingTime_get::run(s, 0, 2, &out); }, 0xF001},
      {"new_mac_op_port", [&](const auto& s) { return rtrpc_l2_portNewMacOp_get::run(s, 0, 28, &out, &out); }, 0xF004},
  };
  for (const InvalidCase& c : cases) {
    EXPECT_EQ(c.call(send), c.result) << c.name;
    EXPECT_EQ(last_errno, 0) << c.name;
  }
}

TEST_F(SimulatorTest, CallLogNamesEveryCall) {
  std::uint32_t link = 0;
  rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 3, &link);
  const std::string log = simulator.control("log");
  EXPECT_NE(log.find(R"("direction":"get","command":468968,"name":"rtrpc_port_link_get","length":714,"errno":0,"result":0)"),
            std::string::npos)
      << log;
}

// A held operation's calls wait until the release (or a seed); the other operations go on meanwhile.
TEST_F(SimulatorTest, HeldCallsWaitForTheReleaseWhileOthersGoOn) {
  for (const char* release : {"release", "seed"}) {
    SCOPED_TRACE(release);
    ASSERT_EQ(simulator.control("seed"), "ok\n");
    ASSERT_EQ(simulator.control("hold get rtrpc_port_link_get"), "ok\n");
    int held_errno = 0;
    SimulatorSender held_send{&simulator, &held_errno};
    std::uint32_t link = 7;
    std::thread held([&] { rtrpc::stubs::rtrpc_port_link_get::run(held_send, 0, 3, &link); });
    while (simulator.control("held") != "1\n") std::this_thread::yield();
    std::uint32_t enabled = 0;
    EXPECT_EQ(rtrpc::stubs::rtrpc_port_adminEnable_get::run(send, 0, 3, &enabled), 0);
    EXPECT_EQ(simulator.control("log").find("rtrpc_port_link_get"), std::string::npos);
    EXPECT_EQ(simulator.control(release), "ok\n");
    held.join();
    EXPECT_EQ(simulator.control("held"), "0\n");
    EXPECT_NE(simulator.control("log").find("rtrpc_port_link_get"), std::string::npos);
    EXPECT_NE(link, 7U);
  }
}

TEST_F(SimulatorTest, HoldRefusesWhatItCannotName) {
  EXPECT_EQ(simulator.control("hold get"), "error: usage: hold <get|set> <operation|command>\n");
  EXPECT_EQ(simulator.control("hold get rtrpc_port_link_get 1"), "error: usage: hold <get|set> <operation|command>\n");
  EXPECT_EQ(simulator.control("hold put rtrpc_port_link_get"), "error: direction must be get or set\n");
  EXPECT_EQ(simulator.control("hold set rtrpc_port_link_get"), "error: the operation travels in the other direction\n");
  EXPECT_EQ(simulator.control("hold get nothing"), "error: unknown operation\n");
}

TEST_F(SimulatorTest, CallLogAfterASequenceHoldsOnlyTheNewerCalls) {
  std::uint32_t value = 0;
  rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 3, &value);
  rtrpc::stubs::rtrpc_port_adminEnable_get::run(send, 0, 3, &value);
  ASSERT_EQ(simulator.control("seed"), "ok\n");  // sequences go on across a seed
  rtrpc::stubs::rtrpc_port_phyAutoNegoEnable_get::run(send, 0, 3, &value);
  rtrpc::stubs::rtrpc_port_link_get::run(send, 0, 4, &value);
  const auto record = [](int sequence, std::string_view name, int command) {
    return fmt::format(R"({{"seq":{},"direction":"get","command":{},"name":"{}","length":714,"errno":0,"result":0}})",
                       sequence, command, name);
  };
  const std::string third = record(3, "rtrpc_port_phyAutoNegoEnable_get", 468971);
  const std::string fourth = record(4, "rtrpc_port_link_get", 468968);
  struct Case {
    const char* command;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"log", fmt::format("[{},{}]\n", third, fourth)},
      {"log after 0", fmt::format("[{},{}]\n", third, fourth)},
      {"log after 2", fmt::format("[{},{}]\n", third, fourth)},
      {"log after 3", fmt::format("[{}]\n", fourth)},
      {"log after 4", "[]\n"},
      {"log after 99", "[]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(simulator.control(c.command), c.answer) << c.command;
}

TEST_F(SimulatorTest, CallLogRefusesWhatIsNoSequence) {
  for (const char* command : {"log after", "log after x", "log after -1", "log before 3", "log after 3 4", "log 3"}) {
    EXPECT_EQ(simulator.control(command), "error: usage: log [after <sequence>]\n") << command;
  }
}

TEST_F(SimulatorTest, UnicastWalkSeparatesStaticEntriesAndEndsWithF01C) {
  ostrel::rtk::rtrpc_l2::rtk_l2_ucastAddr_s entry{};
  entry.vid = 7;
  entry.mac[5] = 0x42;
  entry.port = 9;
  entry.flags = 0x08;
  ASSERT_EQ(rtrpc::stubs::rtrpc_l2_addr_add::run(send, 0, &entry), rtrpc::kOk);

  const auto walk = [&](std::uint32_t include_static) {
    std::vector<std::uint32_t> ports;
    ostrel::rtk::rtrpc_l2::rtk_l2_ucastAddr_s cursor{};
    std::int32_t scan = -1;
    std::int32_t result = 0;
    while ((result = rtrpc::stubs::rtrpc_l2_nextValidAddr_get::run(send, 0, &scan, include_static, &cursor)) == 0) {
      ports.push_back(cursor.port);
    }
    EXPECT_EQ(result, rtrpc::kEntryNotFound);
    return ports;
  };
  EXPECT_EQ(walk(1), (std::vector<std::uint32_t>{1, 2, 5, 9}));
  EXPECT_EQ(walk(0), (std::vector<std::uint32_t>{1, 2, 5}));

  const rtrpc::Mac mac{0, 0, 0, 0, 0, 0x42};
  EXPECT_EQ(rtrpc::stubs::rtrpc_l2_addr_del::run(send, 0, 7, &mac), rtrpc::kOk);
  EXPECT_EQ(rtrpc::stubs::rtrpc_l2_addr_del::run(send, 0, 7, &mac), rtrpc::kEntryNotFound);
  EXPECT_EQ(walk(1), (std::vector<std::uint32_t>{1, 2, 5}));
}

TEST_F(SimulatorTest, SeedRestoresTheDefaultSwitchAndDumpShowsIt) {
  ASSERT_EQ(rtrpc::stubs::rtrpc_trunk_mode_set::run(send, 0, 1), rtrpc::kOk);
  EXPECT_NE(simulator.control("dump").find("\"trunk_mode\":1"), std::string::npos);
  EXPECT_EQ(simulator.control("seed"), "ok\n");
  const std::string dump = simulator.control("dump");
  EXPECT_NE(dump.find("\"trunk_mode\":0"), std::string::npos);
  EXPECT_NE(dump.find(R"({"index":2,"vid":10,"mac":"02:00:5e:10:00:03","port":5,"flags":0})"), std::string::npos) << dump;
  EXPECT_EQ(simulator.control("log"), "[]\n");
}

TEST_F(SimulatorTest, SeedTakesAnotherPortCount) {
  for (const std::uint32_t count : {26U, 30U, 64U, 1U}) {
    SCOPED_TRACE(count);
    ASSERT_EQ(simulator.control(fmt::format("seed ports {}", count)), "ok\n");
    rtrpc::DeviceInfo info{};
    ASSERT_EQ(rtrpc::stubs::rtrpc_switch_deviceInfo_get::run(send, 0, &info), rtrpc::kOk);
    std::uint32_t reported = 0;
    std::memcpy(&reported, info.bytes.data() + rtrpc::DeviceInfo::kPortCountAt, sizeof reported);
    EXPECT_EQ(reported, count);
    std::uint32_t admin = 7;
    EXPECT_EQ(rtrpc::stubs::rtrpc_port_adminEnable_get::run(send, 0, count - 1, &admin), rtrpc::kOk);
    EXPECT_EQ(admin, 1U);
    EXPECT_EQ(rtrpc::stubs::rtrpc_port_adminEnable_set::run(send, 0, count, 0), rtrpc::kInvalidPort);
  }
  ASSERT_EQ(simulator.control("seed"), "ok\n");
  EXPECT_NE(simulator.control("dump").find("{\"port\":27,"), std::string::npos);
  EXPECT_EQ(simulator.control("dump").find("{\"port\":28,"), std::string::npos);
}

TEST_F(SimulatorTest, SeedRefusesPortCountsAnSdkPortMaskCannotHold) {
  for (const char* command : {"seed ports 0", "seed ports 65", "seed ports", "seed ports x", "seed pots 3",
                              "seed ports 3 4", "seed ports -1"}) {
    EXPECT_EQ(simulator.control(command), "error: usage: seed [ports <1 to 64>]\n") << command;
  }
}

}  // namespace
}  // namespace platform::chipsim
