// LLDP on the real lldpd, inside the sandbox that scripts/sandbox/lldp-sandbox makes: the daemon
// started and stopped through the sandbox's init script, its configuration changed and read back
// through the client library and the file, and the neighbour's lldpd seen on every port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api_harness.hpp"
#include "lldp_sandbox.hpp"
#include "support/at_once.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"
#include "support/tcp_sockets.hpp"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const kConf = "/etc/lldpd.conf";
const char* const kInitScript = "/etc/init.d/lldpd";

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::string& path, const std::string& text, std::filesystem::perms mode) {
  std::ofstream(path, std::ios::trunc) << text;
  std::filesystem::permissions(path, mode);
}

RunResult shell(const std::string& script) { return run("/bin/sh", {.args = {"-c", script}}); }

// Whether the file appears within the bound.
bool appears_within(const std::filesystem::path& path, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool lldpd_runs() { return shell("pidof lldpd").status == 0; }

std::string ports_of(const std::vector<std::string>& modes) {
  std::vector<std::string> quoted;
  for (const auto& mode : modes) quoted.push_back(fmt::format("\"{}\"", mode));
  return fmt::format("[{}]", fmt::join(quoted, ","));
}

std::string ports_of(const std::string& mode) { return ports_of(std::vector<std::string>(28, mode)); }

std::string config_json(std::string_view state, int tx_interval, int tx_hold, std::string_view capabilities,
                        std::string_view management_address, const std::string& ports) {
  return fmt::format(
      R"({{"state":"{}","tx_interval":{},"tx_hold":{},"capabilities":"{}","management_address":"{}","ports":{}}})",
      state, tx_interval, tx_hold, capabilities, management_address, ports);
}

std::string port_lines(const std::vector<std::string>& words) {
  std::string lines;
  for (std::size_t i = 0; i < words.size(); ++i) lines += fmt::format("configure ports lan{} lldp status {}\n", i, words[i]);
  return lines;
}

// The neighbour's lldpd as the switch sees it on lanN.
std::string neighbour_json(int port) {
  return fmt::format(
      R"({{"local_interface":"lan{0}","id_chassis":[2,78,0,0,1,0],"id_port":[2,78,0,0,1,{0}],)"
      R"("port_description":"nb{0}","system_name":"ostrel-neighbour","management_address":"192.0.2.2"}})",
      port);
}

std::string all_neighbours_json() {
  std::vector<std::string> entries;
  for (int port = 0; port < 28; ++port) entries.push_back(neighbour_json(port));
  return fmt::format(R"({{"ports":[{}]}})", fmt::join(entries, ","));
}

// The sandbox's file as the runner lays it: the default globals, every port receiving and sending.
const std::string kSandboxConfig = config_json("Disable", 30, 4, "Show", "Show", ports_of("RxTx"));

class Lldp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    outside_ = outside_lldp_sandbox();
    if (!outside_.empty()) return;
    sandbox_conf_ = read_text(kConf);
    sandbox_init_script_ = read_text(kInitScript);
    // Its log tells when a request has reached its turn's queue (requests_begun).
    api_ = ApiDaemon::start({{"lldp", false, {"LLDP"}, {"LLDP"}}, {"viewer", false, {"LLDP"}, {}}}, kRequestTraceEnv)
               .release();
  }
  // The sandbox's own init script stops lldpd: a test may have left one of its own in its place.
  static void TearDownTestSuite() {
    delete api_;
    api_ = nullptr;
    if (!outside_.empty()) return;
    write_text(kInitScript, sandbox_init_script_, std::filesystem::perms(0755));
    shell(std::string(kInitScript) + " stop");
  }

  // Every test starts with the sandbox's init script and file, and lldpd stopped.
  void SetUp() override {
    ASSERT_EQ(outside_, "") << "refusing to run LLDP tests outside the sandbox";
    ASSERT_NE(api_, nullptr);
    write_text(kInitScript, sandbox_init_script_, std::filesystem::perms(0755));
    ASSERT_EQ(shell(std::string(kInitScript) + " stop").status, 0);
    write_text(kConf, sandbox_conf_, std::filesystem::perms(0644));
  }

  static ApiAnswer call(const std::string& method, const std::string& path,
                        std::optional<std::string> body = std::nullopt, std::string_view user = "lldp") {
    return api_->call(Protocol::Http1, user, {method, path, std::move(body)});
  }

  static ApiAnswer activate() {
    auto answer = call("POST", "/lldp/activate");
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer;
  }

  // GET /lldp/statistics once every neighbour has been heard (the neighbour sends every second).
  static ApiAnswer statistics_of_every_neighbour() {
    ApiAnswer answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      answer = call("GET", "/lldp/statistics");
      if (answer.body.find("\"lan27\"") != std::string::npos && answer.body.find("\"lan0\"") != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return answer;
  }

  static inline std::string outside_;
  static inline std::string sandbox_conf_;
  static inline std::string sandbox_init_script_;
  static inline ApiDaemon* api_ = nullptr;
};

