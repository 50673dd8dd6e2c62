// The chip operations through the real transport, the LD_PRELOAD interposer and the simulator process.
// Runs with the interposer preloaded (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "platform/chipsim/protocol.hpp"
#include "rtrpc/catalogue.hpp"
#include "rtrpc/rtrpc.hpp"
#include "support/chip_simulator.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace platform::chipsim {
namespace {

using ostrel::rtk::rtrpc_l2::rtk_l2_mcastAddr_s;
using ostrel::rtk::rtrpc_l2::rtk_l2_ucastAddr_s;

class EndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ostrel::test::ScratchDir();
    socket_path_ = (*scratch_ / "chip.sock").string();
    start_simulator();
    ::setenv(kSocketVariable, socket_path_.c_str(), 1);
  }
  static void start_simulator() {
    simulator_ = new ostrel::test::Process(ostrel::test::Process::start(
        CHIPSIM_BINARY, {.args = {"serve", "--socket", socket_path_}, .env = {{"LD_PRELOAD", std::nullopt}}}));
    ASSERT_TRUE(simulator_->wait_for_stdout("listening", std::chrono::seconds(30))) << simulator_->stderr_text();
  }
  static void kill_simulator() {
    simulator_->signal(SIGKILL);
    simulator_->wait_for(std::chrono::seconds(10));
    delete simulator_;
    simulator_ = nullptr;
  }
  static void TearDownTestSuite() {
    ::unsetenv(kSocketVariable);
    delete simulator_;
    delete scratch_;
  }
  void SetUp() override { ASSERT_EQ(control(socket_path_, "seed"), "ok\n"); }

  static std::string chip(std::string_view command) { return control(socket_path_, command).value_or("no answer"); }

  static inline ostrel::test::ScratchDir* scratch_ = nullptr;
  static inline ostrel::test::Process* simulator_ = nullptr;
  static inline std::string socket_path_;
};

TEST_F(EndToEndTest, PortSettingsReadBack) {
  ASSERT_EQ(rtrpc_port_adminEnable_set(0, 2, 0), 0);
  ASSERT_EQ(rtrpc_port_phyAutoNegoEnable_set(0, 2, 0), 0);
  ASSERT_EQ(rtrpc_port_phyForceModeAbility_set(0, 2, 1, 0, 1), 0);
  const std::uint32_t ability = 0x00100000;
  ASSERT_EQ(rtrpc_port_phyAutoNegoAbility_set(0, 2, &ability), 0);
  ASSERT_EQ(rtrpc_switch_portMaxPktLenLinkSpeed_set(0, 2, 1, 9216), 0);

  std::uint32_t admin = 9, autoneg = 9, speed = 9, duplex = 9, flow = 9, read_ability = 0, frame = 0, link = 9;
  EXPECT_EQ(rtrpc_port_adminEnable_get(0, 2, &admin), 0);
  EXPECT_EQ(rtrpc_port_phyAutoNegoEnable_get(0, 2, &autoneg), 0);
  EXPECT_EQ(rtrpc_port_phyForceModeAbility_get(0, 2, &speed, &duplex, &flow), 0);
  EXPECT_EQ(rtrpc_port_phyAutoNegoAbility_get(0, 2, &read_ability), 0);
  EXPECT_EQ(rtrpc_switch_portMaxPktLenLinkSpeed_get(0, 2, 1, &frame), 0);
  EXPECT_EQ(rtrpc_port_link_get(0, 2, &link), 0);
  EXPECT_EQ((std::array{admin, autoneg, speed, duplex, flow, read_ability, frame, link}),
            (std::array<std::uint32_t, 8>{0, 0, 1, 0, 1, 0x00100000, 9216, 0}));
  EXPECT_EQ(rtrpc_port_speedDuplex_get(0, 2, &speed, &duplex), 0);
  EXPECT_EQ(speed, 1U);

  rtrpc::DeviceInfo info{};
  ASSERT_EQ(rtrpc_switch_deviceInfo_get(0, &info), 0);
  std::uint32_t ports = 0;
  std::memcpy(&ports, info.bytes.data() + rtrpc::DeviceInfo::kPortCountAt, 4);
  EXPECT_EQ(ports, 28U);
  EXPECT_EQ(rtrpc_port_link_get(0, 28, &link), 0xF004);  // the SDK's code for an invalid port
}

