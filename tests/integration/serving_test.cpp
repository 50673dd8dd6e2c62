// The HTTPS stack over real connections: protocol choice, keep-alive, TLS version and handshake
// time-out, body limits, HEAD and status passing, against the stack's test server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/raw_connection.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_server.hpp"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr std::size_t kBodyLimit = 2'097'152;
constexpr std::string_view kTooLarge = "Failed to buffer the request body: length limit exceeded";

class Serving : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    dir_->write("exact.json", std::string(kBodyLimit, 'a'));
    dir_->write("over.json", std::string(kBodyLimit + 1, 'a'));
    server_ = TestServer::start(*dir_, {{"NO_COLOR", "1"}}).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  static std::string url(std::string_view path) { return server_->url(path); }

  static inline ScratchDir* dir_ = nullptr;
  static inline TestServer* server_ = nullptr;
};

struct ProtocolCase {
  std::string name;
  std::vector<std::string> options;
  std::string version;  // as curl's %{http_version} reports it
};
void PrintTo(const ProtocolCase& c, std::ostream* out) { *out << c.name; }

class Protocols : public Serving, public ::testing::WithParamInterface<ProtocolCase> {};
// Requests in a row on one connection: curl sends nothing more on a connection it opened with the
// HTTP/2 preface and no ALPN, so that row is not among these.
class ReusedConnection : public Protocols {};

TEST_P(Protocols, AnswersOnTheChosenProtocol) {
  auto args = GetParam().options;
  args.insert(args.end(), {"-w", "\n%{http_version}", url("/hello")});
  const RunResult answer = curl(args);
  ASSERT_EQ(answer.status, 0) << answer.err;
  EXPECT_EQ(answer.out, "hello\n" + GetParam().version);
}

TEST_P(ReusedConnection, KeepsTheConnectionForTheNextRequest) {
  auto args = GetParam().options;
  args.insert(args.end(), {"-w", "%{num_connects}\n", url("/hello"), url("/status/204"), url("/hello")});
  const RunResult answer = curl(args);
  ASSERT_EQ(answer.status, 0) << answer.err;
  EXPECT_EQ(answer.out, "hello1\n0\nhello0\n");
}

TEST_P(Protocols, HeadKeepsTheLengthWithoutTheBody) {
  auto args = GetParam().options;
  args.insert(args.end(), {"-I", url("/hello")});
  const RunResult answer = curl(args);
  ASSERT_EQ(answer.status, 0) << answer.err;
  EXPECT_THAT(answer.out, HasSubstr(" 200"));
  EXPECT_THAT(answer.out, HasSubstr("content-length: 5"));
  EXPECT_THAT(answer.out, Not(HasSubstr("hello")));
}

TEST_P(Protocols, PassesTheHandlersStatus) {
  for (const char* code : {"201", "204", "404", "503"}) {
    auto args = GetParam().options;
    args.insert(args.end(), {"-o", "/dev/null", "-w", "%{http_code}", url(fmt::format("/status/{}", code))});
    EXPECT_EQ(curl(args).out, code);
  }
}

TEST_P(Protocols, RefusesAJsonBodyWithoutItsContentType) {
  auto args = GetParam().options;
  args.insert(args.end(), {"-w", "\n%{http_code}", "--data-binary", "{}", url("/echo")});
  EXPECT_EQ(curl(args).out, "Expected request with `Content-Type: application/json`\n415");
}

TEST_P(ReusedConnection, AnswersAHandlerThatThrowsWith500AndServesOn) {
  auto args = GetParam().options;
  args.insert(args.end(), {"-w", "[%{http_code} %{size_download} %{num_connects}]", url("/throw"), url("/hello")});
  const RunResult answer = curl(args);
  EXPECT_EQ(answer.out, "[500 0 1]hello[200 5 0]") << answer.err;
}

// An answer that cannot be handed back to its HTTP/1.1 connection (out of memory) ends the connection:
// nothing else would answer, and the connection would wait for its answer for good.
TEST_F(Serving, EndsAnHttp1ConnectionWhoseAnswerCouldNotBeHandedBack) {
  constexpr int kCurlEmptyReply = 52;
  const RunResult answer = curl({"--http1.1", "--max-time", "20", url("/lost-answer")}, 30s);
  EXPECT_EQ(answer.status, kCurlEmptyReply) << answer.err;
  EXPECT_EQ(curl({"--http1.1", url("/hello")}).out, "hello");
}