TEST_F(Lldp, StoppedDaemonAnswersTheFileAndNoNeighbours) {
  EXPECT_FALSE(lldpd_runs());
  const auto config = call("GET", "/lldp/config");
  EXPECT_EQ(config.status, 200u);
  EXPECT_EQ(config.body, kSandboxConfig);
  const auto statistics = call("GET", "/lldp/statistics");
  EXPECT_EQ(statistics.status, 200u);
  EXPECT_EQ(statistics.body, R"({"ports":[]})");
  const auto deactivate = call("POST", "/lldp/deactivate");
  EXPECT_EQ(deactivate.status, 400u);
  EXPECT_EQ(deactivate.body, "LLDP config error: this is already deactivated");
}

TEST_F(Lldp, ActivateStartsTheDaemonAndAnswersItsConfiguration) {
  EXPECT_EQ(activate().body, config_json("Enable", 30, 4, "Show", "Show", ports_of("RxTx")));
  EXPECT_TRUE(lldpd_runs());
  EXPECT_EQ(call("GET", "/lldp/config").body, config_json("Enable", 30, 4, "Show", "Show", ports_of("RxTx")));

  const auto again = call("POST", "/lldp/activate");
  EXPECT_EQ(again.status, 400u);
  EXPECT_EQ(again.body, "LLDP config error: this is already activated");

  const auto deactivate = call("POST", "/lldp/deactivate");
  EXPECT_EQ(deactivate.status, 200u);
  EXPECT_EQ(deactivate.body, kSandboxConfig);
  EXPECT_FALSE(lldpd_runs());
}

TEST_F(Lldp, StatisticsListEveryNeighbourOnItsPort) {
  activate();
  const auto statistics = statistics_of_every_neighbour();
  EXPECT_EQ(statistics.status, 200u);
  EXPECT_EQ(statistics.body, all_neighbours_json());

  call("POST", "/lldp/deactivate");
  EXPECT_EQ(call("GET", "/lldp/statistics").body, R"({"ports":[]})");
}

TEST_F(Lldp, ConfigureChangesTheRunningDaemonAndTheFile) {
  activate();
  ::chmod(kConf, 0640);
  std::vector<std::string> modes(28, "No");
  modes[0] = "Rx";
  modes[1] = "Tx";
  modes[2] = "RxTx";
  const std::string body = config_json("Disable", 7, 3, "Hide", "Show", ports_of(modes));
  const auto answer = call("POST", "/lldp/config", body);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, config_json("Enable", 7, 3, "Hide", "Show", ports_of(modes)));
  EXPECT_TRUE(lldpd_runs()) << "a change never starts or stops the daemon";

  const std::string shown = shell("lldpcli show configuration").out;
  EXPECT_THAT(shown, HasSubstr("Transmit delay: 7\n"));
  EXPECT_THAT(shown, HasSubstr("Transmit hold: 3\n"));
  EXPECT_THAT(shell("lldpcli show interfaces ports lan0").out, HasSubstr("Administrative status: RX only"));
  EXPECT_THAT(shell("lldpcli show interfaces ports lan1").out, HasSubstr("Administrative status: TX only"));
  EXPECT_THAT(shell("lldpcli show interfaces ports lan2").out, HasSubstr("Administrative status: RX and TX"));
  EXPECT_THAT(shell("lldpcli show interfaces ports lan3").out, HasSubstr("Administrative status: disabled"));

  std::vector<std::string> words(28, "disabled");
  words[0] = "rx-only";
  words[1] = "tx-only";
  words[2] = "rx-and-tx";
  EXPECT_EQ(read_text(kConf),
            "configure lldp tx-interval 7\nconfigure lldp tx-hold 3\nunconfigure lldp capabilities-advertisements\n"
            "configure lldp management-addresses-advertisements\n" +
                port_lines(words));
  struct stat metadata {};
  ASSERT_EQ(::stat(kConf, &metadata), 0);
  EXPECT_EQ(metadata.st_mode & 07777, 0640u) << "the file keeps its mode";

  // Stopped, the daemon's configuration is the file's.
  EXPECT_EQ(call("POST", "/lldp/deactivate").body, config_json("Disable", 7, 3, "Hide", "Show", ports_of(modes)));
}