TEST_F(EndToEndTest, TrunkAndMirrorSettingsReadBack) {
  ASSERT_EQ(rtrpc_trunk_mode_set(0, 1), 0);
  ASSERT_EQ(rtrpc_trunk_distributionAlgorithmTypeBind_set(0, 3, 2, 1), 0);
  ASSERT_EQ(rtrpc_trunk_distributionAlgorithmTypeParam_set(0, 1, 1, 0x2F), 0);
  const rtrpc::PortMask members{{0x0000000C, 0}};
  ASSERT_EQ(rtrpc_trunk_localPort_set(0, 3, &members), 0);
  rtrpc::MirrorEntry entry{};
  entry.words = {1, 0, 0, 5, 0x3, 0, 0x4, 0, 1, 0, 1, 0, 0, 0};
  ASSERT_EQ(rtrpc_mirror_group_set(0, 0, &entry), 0);

  std::uint32_t mode = 0, algorithm = 0, hash = 0;
  rtrpc::PortMask read_members{};
  rtrpc::MirrorEntry read_entry{};
  EXPECT_EQ(rtrpc_trunk_mode_get(0, &mode), 0);
  EXPECT_EQ(rtrpc_trunk_distributionAlgorithmTypeBind_get(0, 3, 2, &algorithm), 0);
  EXPECT_EQ(rtrpc_trunk_distributionAlgorithmTypeParam_get(0, 1, 1, &hash), 0);
  EXPECT_EQ(rtrpc_trunk_localPort_get(0, 3, &read_members), 0);
  EXPECT_EQ(rtrpc_mirror_group_get(0, 0, &read_entry), 0);
  EXPECT_EQ((std::array{mode, algorithm, hash}), (std::array<std::uint32_t, 3>{1, 1, 0x2F}));
  EXPECT_EQ(read_members.words, members.words);
  EXPECT_EQ(read_entry.words, entry.words);
}

TEST_F(EndToEndTest, L2TablesAgingAndLearningReadBack) {
  std::uint32_t aging = 15;
  EXPECT_EQ(rtrpc_l2_agingTime_get(0, 0, &aging), 0);
  EXPECT_EQ(aging, 300U);
  std::uint32_t mode = 3, action = 0;
  EXPECT_EQ(rtrpc_l2_portNewMacOp_set(0, 4, 2), 0);
  EXPECT_EQ(rtrpc_l2_portNewMacOp_get(0, 4, &mode, &action), 0);
  EXPECT_EQ(mode, 2U);

  rtk_l2_ucastAddr_s entry{};
  entry.vid = 10;
  entry.mac[0] = 0x00;
  entry.mac[5] = 0x55;
  entry.port = 3;
  entry.flags = 0x08;
  ASSERT_EQ(rtrpc_l2_addr_add(0, &entry), 0);
  std::vector<std::uint32_t> statics;
  rtk_l2_ucastAddr_s cursor{};
  std::int32_t scan = -1;
  std::int32_t result = 0;
  while ((result = rtrpc_l2_nextValidAddr_get(0, &scan, 1, &cursor)) == 0) {
    if (cursor.flags & 0x08) statics.push_back(cursor.port);
  }
  EXPECT_EQ(result, 0xF01C);
  EXPECT_EQ(statics, std::vector<std::uint32_t>{3});
  const rtrpc::Mac mac{0, 0, 0, 0, 0, 0x55};
  EXPECT_EQ(rtrpc_l2_addr_del(0, 10, &mac), 0);

  rtk_l2_mcastAddr_s group{};
  group.vid = 20;
  group.mac[0] = 0x01;
  group.portmask[0] = 0x5;
  ASSERT_EQ(rtrpc_l2_mcastAddr_add(0, &group), 0);
  rtk_l2_mcastAddr_s found{};
  scan = -1;
  ASSERT_EQ(rtrpc_l2_nextValidMcastAddr_get(0, &scan, &found), 0);
  EXPECT_EQ(found.portmask[0], 0x5U);
  EXPECT_EQ(rtrpc_l2_nextValidMcastAddr_get(0, &scan, &found), 0xF01C);
  const rtrpc::Mac group_mac{1, 0, 0, 0, 0, 0};
  EXPECT_EQ(rtrpc_l2_mcastAddr_del(0, 20, &group_mac), 0);
}