TEST_P(Protocols, DatesEveryAnswer) {
  for (const char* path : {"/hello", "/status/204", "/nothing", "/throw"}) {
    auto args = GetParam().options;
    args.insert(args.end(), {"-s", "-o", "/dev/null", "-D", "-", url(path)});
    EXPECT_THAT(curl(args).out, ::testing::ContainsRegex("\r\n[Dd]ate: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                                         "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n"))
        << path;
  }
}

// The body's length is announced before it is read: when its source fails, the peer must see it cut
// (the HTTP/1.1 connection closed, the HTTP/2 stream reset), and the server serves on.
TEST_P(ReusedConnection, CutsABodyWhoseSourceFailsAndServesOn) {
  auto args = GetParam().options;
  args.insert(args.end(), {"-w", "[%{http_code} %{size_download}]", url("/cut-body"), url("/hello")});
  const RunResult answer = curl(args);
  EXPECT_TRUE(answer.out == std::string(65536, 'x') + "[200 65536]hello[200 5]") << answer.err;
}

const std::vector<ProtocolCase> kAlpnCases{ProtocolCase{"Http1Alpn", {"--http1.1"}, "1.1"},
                                           ProtocolCase{"Http2Alpn", {"--http2"}, "2"},
                                           ProtocolCase{"Http1WithoutAlpn", {"--no-alpn"}, "1.1"}};
std::vector<ProtocolCase> alpn_and_preface_cases() {
  auto cases = kAlpnCases;
  cases.push_back(ProtocolCase{"Http2PrefaceWithoutAlpn", {"--no-alpn", "--http2-prior-knowledge"}, "2"});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(AlpnAndPreface, Protocols, ::testing::ValuesIn(alpn_and_preface_cases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Alpn, ReusedConnection, ::testing::ValuesIn(kAlpnCases),
                         [](const auto& info) { return info.param.name; });

struct BodyCase {
  std::string name;
  std::vector<std::string> options;
  std::string file;
  std::string answer;  // body, a line feed and the status
};
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

class BodyLimit : public Serving, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyLimit, BuffersUpToTheLimitAndRefusesBeyond) {
  auto args = GetParam().options;
  args.insert(args.end(), {"-w", "\n%{http_code}", "-H", "content-type: application/json", "--data-binary",
                           "@" + (*dir_ / GetParam().file).string(), url("/echo")});
  const RunResult answer = curl(args, 60s);
  EXPECT_EQ(answer.out, GetParam().answer) << answer.err;
}

const std::string kExactAnswer = std::to_string(kBodyLimit) + "\n200";
const std::string kOverAnswer = std::string(kTooLarge) + "\n413";

INSTANTIATE_TEST_SUITE_P(
    Protocols, BodyLimit,
    ::testing::Values(BodyCase{"Http1LengthExact", {"--http1.1"}, "exact.json", kExactAnswer},
                      BodyCase{"Http1LengthOver", {"--http1.1"}, "over.json", kOverAnswer},
                      BodyCase{"Http1ChunkedExact", {"--http1.1", "-H", "transfer-encoding: chunked"}, "exact.json",
                               kExactAnswer},
                      BodyCase{"Http1ChunkedOver", {"--http1.1", "-H", "transfer-encoding: chunked"}, "over.json",
                               kOverAnswer},
                      BodyCase{"Http2Exact", {"--http2"}, "exact.json", kExactAnswer},
                      BodyCase{"Http2Over", {"--http2"}, "over.json", kOverAnswer}),
    [](const auto& info) { return info.param.name; });

// Lines of `nghttp -ns` statistics that report an answer 200 to the path.
std::size_t answered_streams(const std::string& statistics, std::string_view path) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < statistics.size()) {
    const auto end = std::min(statistics.find('\n', start), statistics.size());
    const std::string_view line(statistics.data() + start, end - start);
    if (line.find("  200 ") != std::string_view::npos && line.ends_with(path)) ++count;
    start = end + 1;
  }
  return count;
}

TEST_F(Serving, AnswersEveryStreamOfOneHttp2Connection) {
  for (const auto& [path, streams] : {std::pair{"/hello", 20}, std::pair{"/slow", 8}}) {
    const RunResult answer = run("/usr/bin/nghttp", {.args = {"-ns", "-m", std::to_string(streams), url(path)}});
    ASSERT_EQ(answer.status, 0) << answer.err;
    EXPECT_EQ(answered_streams(answer.out, path), static_cast<std::size_t>(streams)) << answer.out;
  }
}

// The peak resident memory of a process (VmHWM) in KiB; 0 when unknown.
std::size_t peak_resident_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// ASan keeps freed memory in quarantine, which would count as held: the server frees at once.
std::string asan_options_without_quarantine() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  return inherited == nullptr ? "quarantine_size_mb=0" : std::string(inherited) + ":quarantine_size_mb=0";
}