TEST_F(Lldp, ConfigureWithOnlyAStateWritesTheDefaults) {
  activate();
  const auto answer = call("POST", "/lldp/config", R"({"state":"Disable"})");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, config_json("Enable", 30, 4, "Hide", "Hide", ports_of("No")));
  EXPECT_TRUE(lldpd_runs());
  EXPECT_EQ(read_text(kConf),
            "configure lldp tx-interval 30\nconfigure lldp tx-hold 4\nunconfigure lldp capabilities-advertisements\n"
            "unconfigure lldp management-addresses-advertisements\n" +
                port_lines(std::vector<std::string>(28, "disabled")));
}

TEST_F(Lldp, ConfigureWhileStoppedRewritesTheFileForItsPorts) {
  write_text(kConf, "configure lldp tx-interval 9\nconfigure ports lan4 lldp status rx-only\n  configure ports lan5 lldp status rx-only\n",
             std::filesystem::perms(0600));
  std::vector<std::string> modes(28, "Tx");
  const auto answer = call("POST", "/lldp/config", config_json("Enable", 12, 2, "Show", "Hide", ports_of(modes)));
  EXPECT_EQ(answer.status, 200u);
  std::vector<std::string> read_back(28, "No");
  read_back[4] = "Tx";
  EXPECT_EQ(answer.body, config_json("Disable", 12, 2, "Show", "Hide", ports_of(read_back)));
  EXPECT_EQ(read_text(kConf),
            "configure lldp tx-interval 12\nconfigure lldp tx-hold 2\nconfigure lldp capabilities-advertisements\n"
            "unconfigure lldp management-addresses-advertisements\nconfigure ports lan4 lldp status tx-only\n");
  EXPECT_FALSE(lldpd_runs());
}