TEST_F(EndToEndTest, InjectedResultCodeReachesTheCaller) {
  ASSERT_EQ(chip("inject get rtrpc_l2_nextValidAddr_get 2 code 0xF031"), "ok\n");
  rtk_l2_ucastAddr_s cursor{};
  std::int32_t scan = -1;
  EXPECT_EQ(rtrpc_l2_nextValidAddr_get(0, &scan, 0, &cursor), 0);
  const std::int32_t kept_scan = scan;
  EXPECT_EQ(rtrpc_l2_nextValidAddr_get(0, &scan, 0, &cursor), 0xF031);
  EXPECT_EQ(scan, kept_scan);
}

TEST_F(EndToEndTest, InjectedErrnoIsLoggedInTheSdkForm) {
  ASSERT_EQ(chip("inject set rtrpc_port_adminEnable_set 1 errno 5"), "ok\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(rtrpc_port_adminEnable_set(0, 1, 0), 0xF031);
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[1\]\[rtusr\] \d\d:\d\d:\d\d setsockopt error\(5\) Input/output error\n)")))
      << line;

  // Block form; then a threshold that drops level 1.
  ASSERT_EQ(rtrpc_rt_log_format_set(1), 0);
  ASSERT_EQ(chip("inject get rtrpc_port_link_get 1 errno 22"), "ok\n");
  std::uint32_t link = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rtrpc_port_link_get(0, 1, &link), 0xF031);
  const std::string block = testing::internal::GetCapturedStderr();
  EXPECT_NE(block.find("* Module: rtusr\n\n* Date  : "), std::string::npos) << block;
  EXPECT_NE(block.find("* Log   : getsockopt error(22) Invalid argument\n\n"), std::string::npos) << block;

  ASSERT_EQ(rtrpc_rt_log_level_set(0), 0);
  std::uint32_t level = 9;
  EXPECT_EQ(rtrpc_rt_log_level_get(&level), 0);
  EXPECT_EQ(level, 0U);
  ASSERT_EQ(chip("inject get rtrpc_port_link_get 1 errno 22"), "ok\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(rtrpc_port_link_get(0, 1, &link), 0xF031);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rt_log(1, kLogModuleRtusr, "x"), 0xF011);
}

TEST_F(EndToEndTest, ControlCommandExitsNonzeroWithTheRefusal) {
  struct CommandCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const CommandCase cases[] = {
      {{"inject", "get", "rtrpc_port_link_get", "1", "errno", "0"}, 1, "",
       "chipsim: error: an errno must be a number from 1 to 4095\n"},
      {{"inject", "get", "rtrpc_port_link_get", "4294967296", "code", "1"}, 1, "",
       "chipsim: error: n must be a number from 1 to 4294967295\n"},
      {{"inject", "get", "rtrpc_port_link_get", "1", "code", "0xF001"}, 0, "ok\n", ""},
  };
  for (const CommandCase& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--socket", socket_path_});
    const ostrel::test::RunResult result =
        ostrel::test::run(CHIPSIM_BINARY, {.args = args, .env = {{"LD_PRELOAD", std::nullopt}}});
    EXPECT_EQ(result.status, c.status) << c.args[5];
    EXPECT_EQ(result.out, c.out) << c.args[5];
    EXPECT_EQ(result.err, c.err) << c.args[5];
  }
}

TEST_F(EndToEndTest, PlaceholderKeepsTheCloseOnExecFlagAsAsked) {
  struct FlagCase {
    const char* name;
    int type;
    bool close_on_exec;
  };
  for (const FlagCase& c : {FlagCase{"close_on_exec", rtrpc::kRpcSocketType, true},
                            FlagCase{"inherited", SOCK_RAW, false}}) {
    const int fd = ::socket(AF_INET, c.type, rtrpc::kRpcProtocol);
    ASSERT_GE(fd, 0) << c.name;
    int domain = 0;
    socklen_t length = sizeof domain;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length), 0) << c.name;
    EXPECT_EQ(domain, AF_UNIX) << c.name;
    EXPECT_EQ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, c.close_on_exec) << c.name;
    ::close(fd);
  }
}