// Each stream of one connection sends a body of the largest size at once. With every stream window
// given back as data arrives the server held them all (86 MB more at the peak for 32 such streams); 16
// is as many as the budget of bodies in progress takes at once.
TEST(ServingMemory, OneHttp2ConnectionHoldsAboutOneLargeBodyAtATime) {
  const ScratchDir dir;
  const auto body = dir.write("exact.json", std::string(kBodyLimit, 'a'));
  const auto server = TestServer::start(dir, {{"ASAN_OPTIONS", asan_options_without_quarantine()}});
  ASSERT_NE(server, nullptr);
  const std::size_t before = peak_resident_kib(server->pid());
  ASSERT_NE(before, 0U);

  const RunResult load = run("/usr/bin/h2load", {.args = {"-n", "16", "-c", "1", "-m", "16", "-d", body.string(), "-H",
                                                         "content-type: application/json", server->url("/echo")}},
                             120s);
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_THAT(load.out, HasSubstr("status codes: 16 2xx")) << load.out;
  const std::size_t grown_mib = (peak_resident_kib(server->pid()) - before) / 1024;
  EXPECT_LT(grown_mib, 48U);
}

// What no HTTP/2 client does on purpose: raw frames over TLS, answered frames back.
RunResult send_http2(std::uint16_t port, std::string frames) {
  return run("/usr/bin/openssl",
             {.args = {"s_client", "-quiet", "-alpn", "h2", "-connect", fmt::format("127.0.0.1:{}", port)},
              .stdin_text = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + std::move(frames)},
             30s);
}

constexpr std::uint8_t kDataFrame = 0x0;
constexpr std::uint8_t kHeadersFrame = 0x1;
constexpr std::uint8_t kRstStreamFrame = 0x3;
constexpr std::uint8_t kSettingsFrame = 0x4;
constexpr std::uint8_t kGoawayFrame = 0x7;
constexpr std::uint8_t kEndStreamAndHeaders = 0x5;
constexpr std::uint32_t kCancel = 0x8;

std::string big_endian(std::uint32_t value, int bytes) {
  std::string out;
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  return big_endian(static_cast<std::uint32_t>(payload.size()), 3) + static_cast<char>(type) +
         static_cast<char>(flags) + big_endian(stream, 4) + std::string(payload);
}

// GET of a path: HPACK indexed ":method GET" and ":scheme https", literal ":path" and ":authority".
std::string get_request(std::uint32_t stream, std::string_view path) {
  const std::string block = fmt::format("\x82\x87\x04{}{}\x01\x09localhost", static_cast<char>(path.size()), path);
  return frame(kHeadersFrame, kEndStreamAndHeaders, stream, block);
}

struct ReceivedFrame {
  std::uint8_t type;
  std::uint32_t stream;
  std::string payload;
};

std::vector<ReceivedFrame> frames_of(std::string_view bytes) {
  std::vector<ReceivedFrame> frames;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
  while (bytes.size() >= 9) {
    const std::size_t length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
    if (bytes.size() < 9 + length) break;
    frames.push_back({static_cast<std::uint8_t>(byte(3)),
                      ((byte(5) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8)) & 0x7FFFFFFF,
                      std::string(bytes.substr(9, length))});
    bytes.remove_prefix(9 + length);
  }
  return frames;
}

// Streams reset by the client free their slots at once, and their handlers, still queued or running,
// stop counting against the connection's: a stream opened after as many resets as streams is answered.
TEST_F(Serving, AnswersAStreamOpenedAfterAsManyStreamsWereResetWhileTheirHandlersWereBusy) {
  constexpr std::uint32_t kHandlers = 32;
  std::string frames = frame(kSettingsFrame, 0, 0, "");
  for (std::uint32_t i = 0; i < kHandlers; ++i) {
    frames += get_request(2 * i + 1, "/slow");
    frames += frame(kRstStreamFrame, 0, 2 * i + 1, big_endian(kCancel, 4));
  }
  constexpr std::uint32_t kLast = 2 * kHandlers + 1;
  frames += get_request(kLast, "/hello");
  frames += frame(kGoawayFrame, 0, 0, big_endian(0, 4) + big_endian(0, 4));

  const RunResult answer = send_http2(server_->port(), frames);
  std::vector<std::pair<std::uint8_t, std::string>> last_stream;
  for (const auto& received : frames_of(answer.out)) {
    if (received.stream == kLast) {
      last_stream.emplace_back(received.type, received.type == kDataFrame ? received.payload : std::string());
    }
  }
  const std::vector<std::pair<std::uint8_t, std::string>> answered{{kHeadersFrame, ""}, {kDataFrame, "hello"}};
  EXPECT_EQ(last_stream, answered) << answer.err;
}

