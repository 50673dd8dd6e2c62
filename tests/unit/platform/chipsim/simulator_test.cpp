#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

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

}  // namespace
}  // namespace platform::chipsim