// dup2 closes the placeholder without the interposed close(): the ordinary socket that now has its
// number keeps its own level-0 options.
TEST_F(EndToEndTest, OrdinarySocketOnAPlaceholdersNumberIsNotForwarded) {
  const int placeholder = ::socket(AF_INET, rtrpc::kRpcSocketType, rtrpc::kRpcProtocol);
  ASSERT_GE(placeholder, 0);
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  ASSERT_EQ(::dup2(udp, placeholder), placeholder);
  ::close(udp);
  const int type_of_service = 0x10;
  EXPECT_EQ(::setsockopt(placeholder, IPPROTO_IP, IP_TOS, &type_of_service, sizeof type_of_service), 0)
      << std::strerror(errno);
  int read_back = 0;
  socklen_t length = sizeof read_back;
  EXPECT_EQ(::getsockopt(placeholder, IPPROTO_IP, IP_TOS, &read_back, &length), 0) << std::strerror(errno);
  EXPECT_EQ(read_back, type_of_service);
  ::close(placeholder);
  EXPECT_EQ(chip("log"), "[]\n");
}

// The descriptor placeholders are duplicates of: the one other descriptor of this process on the same
// socket as a fresh placeholder, or -1.
int kept_placeholder() {
  const int placeholder = ::socket(AF_INET, rtrpc::kRpcSocketType, rtrpc::kRpcProtocol);
  struct stat mine {};
  if (placeholder < 0 || ::fstat(placeholder, &mine) != 0) return -1;
  int kept = -1;
  for (int fd = 0; fd < 1024 && kept < 0; ++fd) {
    struct stat other {};
    if (fd != placeholder && ::fstat(fd, &other) == 0 && other.st_ino == mine.st_ino && other.st_dev == mine.st_dev) {
      kept = fd;
    }
  }
  ::close(placeholder);
  return kept;
}

// The process closes the descriptor every placeholder duplicates, with the interposed close() or
// behind its back, and may give its number to another socket: chip calls go on, at worst one fails
// (the placeholder made from what now has the number is no placeholder).
TEST_F(EndToEndTest, PlaceholdersGoOnWhenTheirOriginalIsClosed) {
  enum class Closing { close, close_range, replaced };
  struct Case {
    const char* name;
    Closing closing;
    std::int32_t first_call;
  };
  const Case cases[] = {
      {"close()", Closing::close, 0},
      {"close_range without close()", Closing::close_range, 0},
      {"another socket put on its number", Closing::replaced, 0xF031},
  };
  for (const Case& c : cases) {
    const int kept = kept_placeholder();
    ASSERT_GE(kept, 0) << c.name;
    if (c.closing == Closing::close) ::close(kept);
    if (c.closing == Closing::close_range) {
      ASSERT_EQ(::syscall(SYS_close_range, kept, kept, 0), 0) << c.name;
    }
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (c.closing == Closing::replaced) {
      ASSERT_EQ(::dup2(udp, kept), kept) << c.name;
    }
    std::uint32_t link = 9;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rtrpc_port_link_get(0, 1, &link), c.first_call) << c.name;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rtrpc_port_link_get(0, 1, &link), 0) << c.name;
    EXPECT_NE(kept_placeholder(), -1) << c.name;
    if (c.closing == Closing::replaced) ::close(kept);
    ::close(udp);
  }
}

// Each of this port's settings written and read back, `rounds` times; the first wrong answer, or none.
std::optional<std::string> settings_read_back(std::uint32_t port, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    const std::uint32_t frame = 1000 + port * 100 + static_cast<std::uint32_t>(round % 50);
    std::uint32_t read_frame = 0, admin = 9;
    if (rtrpc_switch_portMaxPktLenLinkSpeed_set(0, port, 1, frame) != 0 ||
        rtrpc_port_adminEnable_set(0, port, static_cast<std::uint32_t>(round % 2)) != 0 ||
        rtrpc_switch_portMaxPktLenLinkSpeed_get(0, port, 1, &read_frame) != 0 ||
        rtrpc_port_adminEnable_get(0, port, &admin) != 0) {
      return "an exchange failed on port " + std::to_string(port);
    }
    if (read_frame != frame || admin != static_cast<std::uint32_t>(round % 2)) {
      return "port " + std::to_string(port) + " read back " + std::to_string(read_frame) + "/" + std::to_string(admin);
    }
  }
  return std::nullopt;
}

// Threads at work at once: each one's answers are its own.
TEST_F(EndToEndTest, ThreadsExchangeAtOnceEachGettingItsOwnAnswers) {
  std::vector<std::optional<std::string>> wrong(8);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < wrong.size(); ++t) threads.emplace_back([t, &wrong] { wrong[t] = settings_read_back(t, 200); });
  for (std::thread& thread : threads) thread.join();
  for (const auto& answer : wrong) EXPECT_EQ(answer, std::nullopt);
}