// What curl cannot send: raw HTTP/1.1 over TLS.
RunResult send_http1(std::uint16_t port, std::string request) {
  return run("/usr/bin/openssl",
             {.args = {"s_client", "-quiet", "-alpn", "http/1.1", "-connect", fmt::format("127.0.0.1:{}", port)},
              .stdin_text = std::move(request)},
             30s);
}

// One handler thread and room for one request in the queue: of three streams that come at once, one
// or two find no room (whether the thread took the first before the others came) and are answered 503
// at once; every stream is answered.
TEST(ServingHandlerPool, AnswersARequestThatFindsTheQueueFull503) {
  const ScratchDir dir;
  const auto server = TestServer::start(dir, {{"HANDLER_THREADS", "1"}, {"HANDLER_QUEUE", "1"}});
  ASSERT_NE(server, nullptr);
  const RunResult answer = run("/usr/bin/nghttp", {.args = {"-ns", "-m", "3", server->url("/slow")}});
  ASSERT_EQ(answer.status, 0) << answer.err;
  const auto answered = answered_streams(answer.out, "/slow");
  std::size_t refused = 0;
  for (auto at = answer.out.find("  503 "); at != std::string::npos; at = answer.out.find("  503 ", at + 1)) ++refused;
  EXPECT_GE(answered, 1U) << answer.out;
  EXPECT_GE(refused, 1U) << answer.out;
  EXPECT_EQ(answered + refused, 3U) << answer.out;
}

// A quick route runs on the io thread that read the request, whatever the protocol: an answer from
// memory never waits for a handler thread.
TEST_F(Serving, RunsAQuickRouteOnTheIoThreadOfEitherProtocol) {
  EXPECT_EQ(curl({"--http1.1", url("/quick/where")}).out, "io thread");
  EXPECT_EQ(curl({"--http2", url("/quick/where")}).out, "io thread");
}

// The test server started on the first `count` processors this process may use (and with as many io
// threads), or null when it has fewer.
std::unique_ptr<TestServer> start_on_processors(const ScratchDir& dir, int count) {
  // The server inherits the processors of the thread that starts it.
  cpu_set_t all;
  EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < count) return nullptr;
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  }
  EXPECT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
  auto server = TestServer::start(dir, {{"QUICK_WAIT_DIR", dir.path().string()}});
  EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  return server;
}

// With one processor the server has one io thread: while a quick handler holds it (blocking after
// all), a stand-in serves the other connections, on both protocols.
TEST(ServingQuickRoutes, ServesOthersWhileAQuickHandlerHoldsTheOnlyIoThread) {
  const ScratchDir dir;
  const auto server = start_on_processors(dir, 1);
  ASSERT_NE(server, nullptr);
  Process waiting = Process::start("/usr/bin/curl", {.args = {"-sSk", "--http1.1", server->url("/quick/wait")}});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "waiting"); }))
      << "the quick handler never began";
  for (const auto* protocol : {"--http1.1", "--http2"}) {
    EXPECT_EQ(curl({protocol, server->url("/hello")}).out, "hello") << protocol;
  }
  EXPECT_TRUE(waiting.running()) << "the quick handler ended before the others were answered";
  dir.write("go", "");
  EXPECT_EQ(waiting.wait_for(30s), 0);
  EXPECT_EQ(waiting.stdout_text(), "waited");
}