// Changes racing while lldpd is stopped: every read of the file finds one change's whole text.
TEST_F(Lldp, ConcurrentChangesNeverLeaveAPartOfTheFile) {
  std::set<std::string> whole_texts{sandbox_conf_};
  for (int interval = 1; interval <= 6; ++interval) {
    whole_texts.insert(fmt::format(
        "configure lldp tx-interval {}\nconfigure lldp tx-hold 4\nunconfigure lldp capabilities-advertisements\n"
        "unconfigure lldp management-addresses-advertisements\n{}",
        interval, port_lines(std::vector<std::string>(28, "disabled"))));
  }
  std::atomic<bool> writing = true;
  std::vector<std::string> partial;
  std::thread reader([&] {
    while (writing) {
      if (auto text = read_text(kConf); !whole_texts.contains(text)) partial.push_back(std::move(text));
    }
  });
  std::vector<std::thread> writers;
  for (int interval = 1; interval <= 6; ++interval) {
    writers.emplace_back([interval] {
      for (int round = 0; round < 3; ++round) {
        const auto answer = call("POST", "/lldp/config", fmt::format(R"({{"state":"Disable","tx_interval":{}}})", interval));
        EXPECT_EQ(answer.status, 200u) << answer.body;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();
  EXPECT_THAT(partial, ::testing::IsEmpty());
  EXPECT_TRUE(whole_texts.contains(read_text(kConf)));
}

// Sixteen starts at once on a stopped lldpd: one starts it, the others find it running; then sixteen
// stops the same way.
TEST_F(Lldp, ConcurrentStartsAndStopsActOnce) {
  constexpr std::size_t kRequests = 16;
  const auto outcomes = [&](const std::string& path) {
    std::multiset<std::string> seen;
    for (const auto& answer : at_once(kRequests, [&](std::size_t) { return call("POST", path); })) {
      seen.insert(fmt::format("{} {}", answer.status, answer.body));
    }
    return seen;
  };
  std::multiset<std::string> expected;
  for (std::size_t i = 1; i < kRequests; ++i) expected.insert("400 LLDP config error: this is already activated");
  expected.insert("200 " + config_json("Enable", 30, 4, "Show", "Show", ports_of("RxTx")));
  EXPECT_EQ(outcomes("/lldp/activate"), expected);
  EXPECT_TRUE(lldpd_runs());

  expected.clear();
  for (std::size_t i = 1; i < kRequests; ++i) expected.insert("400 LLDP config error: this is already deactivated");
  expected.insert("200 " + kSandboxConfig);
  EXPECT_EQ(outcomes("/lldp/deactivate"), expected);
  EXPECT_FALSE(lldpd_runs());
}

// Sixteen changes at once on a running lldpd, change k with transmit interval 10 + k and hold 2 + k mod 5:
// each answer reads back its own change, and the file ends with the change the daemon holds.
TEST_F(Lldp, ConcurrentChangesLeaveTheFileAndTheDaemonAlike) {
  constexpr std::size_t kChanges = 16;
  activate();
  const auto interval = [](std::size_t k) { return static_cast<int>(10 + k); };
  const auto hold = [](std::size_t k) { return static_cast<int>(2 + k % 5); };
  const auto answers = at_once(kChanges, [&](std::size_t k) {
    return call("POST", "/lldp/config", config_json("Enable", interval(k), hold(k), "Show", "Hide", ports_of("Rx")));
  });
  std::map<std::string, std::string> file_of_answer;
  for (std::size_t k = 0; k < kChanges; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(answers[k].status, 200u) << answers[k].body;
    EXPECT_EQ(answers[k].body, config_json("Enable", interval(k), hold(k), "Show", "Hide", ports_of("Rx")));
    file_of_answer[answers[k].body] = fmt::format(
        "configure lldp tx-interval {}\nconfigure lldp tx-hold {}\nconfigure lldp capabilities-advertisements\n"
        "unconfigure lldp management-addresses-advertisements\n{}",
        interval(k), hold(k), port_lines(std::vector<std::string>(28, "rx-only")));
  }
  const auto held = call("GET", "/lldp/config");
  ASSERT_TRUE(file_of_answer.contains(held.body)) << held.body;
  EXPECT_EQ(read_text(kConf), file_of_answer[held.body]);
}

// lldpd keeps its values when given a transmit interval or hold multiplier of 0, and so would a start
// from a file naming 0: such a change is refused, running or stopped, and nothing is written.
TEST_F(Lldp, ValuesTheDaemonDoesNotTakeAreRefusedAndNothingIsWritten) {
  const std::string refused = "Error while configuring: Error while set LLDP state information";
  const std::vector<std::string> bodies{config_json("Enable", 0, 4, "Hide", "Hide", ports_of("No")),
                                        config_json("Enable", 12, 0, "Hide", "Hide", ports_of("No"))};
  for (const bool running : {false, true}) {
    if (running) activate();
    for (const auto& body : bodies) {
      SCOPED_TRACE(fmt::format("{} {}", running ? "running" : "stopped", body));
      const auto answer = call("POST", "/lldp/config", body);
      EXPECT_EQ(answer.status, 400u);
      EXPECT_EQ(answer.body, refused);
      EXPECT_EQ(read_text(kConf), sandbox_conf_);
      EXPECT_EQ(call("GET", "/lldp/config").body,
                config_json(running ? "Enable" : "Disable", 30, 4, "Show", "Show", ports_of("RxTx")));
    }
  }
}

TEST_F(Lldp, AFailingInitScriptIsAnsweredWithItsErrorOutput) {
  write_text(kInitScript, "#!/bin/sh\nprintf 'no %s here: \\377\\n' \"$1\" >&2\nexit 3\n", std::filesystem::perms(0755));
  const auto start = call("POST", "/lldp/activate");
  EXPECT_EQ(start.status, 400u);
  EXPECT_EQ(start.body,
            "Error while configuring: LLDP connection error: /etc/init.d/lldpd start lldpd failed: no start here: \uFFFD\n");
  EXPECT_FALSE(lldpd_runs());

  ::chmod(kInitScript, 0644);
  EXPECT_EQ(call("POST", "/lldp/activate").body,
            "Error while configuring: LLDP connection error: Failed to execute init_script /etc/init.d/lldpd: "
            "Permission denied (os error 13)");
  std::filesystem::remove(kInitScript);
  EXPECT_EQ(call("POST", "/lldp/activate").body,
            "Error while configuring: LLDP connection error: Failed to execute init_script /etc/init.d/lldpd: "
            "No such file or directory (os error 2)");
}

// pidof finds a process named lldpd that is no daemon: every read fails on the missing control socket.
TEST_F(Lldp, ARunningProgramWithoutTheDaemonsSocketIsAStateError) {
  // In a folder of its own: the temporary directory is shared with other runs, and a name there may be a link.
  const ScratchDir dir;
  const auto fake = dir / "lldpd";
  std::filesystem::copy_file("/bin/sleep", fake);
  auto process = Process::start(fake.string(), {.args = {"30"}});
  for (const auto& path : {"/lldp/config", "/lldp/statistics"}) {
    const auto answer = call("GET", path);
    EXPECT_EQ(answer.status, 400u) << path;
    EXPECT_EQ(answer.body, "Error while get config: Error while get LLDP state information") << path;
  }
  const auto configure = call("POST", "/lldp/config", R"({"state":"Enable"})");
  EXPECT_EQ(configure.body, "Error while get config: Error while get LLDP state information");
  EXPECT_EQ(read_text(kConf), sandbox_conf_) << "nothing written when the daemon cannot be reached";
  // The library's complaint about the socket is a line of the daemon's log, not raw standard error.
  std::istringstream log(api_->daemon().process().stdout_text());
  bool logged = false;
  for (std::string line; std::getline(log, line);) {
    logged = logged || (line.find("WARN") != std::string::npos &&
                        line.find("ostrel::configuring::native::lldp::lldpctl") != std::string::npos &&
                        line.find("unable to connect to socket") != std::string::npos);
  }
  EXPECT_TRUE(logged);
  EXPECT_THAT(api_->daemon().process().stderr_text(), Not(HasSubstr("unable to connect")));
  process.signal(SIGKILL);
  process.wait_for(std::chrono::seconds(5));
}

// lldpd's program hidden under an overlay on /usr/sbin (inside the sandbox's mount namespace): the
// state is NonExistant, every operation tries the daemon, and the init script's status decides.
TEST_F(Lldp, WithoutTheProgramEveryOperationTriesTheDaemon) {
  ASSERT_EQ(shell("mkdir -p /run/ostrel-hidden/upper /run/ostrel-hidden/work && "
                  "mount -t overlay ostrel-hidden -o lowerdir=/usr/sbin,upperdir=/run/ostrel-hidden/upper,"
                  "workdir=/run/ostrel-hidden/work /usr/sbin && rm /usr/sbin/lldpd")
                .status,
            0);
  struct Unhide {
    ~Unhide() { shell("umount /usr/sbin && rm -rf /run/ostrel-hidden"); }
  } unhide;
  ASSERT_FALSE(std::filesystem::exists("/usr/sbin/lldpd"));

  for (const auto& path : {"/lldp/config", "/lldp/statistics"}) {
    const auto answer = call("GET", path);
    EXPECT_EQ(answer.status, 400u) << path;
    EXPECT_EQ(answer.body, "Error while get config: Error while get LLDP state information") << path;
  }
  const auto start = call("POST", "/lldp/activate");
  EXPECT_EQ(start.status, 400u);
  EXPECT_THAT(start.body, ::testing::StartsWith(
                              "Error while configuring: LLDP connection error: /etc/init.d/lldpd start lldpd failed: "));
  EXPECT_THAT(start.body, HasSubstr("lldpd: not found\n"));
  const auto stop = call("POST", "/lldp/deactivate");
  EXPECT_EQ(stop.status, 200u);
  EXPECT_EQ(stop.body, kSandboxConfig);
}

// A change waiting for its turn behind a start held in the init script, whose client goes meanwhile, is
// never made: the file stays as it was.
TEST_F(Lldp, AChangeWhoseClientWentWhileItWaitedIsNeverMade) {
  const ScratchDir dir;
  const auto started = dir / "started";
  const auto release = dir / "release";
  write_text(kInitScript,
             fmt::format("#!/bin/sh\ntouch {}\nwhile [ ! -e {} ]; do sleep 0.05; done\nexit 1\n", started.string(),
                         release.string()),
             std::filesystem::perms(0755));
  auto start = std::async(std::launch::async, [] { return call("POST", "/lldp/activate"); });
  ASSERT_TRUE(appears_within(started, std::chrono::seconds(60))) << "the start never ran its init script";

  const auto body = dir.write("gone.json", config_json("Enable", 5, 4, "Hide", "Hide", ports_of("No")));
  const std::size_t changes_before = requests_begun(api_->daemon(), "POST", "/api/v1/lldp/config");
  Process gone = Process::start(
      "/usr/bin/curl", {.args = {"-sS", "-k", "--http1.1", "-H", "authorization: " + api_->token("lldp"), "-H",
                                 "content-type: application/json", "--data-binary", "@" + body.string(),
                                 api_->daemon().url("/api/v1/lldp/config")}});
  ASSERT_TRUE(eventually([&] {
    return requests_begun(api_->daemon(), "POST", "/api/v1/lldp/config") > changes_before;
  })) << "the change never reached the daemon";
  gone.signal(SIGKILL);
  ASSERT_TRUE(gone.wait_for(std::chrono::seconds(10)).has_value());
  // The client's end closed as the daemon's socket sees it; the start's connection is still open.
  ASSERT_TRUE(eventually([&] { return awaits_its_close(api_->daemon().port()); }))
      << "the daemon's end never saw the client go";

  std::ofstream(release.string()).put('\n');
  EXPECT_EQ(start.get().status, 400u);
  // Changes take their turns in the order they came: once a later one is answered, the gone one's has passed.
  EXPECT_EQ(call("POST", "/lldp/deactivate").body, "LLDP config error: this is already deactivated");
  EXPECT_EQ(read_text(kConf), sandbox_conf_) << "the gone client's change was made";
}

// Far longer than lldpd's requests are allowed: a request stuck with lldpd reaches it.
constexpr auto kAnswerBound = std::chrono::seconds(90);

// Whether the request was answered within kAnswerBound.
bool answered(const std::future<ApiAnswer>& request) {
  return request.wait_for(kAnswerBound) == std::future_status::ready;
}

const std::string kStateError = "Error while get config: Error while get LLDP state information";

// A process named lldpd whose control socket takes connections and never answers: a change to it is
// answered at the bound on requests to lldpd, and the stop sent behind it stops it.
TEST_F(Lldp, AHungDaemonIsAnsweredAndStopped) {
  std::future<ApiAnswer> change;
  std::future<ApiAnswer> stop;
  // Declared after the requests: gone first, it lets a request still stuck with it end.
  Process hung = Process::start(OSTREL_HUNG_LLDPD, {});
  ASSERT_TRUE(hung.wait_for_stdout("listening", std::chrono::seconds(30)));
  ASSERT_TRUE(lldpd_runs());

  change = std::async(std::launch::async, [] { return call("POST", "/lldp/config", R"({"state":"Enable"})"); });
  // The change holds lldpd's turn from before it connects: the stop is sent behind it.
  ASSERT_TRUE(hung.wait_for_stdout("connection", std::chrono::seconds(60))) << "the change never reached lldpd";
  stop = std::async(std::launch::async, [] { return call("POST", "/lldp/deactivate"); });

  ASSERT_TRUE(answered(change)) << "a change to a hung lldpd was never answered";
  const auto changed = change.get();
  EXPECT_EQ(changed.status, 400u);
  EXPECT_EQ(changed.body, kStateError);
  ASSERT_TRUE(answered(stop)) << "the stop behind a change stuck with lldpd was never answered";
  const auto stopped = stop.get();
  EXPECT_EQ(stopped.status, 200u) << stopped.body;
  EXPECT_EQ(stopped.body, kSandboxConfig);
  EXPECT_FALSE(lldpd_runs());
  EXPECT_EQ(read_text(kConf), sandbox_conf_);
}

// lldpd answering each request `delay` after it was sent, through the slow-lldpd proxy that stands in
// front of its control socket until the guard goes.
class SlowControlSocket {
 public:
  explicit SlowControlSocket(std::chrono::milliseconds delay)
      : proxy_(Process::start(OSTREL_SLOW_LLDPD_PROXY,
                              {.args = {"/run/lldpd.moved.socket", std::to_string(delay.count())}})) {}
  ~SlowControlSocket() {
    proxy_.signal(SIGTERM);
    (void)proxy_.wait_for(std::chrono::seconds(10));
  }
  SlowControlSocket(const SlowControlSocket&) = delete;
  SlowControlSocket& operator=(const SlowControlSocket&) = delete;

  [[nodiscard]] bool listening() { return proxy_.wait_for_stdout("listening", std::chrono::seconds(30)); }
  // Whether a request has reached it.
  [[nodiscard]] bool requested() { return proxy_.wait_for_stdout("request", std::chrono::seconds(30)); }

 private:
  Process proxy_;
};

// lldpd answering each request just inside the bound on one request: a whole change or read is still
// answered at the bound on one operation, and the stop sent behind the change runs once it is.
TEST_F(Lldp, ADaemonAnsweringEachRequestSlowlyIsAnsweredAndStopped) {
  activate();
  std::future<ApiAnswer> change;
  std::future<ApiAnswer> statistics;
  std::future<ApiAnswer> stop;
  // Declared after the requests: gone first, it lets a request still waiting for it end.
  SlowControlSocket slow(std::chrono::milliseconds(4900));
  ASSERT_TRUE(slow.listening());

  change = std::async(std::launch::async, [] {
    return call("POST", "/lldp/config", config_json("Enable", 5, 4, "Hide", "Hide", ports_of("No")));
  });
  ASSERT_TRUE(slow.requested());  // the change is under way, and the stop must wait for it
  statistics = std::async(std::launch::async, [] { return call("GET", "/lldp/statistics"); });
  stop = std::async(std::launch::async, [] { return call("POST", "/lldp/deactivate"); });

  ASSERT_TRUE(answered(change)) << "a change to a slow lldpd was never answered";
  const auto changed = change.get();
  EXPECT_EQ(changed.status, 400u);
  EXPECT_EQ(changed.body, "Error while configuring: Error while set LLDP state information");
  ASSERT_TRUE(answered(statistics)) << "the statistics of a slow lldpd were never answered";
  const auto listed = statistics.get();
  EXPECT_EQ(listed.status, 400u);
  EXPECT_EQ(listed.body, kStateError);
  ASSERT_TRUE(answered(stop)) << "the stop behind a change to a slow lldpd was never answered";
  const auto stopped = stop.get();
  EXPECT_EQ(stopped.status, 200u) << stopped.body;
  EXPECT_EQ(stopped.body, kSandboxConfig);
  EXPECT_FALSE(lldpd_runs());
  EXPECT_EQ(read_text(kConf), sandbox_conf_) << "the file was written after a change that did not reach lldpd";
}

// Continues every process named lldpd when it goes.
struct Continued {
  ~Continued() { shell("kill -CONT $(pidof lldpd)"); }
};

// A stopped lldpd (SIGSTOP) takes connections and answers nothing while it is stopped: reads and changes
// are answered at the bound, and once it goes on it answers again.
TEST_F(Lldp, AStoppedDaemonIsAnsweredWhileStoppedAndAgainOnceContinued) {
  activate();
  std::vector<std::future<ApiAnswer>> requests;
  const Continued continued;
  ASSERT_EQ(shell("kill -STOP $(pidof lldpd)").status, 0);
  requests.push_back(std::async(std::launch::async, [] { return call("GET", "/lldp/config"); }));
  requests.push_back(std::async(std::launch::async, [] { return call("GET", "/lldp/statistics"); }));
  requests.push_back(
      std::async(std::launch::async, [] { return call("POST", "/lldp/config", R"({"state":"Enable"})"); }));
  for (auto& request : requests) {
    ASSERT_TRUE(answered(request)) << "a request to a stopped lldpd was never answered";
    const auto answer = request.get();
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.body, kStateError);
  }
  EXPECT_EQ(read_text(kConf), sandbox_conf_) << "nothing written while lldpd could not be reached";

  ASSERT_EQ(shell("kill -CONT $(pidof lldpd)").status, 0);
  const auto config = call("GET", "/lldp/config");
  EXPECT_EQ(config.status, 200u) << config.body;
  EXPECT_EQ(config.body, config_json("Enable", 30, 4, "Show", "Show", ports_of("RxTx")));
}

TEST_F(Lldp, ACallerWhoMayOnlyViewIsRefusedEveryChange) {
  for (const auto& path : {"/lldp/activate", "/lldp/deactivate"}) {
    const auto answer = call("POST", path, std::nullopt, "viewer");
    EXPECT_EQ(answer.status, 403u) << path;
    EXPECT_EQ(answer.body, "Access error: Don't have permission");
  }
  EXPECT_EQ(call("POST", "/lldp/config", R"({"state":"Enable"})", "viewer").status, 403u);
  EXPECT_FALSE(lldpd_runs());
  EXPECT_EQ(read_text(kConf), sandbox_conf_);
  EXPECT_EQ(call("GET", "/lldp/config", std::nullopt, "viewer").body, kSandboxConfig);
}

}  // namespace
}  // namespace ostrel::test