// A child forked after the parent's thread has exchanged: parent and child exchange at once, each
// getting its own answers (the child inherits the parent's connection and must not share it).
TEST_F(EndToEndTest, ForkedChildExchangesBesideItsParent) {
  std::uint32_t link = 0;
  ASSERT_EQ(rtrpc_port_link_get(0, 1, &link), 0);
  std::array<int, 2> start{};
  ASSERT_EQ(::pipe(start.data()), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go = 0;
    const bool started = ::read(start[0], &go, 1) == 1;
    ::_exit(started && !settings_read_back(5, 1000) ? 0 : 1);
  }
  // Both begin at once, so that their exchanges overlap.
  ASSERT_EQ(::write(start[1], "g", 1), 1);
  ::close(start[0]);
  ::close(start[1]);
  const auto parent_wrong = settings_read_back(6, 1000);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(parent_wrong, std::nullopt);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(settings_read_back(5, 1), std::nullopt);
}

// The simulator killed: the exchange fails as a transport failure; a new simulator on the socket
// answers the next one.
TEST_F(EndToEndTest, ExchangesFailWithoutTheSimulatorAndWorkWithANewOne) {
  std::uint32_t link = 0;
  ASSERT_EQ(rtrpc_port_link_get(0, 1, &link), 0);
  kill_simulator();
  testing::internal::CaptureStderr();
  EXPECT_EQ(rtrpc_port_link_get(0, 1, &link), 0xF031);
  EXPECT_EQ(rtrpc_port_link_get(0, 1, &link), 0xF031);
  testing::internal::GetCapturedStderr();
  start_simulator();
  EXPECT_EQ(rtrpc_port_link_get(0, 1, &link), 0);
  EXPECT_EQ(ostrel::test::called_operations(chip("log")), std::vector<std::string>{"rtrpc_port_link_get"});
}

// Killed while the thread kept its connection: the next exchange, on a new simulator, is served.
TEST_F(EndToEndTest, KeptConnectionToAKilledSimulatorIsMadeAgain) {
  std::uint32_t link = 0;
  ASSERT_EQ(rtrpc_port_link_get(0, 1, &link), 0);
  kill_simulator();
  start_simulator();
  EXPECT_EQ(rtrpc_port_link_get(0, 1, &link), 0);
  EXPECT_EQ(ostrel::test::called_operations(chip("log")), std::vector<std::string>{"rtrpc_port_link_get"});
}