// With two io threads, connections go to them in turn. While a quick handler holds one, that thread's
// stand-in serves its connections (and, being no io thread, hands their quick routes to the handler
// pool); the other thread serves its own connections itself, unaffected.
TEST(ServingQuickRoutes, ServesAHeldIoThreadsConnectionsOnItsStandInAndTheOthersOnTheirThread) {
  const ScratchDir dir;
  const auto server = start_on_processors(dir, 2);
  if (server == nullptr && !::testing::Test::HasFailure()) GTEST_SKIP() << "needs two processors";
  ASSERT_NE(server, nullptr);
  Process waiting = Process::start("/usr/bin/curl", {.args = {"-sSk", "--http1.1", server->url("/quick/wait")}});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "waiting"); }))
      << "the quick handler never began";
  std::vector<std::string> ran_on;
  for (int connection = 0; connection < 4; ++connection) {
    ran_on.push_back(curl({"--http1.1", server->url("/quick/where")}).out);
  }
  // One on each thread.
  for (int connection = 0; connection < 2; ++connection) {
    EXPECT_EQ(curl({"--http2", server->url("/hello")}).out, "hello") << connection;
  }
  EXPECT_TRUE(waiting.running()) << "the quick handler ended before the others were answered";
  const std::vector<std::string> alternating{"io thread", "handler pool", "io thread", "handler pool"};
  const std::vector<std::string> other_way{"handler pool", "io thread", "handler pool", "io thread"};
  EXPECT_TRUE(ran_on == alternating || ran_on == other_way) << ::testing::PrintToString(ran_on);
  dir.write("go", "");
  EXPECT_EQ(waiting.wait_for(30s), 0);
  EXPECT_EQ(waiting.stdout_text(), "waited");
}

// Opening and resetting streams without end (the "rapid reset" attack) ends the connection with
// ENHANCE_YOUR_CALM.
TEST_F(Serving, EndsARapidResetFloodWithEnhanceYourCalm) {
  constexpr std::uint32_t kEnhanceYourCalm = 0xb;
  std::string frames = frame(kSettingsFrame, 0, 0, "");
  for (std::uint32_t i = 0; i < 1500; ++i) {
    frames += get_request(2 * i + 1, "/hello");
    frames += frame(kRstStreamFrame, 0, 2 * i + 1, big_endian(kCancel, 4));
  }
  const RunResult answer = send_http2(server_->port(), frames);
  std::vector<std::string> goaway_codes;
  for (const auto& received : frames_of(answer.out)) {
    if (received.type == kGoawayFrame) goaway_codes.push_back(received.payload.substr(4, 4));
  }
  EXPECT_EQ(goaway_codes, std::vector{big_endian(kEnhanceYourCalm, 4)}) << answer.err;
}

// A field value holding DEL reaches the handler as the bytes 0x80 and up do, on both protocols.
TEST_F(Serving, PassesAFieldValueWithDelToTheHandler) {
  const std::string value = "a\x7f" "b\xff";
  const RunResult http1 =
      send_http1(server_->port(), "GET /header/x-test HTTP/1.1\r\nhost: x\r\nx-test: " + value + "\r\nconnection: close\r\n\r\n");
  EXPECT_THAT(http1.out, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(http1.out, ::testing::EndsWith("\r\n\r\n" + value));

  const std::string block = std::string("\x82\x87\x04\x0e/header/x-test\x01\x09localhost") + '\0' + "\x06x-test" +
                            static_cast<char>(value.size()) + value;
  const RunResult http2 = send_http2(server_->port(), frame(kSettingsFrame, 0, 0, "") +
                                                          frame(kHeadersFrame, kEndStreamAndHeaders, 1, block) +
                                                          frame(kGoawayFrame, 0, 0, big_endian(0, 4) + big_endian(0, 4)));
  std::string body;
  for (const auto& received : frames_of(http2.out)) {
    if (received.type == kDataFrame && received.stream == 1) body += received.payload;
  }
  EXPECT_EQ(body, value) << http2.err;
}

// The request target is logged with every byte outside visible ASCII percent-encoded, so that the log
// line stays one line of valid UTF-8.
TEST_F(Serving, LogsARawTargetEscaped) {
  const RunResult answer = send_http2(server_->port(), frame(kSettingsFrame, 0, 0, "") + get_request(1, "/\xff\xc3\xa9x") +
                                                           frame(kGoawayFrame, 0, 0, big_endian(0, 4) + big_endian(0, 4)));
  EXPECT_THAT(server_->output(), HasSubstr("uri=https://localhost/%FF%C3%A9x")) << answer.err;
}

TEST_F(Serving, RefusesTls12) {
  const RunResult refused = curl({"--tls-max", "1.2", url("/hello")});
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(curl({"--tlsv1.3", url("/hello")}).out, "hello");
}

TEST_F(Serving, AbandonsAHandshakeThatDoesNotCome) {
  const RawConnection silent(server_->port());
  ASSERT_TRUE(silent.connected());
  EXPECT_FALSE(silent.closed_within(1s));
  EXPECT_TRUE(silent.closed_within(15s));
}

TEST_F(Serving, ClosesAConnectionWithoutTlsAndServesTheOthers) {
  const RawConnection plain(server_->port());
  ASSERT_TRUE(plain.connected());
  ASSERT_TRUE(plain.send("GET /hello HTTP/1.1\r\nhost: localhost\r\n\r\n"));
  EXPECT_TRUE(plain.closed_within(15s));
  EXPECT_EQ(curl({url("/hello")}).out, "hello");
}

TEST_F(Serving, AnswersAMalformedRequestWith400AndCloses) {
  const RunResult answer = send_http1(server_->port(), "NOT A REQUEST\r\n\r\n");
  EXPECT_THAT(answer.out, ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_THAT(answer.out, HasSubstr("connection: close\r\n"));
}

struct SmuggleCase {
  std::string name;
  std::string head;  // request line and framing fields of the first request
  std::string body;  // what a reader of that framing takes for its body
  friend void PrintTo(const SmuggleCase& smuggle, std::ostream* out) { *out << smuggle.name; }
};

class Smuggling : public Serving, public ::testing::WithParamInterface<SmuggleCase> {};

// A second request hidden where the first one's body would be is never answered.
TEST_P(Smuggling, RefusesABodyWhoseEndIsUnknownAndCloses) {
  const RunResult answer =
      send_http1(server_->port(), GetParam().head +
                                      "host: x\r\ncontent-type: application/json\r\n\r\n" + GetParam().body +
                                      "GET /hello HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
  EXPECT_THAT(answer.out, ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_THAT(answer.out, HasSubstr("connection: close\r\n"));
  EXPECT_THAT(answer.out, Not(HasSubstr("hello")));
}

INSTANTIATE_TEST_SUITE_P(
    Serving, Smuggling,
    ::testing::Values(SmuggleCase{"NotChunked", "POST /echo HTTP/1.1\r\ntransfer-encoding: gzip\r\n"},
                      SmuggleCase{"ChunkedNotLast", "POST /echo HTTP/1.1\r\ntransfer-encoding: chunked, identity\r\n"},
                      SmuggleCase{"NotChunkedWithLength",
                                  "POST /echo HTTP/1.1\r\ntransfer-encoding: gzip\r\ncontent-length: 0\r\n"},
                      SmuggleCase{"Http10Chunked",
                                  "POST /echo HTTP/1.0\r\nconnection: keep-alive\r\ntransfer-encoding: chunked\r\n",
                                  "0\r\n\r\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Serving, AnswersPipelinedRequestsInOrder) {
  const RunResult answer = send_http1(server_->port(),
                                      "GET /status/404 HTTP/1.1\r\nhost: x\r\n\r\n"
                                      "GET /hello HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
  const auto not_found = answer.out.find("HTTP/1.1 404 Not Found\r\n");
  const auto hello = answer.out.find("HTTP/1.1 200 OK\r\n");
  ASSERT_NE(not_found, std::string::npos) << answer.out;
  ASSERT_NE(hello, std::string::npos) << answer.out;
  EXPECT_LT(not_found, hello);
  EXPECT_THAT(answer.out, ::testing::EndsWith("\r\n\r\nhello"));
}

// Heads that come in pieces, each its own TLS record read apart from the next: a part of a head, then
// its end with the start of the next request, then that request's end.
TEST_F(Serving, AnswersHeadsThatComeInPieces) {
  const std::string client = fmt::format(
      "(printf 'GET /status/404 HTTP/1.1\\r\\nho'; sleep 0.3; printf 'st: x\\r\\n\\r\\nGET /hel'; sleep 0.3; "
      "printf 'lo HTTP/1.1\\r\\nhost: x\\r\\nconnection: close\\r\\n\\r\\n') | "
      "/usr/bin/openssl s_client -quiet -alpn http/1.1 -connect 127.0.0.1:{}",
      server_->port());
  const RunResult answer = run("/bin/sh", {.args = {"-c", client}}, 30s);
  const auto not_found = answer.out.find("HTTP/1.1 404 Not Found\r\n");
  ASSERT_NE(not_found, std::string::npos) << answer.out << answer.err;
  EXPECT_NE(answer.out.find("HTTP/1.1 200 OK\r\n", not_found), std::string::npos) << answer.out;
  EXPECT_THAT(answer.out, ::testing::EndsWith("\r\n\r\nhello"));
}

TEST_F(Serving, RoutesAnAbsoluteFormTargetByItsPath) {
  const RunResult answer =
      send_http1(server_->port(),
                 "GET https://switch.local/status/201?from=proxy HTTP/1.1\r\nhost: switch.local\r\n\r\n"
                 "GET https://switch.local/hello HTTP/1.1\r\nhost: switch.local\r\nconnection: close\r\n\r\n");
  EXPECT_THAT(answer.out, ::testing::StartsWith("HTTP/1.1 201 Created\r\n"));
  EXPECT_THAT(answer.out, ::testing::EndsWith("\r\n\r\nhello"));
}

TEST_F(Serving, KeepsAnHttp10ConnectionOnlyWhenAskedTo) {
  const RunResult closing = send_http1(server_->port(), "GET /hello HTTP/1.0\r\n\r\n");
  EXPECT_THAT(closing.out, HasSubstr("connection: close\r\n"));
  const RunResult kept = send_http1(server_->port(),
                                    "GET /hello HTTP/1.0\r\nconnection: keep-alive\r\n\r\n"
                                    "GET /hello HTTP/1.0\r\n\r\n");
  EXPECT_THAT(kept.out, HasSubstr("connection: keep-alive\r\n"));
  EXPECT_THAT(kept.out, ::testing::EndsWith("connection: close\r\n\r\nhello"));
}

struct Http1Case {
  std::string name;
  std::string request;  // sent as it is, then nothing more
  std::string status_line;
  friend void PrintTo(const Http1Case& row, std::ostream* out) { *out << row.name; }
};

class Http1Heads : public Serving, public ::testing::WithParamInterface<Http1Case> {};

TEST_P(Http1Heads, AnswerWithTheirStatus) {
  const RunResult answer = send_http1(server_->port(), GetParam().request);
  EXPECT_THAT(answer.out, ::testing::StartsWith(GetParam().status_line)) << answer.err;
}

INSTANTIATE_TEST_SUITE_P(
    Serving, Http1Heads,
    ::testing::Values(
        Http1Case{"WithoutHost", "GET /hello HTTP/1.1\r\nconnection: close\r\n\r\n", "HTTP/1.1 400 "},
        Http1Case{"TwoHosts", "GET /hello HTTP/1.1\r\nhost: a\r\nhost: b\r\n\r\n", "HTTP/1.1 400 "},
        Http1Case{"HostNotAHost", "GET /hello HTTP/1.1\r\nhost: a/b\r\n\r\n", "HTTP/1.1 400 "},
        Http1Case{"EmptyHost", "GET /hello HTTP/1.1\r\nhost:\r\nconnection: close\r\n\r\n", "HTTP/1.1 200 "},
        Http1Case{"HostWithPort", "GET /hello HTTP/1.1\r\nhost: [::1]:8443\r\nconnection: close\r\n\r\n",
                  "HTTP/1.1 200 "},
        Http1Case{"Http10WithoutHost", "GET /hello HTTP/1.0\r\n\r\n", "HTTP/1.1 200 "},
        Http1Case{"LongTarget", "GET /" + std::string(65'000, 'a') + " HTTP/1.1\r\nhost: x\r\n\r\n", "HTTP/1.1 414 "},
        Http1Case{"LongFields", "GET /hello HTTP/1.1\r\nhost: x\r\nx-long: " + std::string(20'000, 'a') + "\r\n\r\n",
                  "HTTP/1.1 431 "},
        // An HTTP/1.0 client knows no 100 (Continue): its expectation is ignored and its body read.
        Http1Case{"Http10ExpectingContinue",
                  "POST /echo HTTP/1.0\r\nexpect: 100-continue\r\ncontent-type: application/json\r\n"
                  "content-length: 2\r\n\r\n{}",
                  "HTTP/1.1 200 "}),
    [](const auto& info) { return info.param.name; });

// Line ends and chunk lines that the parser does not take as they are: a bare LF ends no line here, so a
// head or chunk line that ends in one is refused at once (it waited for a CRLF until the idle deadline);
// an empty line before the request line is ignored; a chunk size that is no number is refused before any
// handler runs, and so is a chunk line or trailer section longer than a head may be, once that much of it
// is there (it was buffered for as long as it came).
class Http1LineEnds : public Serving, public ::testing::WithParamInterface<Http1Case> {};

TEST_P(Http1LineEnds, AnswerWithTheirStatusAtOnce) {
  const RunResult answer = send_http1(server_->port(), GetParam().request);
  EXPECT_THAT(answer.out, ::testing::StartsWith(GetParam().status_line)) << answer.err;
}

const std::string kChunkedEcho =
    "POST /echo HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\nconnection: close\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Serving, Http1LineEnds,
    ::testing::Values(
        Http1Case{"HeadInBareLfs", "GET /hello HTTP/1.1\nhost: x\nconnection: close\n\n", "HTTP/1.1 400 "},
        Http1Case{"HeadEndingInBareLf", "GET /hello HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\n",
                  "HTTP/1.1 400 "},
        Http1Case{"EmptyLineBeforeTheRequestLine", "\r\nGET /hello HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n",
                  "HTTP/1.1 200 "},
        Http1Case{"TwoEmptyLinesBeforeTheRequestLine",
                  "\r\n\r\nGET /hello HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n", "HTTP/1.1 400 "},
        Http1Case{"ChunkLinesInBareLfs", kChunkedEcho + "2\n{}\n0\n\n", "HTTP/1.1 400 "},
        Http1Case{"LastChunkInBareLfs", kChunkedEcho + "0\n\n", "HTTP/1.1 400 "},
        Http1Case{"LastChunkEndingInBareLf", kChunkedEcho + "0\r\n\n", "HTTP/1.1 400 "},
        Http1Case{"ChunkSizeOverflowing", kChunkedEcho + "10000000000000000\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 400 "},
        Http1Case{"ChunkSizeNegative", kChunkedEcho + "-1\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 400 "},
        Http1Case{"ChunkLineOverTheLimit", kChunkedEcho + "2;x=" + std::string(100'000, 'a'), "HTTP/1.1 400 "},
        Http1Case{"TrailerOverTheLimit", kChunkedEcho + "2\r\n{}\r\n0\r\nx-trailer: " + std::string(100'000, 'a'),
                  "HTTP/1.1 400 "}),
    [](const auto& info) { return info.param.name; });

// An empty chunked body whose last chunk comes in a record of its own and the empty line after it in
// two more: each part is read and parsed as it comes, and the request is answered.
TEST_F(Serving, AnswersAnEmptyChunkedBodyThatComesInPieces) {
  const std::string client = fmt::format(
      "(printf 'POST /echo HTTP/1.1\\r\\nhost: x\\r\\ncontent-type: application/json\\r\\n"
      "transfer-encoding: chunked\\r\\nconnection: close\\r\\n\\r\\n0\\r\\n'; sleep 0.3; printf '\\r'; "
      "sleep 0.3; printf '\\n') | /usr/bin/openssl s_client -quiet -alpn http/1.1 -connect 127.0.0.1:{}",
      server_->port());
  const RunResult answer = run("/bin/sh", {.args = {"-c", client}}, 30s);
  EXPECT_THAT(answer.out, ::testing::StartsWith("HTTP/1.1 200 ")) << answer.err;
  EXPECT_THAT(answer.out, ::testing::EndsWith("\r\n\r\n0"));
  EXPECT_EQ(curl({url("/hello")}).out, "hello");
}

// A client that waits to be told before it sends its body is told at once on HTTP/2 too (curl waited
// its whole expect100-timeout for a 100 that never came).
TEST_F(Serving, AnswersAnHttp2ExpectationOfContinueAtOnce) {
  const RunResult answer = curl({"--http2", "-v", "--expect100-timeout", "20", "-H", "expect: 100-continue", "-H",
                                 "content-type: application/json", "--data-binary", "{}", url("/echo")});
  EXPECT_THAT(answer.err, HasSubstr("< HTTP/2 100"));
  EXPECT_EQ(answer.out, "2");
}

// Fields beyond the head limit (16 KiB, as on HTTP/1.1), a long path among them, are answered 431 (the
// stream was reset with INTERNAL_ERROR beyond 64 KiB, and curl sent no more than that), and the
// connection serves on.
TEST_F(Serving, AnswersHttp2FieldsOverTheLimitWith431) {
  const RunResult answer = curl({"--http2", "-o", "/dev/null", "-w", "%{http_code} ", url("/" + std::string(65'300, 'a')),
                                 url("/hello")});
  EXPECT_EQ(answer.out, "431 hello200 ") << answer.err;
}

// After an answer that leaves a body unread (a declared gigabyte), the server reads on only a little
// of it, so that the client sees the answer, then closes the connection: the client is done long
// before it could send the body, or before the connection would idle out.
TEST_F(Serving, ClosesAfterABoundedDrainOfAnUnreadBody) {
  const auto start = std::chrono::steady_clock::now();
  const RunResult answer = send_http1(
      server_->port(),
      "POST /hello HTTP/1.1\r\nhost: x\r\ncontent-length: 1000000000\r\n\r\n" + std::string(4'000'000, 'a'));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_THAT(answer.out, ::testing::StartsWith("HTTP/1.1 405 "));
}

}  // namespace
}  // namespace ostrel::test