// A record longer than the channel carries goes over a socket, answered as ever; the channel serves on.
TEST_F(EndToEndTest, RecordTooLongForTheChannelGoesOverASocket) {
  struct Case {
    const char* name;
    bool set;
    int command;
    int error;
  };
  const int link_get = static_cast<int>(rtrpc::find_operation("rtrpc_port_link_get")->command);
  const int admin_set = static_cast<int>(rtrpc::find_operation("rtrpc_port_adminEnable_set")->command);
  const Case cases[] = {
      {"get of a known command", false, link_get, EINVAL},
      {"set of a known command", true, admin_set, EINVAL},
      {"unknown command", false, 0x7FFFFF, ENOPROTOOPT},
  };
  std::vector<std::uint8_t> record(5000, 0);
  for (const Case& c : cases) {
    const int fd = ::socket(AF_INET, rtrpc::kRpcSocketType, rtrpc::kRpcProtocol);
    ASSERT_GE(fd, 0) << c.name;
    socklen_t length = static_cast<socklen_t>(record.size());
    const int status = c.set ? ::setsockopt(fd, 0, c.command, record.data(), length)
                             : ::getsockopt(fd, 0, c.command, record.data(), &length);
    const int error = errno;
    ::close(fd);
    EXPECT_EQ(status, -1) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  std::uint32_t link = 9;
  EXPECT_EQ(rtrpc_port_link_get(0, 1, &link), 0);
  const std::string log = chip("log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '{'), 4) << log;
  EXPECT_NE(log.find("\"length\":5000,\"errno\":22"), std::string::npos) << log;
  EXPECT_NE(log.find("\"length\":5000,\"errno\":92"), std::string::npos) << log;
}

// The state letter of a thread ('R' running, 'S' asleep, 'T' stopped) from its /proc stat.
char state_of(const std::string& stat_path) {
  std::ifstream stat(stat_path);
  std::string line;
  std::getline(stat, line);
  const auto after_name = line.rfind(')');
  return after_name == std::string::npos || after_name + 2 >= line.size() ? '?' : line[after_name + 2];
}

// The simulator dies while a thread sleeps waiting for its answer: the exchange fails as a transport
// failure, it does not wait on; a new simulator answers the next one.
TEST_F(EndToEndTest, SimulatorKilledWhileAnExchangeWaitsFailsIt) {
  std::atomic<pid_t> exchanging{0};
  std::atomic<bool> go{false};
  std::atomic<std::int32_t> result{-1};
  std::thread client([&] {
    std::uint32_t link = 0;
    const bool kept = rtrpc_port_link_get(0, 1, &link) == 0;
    exchanging.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    // Running, not asleep, until it exchanges.
    while (!go.load()) {
    }
    result.store(kept ? rtrpc_port_link_get(0, 1, &link) : 0);
  });
  while (exchanging.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Stopped, the simulator takes nothing: the thread spins, then sleeps.
  simulator_->signal(SIGSTOP);
  const std::string simulator_stat = "/proc/" + std::to_string(simulator_->pid()) + "/stat";
  while (state_of(simulator_stat) != 'T') std::this_thread::sleep_for(std::chrono::milliseconds(1));
  go.store(true);
  const std::string client_stat = "/proc/self/task/" + std::to_string(exchanging.load()) + "/stat";
  while (state_of(client_stat) != 'S' && result.load() == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  testing::internal::CaptureStderr();
  kill_simulator();
  client.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.load(), 0xF031);
  start_simulator();
  std::uint32_t link = 0;
  EXPECT_EQ(rtrpc_port_link_get(0, 1, &link), 0);
}

// The simulator's threads, from its /proc status.
int simulator_threads(pid_t simulator) {
  std::ifstream status("/proc/" + std::to_string(simulator) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Waits, with a bound only a channel that never ends reaches, until the simulator runs this many threads.
bool simulator_threads_become(pid_t simulator, int count) {
  for (int waited_ms = 0; waited_ms < 60'000; ++waited_ms) {
    if (simulator_threads(simulator) == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A client thread that ends, and a client process that ends, take their channels with them: the
// simulator's thread serving each ends too.
TEST_F(EndToEndTest, ChannelEndsWithItsClientThreadOrProcess) {
  std::uint32_t link = 0;
  ASSERT_EQ(rtrpc_port_link_get(0, 1, &link), 0);
  const pid_t simulator = simulator_->pid();
  const int before = simulator_threads(simulator);
  std::atomic<int> while_exchanging{0};
  std::thread([&] {
    std::uint32_t own_link = 0;
    if (rtrpc_port_link_get(0, 2, &own_link) == 0) while_exchanging.store(simulator_threads(simulator));
  }).join();
  EXPECT_EQ(while_exchanging.load(), before + 1);
  EXPECT_TRUE(simulator_threads_become(simulator, before));

  std::array<int, 2> report{};
  ASSERT_EQ(::pipe(report.data()), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent's channel is not the child's: it gets one of its own.
    std::uint32_t child_link = 0;
    const int threads = rtrpc_port_link_get(0, 3, &child_link) == 0 ? simulator_threads(simulator) : -1;
    ::_exit(::write(report[1], &threads, sizeof threads) == sizeof threads ? 0 : 1);
  }
  ::close(report[1]);
  int child_saw = 0;
  EXPECT_EQ(::read(report[0], &child_saw, sizeof child_saw), static_cast<ssize_t>(sizeof child_saw));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(child_saw, before + 1);
  EXPECT_TRUE(simulator_threads_become(simulator, before));
  EXPECT_EQ(rtrpc_port_link_get(0, 1, &link), 0);
}

TEST_F(EndToEndTest, CallLogShowsTheExchanges) {
  std::uint32_t mode = 0;
  ASSERT_EQ(rtrpc_trunk_mode_get(0, &mode), 0);
  EXPECT_NE(chip("log").find("\"name\":\"rtrpc_trunk_mode_get\",\"length\":230,\"errno\":0"), std::string::npos);
}

}  // namespace
}  // namespace platform::chipsim
