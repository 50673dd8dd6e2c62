// The daemon stays responsive under slow handlers, large files and clients that read slowly or not at
// all: a static file and another caller's request are answered during a login flood that never ends
// (they waited behind it) and during a long user change, and a large download costs a connection one
// chunk, not the file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api_harness.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/stalled_senders.hpp"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::size_t kFloodClients = 16;

class Responsiveness : public ::testing::Test {
 protected:
  void SetUp() override {
    api_ = ApiDaemon::start(standard_users(), kRequestTraceEnv);
    ASSERT_NE(api_, nullptr);
    api_->dir().write("templates/page.html", "<p>page</p>");
  }

  void expect_page() const {
    const RunResult page = curl({"--http1.1", api_->daemon().url("/page.html")});
    EXPECT_EQ(page.out, "<p>page</p>") << page.err;
  }

  void expect_api_answers() const {
    for (const auto protocol : kProtocols) {
      const ApiAnswer users = api_->call(protocol, "admin", ApiRequest{"GET", "/users"});
      EXPECT_EQ(users.status, 200U) << protocol_name(protocol) << ": " << users.body;
    }
  }

  // Sixteen connections logging in with a wrong password without pause, every login a bcrypt hash, until
  // the process is stopped; returned once every client has had an answer and asked again.
  [[nodiscard]] Process login_flood() const {
    const auto body = api_->dir().write("flood.json", R"({"name":"viewer","password":"wrong"})");
    const std::size_t before = requests_begun(api_->daemon(), "POST", "/api/v1/auth/login");
    Process flood = Process::start(
        "/usr/bin/h2load", {.args = {"-c", std::to_string(kFloodClients), "-m", "1", "-D", "3600", "-d", body.string(),
                                     "-H", "content-type: application/json", api_->daemon().url("/api/v1/auth/login")}});
    EXPECT_TRUE(eventually([&] {
      return requests_begun(api_->daemon(), "POST", "/api/v1/auth/login") >= before + 2 * kFloodClients;
    })) << "the flood never got under way";
    return flood;
  }

  std::unique_ptr<ApiDaemon> api_;
};

// The others are answered while the flood goes on: had they waited behind it, they would never be.
TEST_F(Responsiveness, AnswersOthersDuringALoginFlood) {
  Process flood = login_flood();
  expect_page();
  expect_api_answers();
  EXPECT_TRUE(flood.running()) << "the flood ended before the others were answered";
}

// One administrator's change of as many users as the file may hold: every password is hashed (each
// on its own turn at the processors, which a login flood keeps taken, so that the change lasts) while
// the others are answered.
TEST_F(Responsiveness, AnswersOthersDuringALongUserChange) {
  Process flood = login_flood();
  std::string users = "[";
  for (const auto& user : standard_users()) {
    users += fmt::format(R"({{"id":"harness-{}","name":"{}","hash":"new-password-1"}},)", user.name, user.name);
  }
  for (int i = 0; i < 11; ++i) users += fmt::format(R"({}{{"id":"","name":"bulk{}","hash":"password-{}"}})", i == 0 ? "" : ",", i, i);
  users += "]";
  auto change = std::async(std::launch::async, [&] { return api_->call(Protocol::Http1, "admin", ApiRequest{"POST", "/users", users}); });
  ASSERT_TRUE(eventually([&] { return requests_begun(api_->daemon(), "POST", "/api/v1/users") >= 1; }))
      << "the change never reached the daemon";
  expect_page();
  expect_api_answers();
  EXPECT_EQ(change.wait_for(0s), std::future_status::timeout) << "the change ended before the others were answered";
  flood.signal(SIGTERM);
  EXPECT_EQ(change.get().status, 200U);
}

// A client reading a large file slowly gets all of it, on both protocols.
TEST_F(Responsiveness, SendsALargeFileToASlowReader) {
  const std::string content(6 * 1024 * 1024 + 7, 'l');
  api_->dir().write("templates/large.bin", content);
  for (const char* protocol : {"--http1.1", "--http2"}) {
    const RunResult download = curl({protocol, "--limit-rate", "2M", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                                     api_->daemon().url("/large.bin")},
                                    60s);
    EXPECT_EQ(download.out, fmt::format("200 {}", content.size())) << protocol << download.err;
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

// A TLS connection that asks for a file and then reads nothing.
class SilentReader {
 public:
  SilentReader(std::uint16_t port, const std::string& request)
      : context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free),
        fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        ssl_(nullptr, SSL_free) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!context_ || fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1 || SSL_connect(ssl_.get()) != 1) return;
    sent_ = SSL_write(ssl_.get(), request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size());
  }
  ~SilentReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentReader(const SilentReader&) = delete;
  SilentReader& operator=(const SilentReader&) = delete;

  [[nodiscard]] bool sent() const { return sent_; }

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  int fd_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
  bool sent_ = false;
};

// Thirty connections ask for a 20 MB file and read nothing: each holds a chunk, where reading the file
// whole for each held 600 MB.
TEST(ResponsivenessMemory, HoldsAChunkForEachConnectionThatDoesNotRead) {
  DaemonDir dir;
  dir.write("templates/large.bin", std::string(20 * 1024 * 1024, 'm'));
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string asan = inherited == nullptr ? "quarantine_size_mb=0" : std::string(inherited) + ":quarantine_size_mb=0";
  const auto daemon = RunningDaemon::start(dir, {.env = {{"ASAN_OPTIONS", asan}}});
  ASSERT_NE(daemon, nullptr);
  const std::size_t before = peak_resident_kib(daemon->process().pid());
  ASSERT_NE(before, 0U);

  std::vector<std::unique_ptr<SilentReader>> readers;
  for (int i = 0; i < 30; ++i) {
    readers.push_back(std::make_unique<SilentReader>(daemon->port(), "GET /large.bin HTTP/1.1\r\nhost: x\r\n\r\n"));
    ASSERT_TRUE(readers.back()->sent());
  }
  // Done with them: each holds what it will until its client reads.
  ASSERT_TRUE(eventually([&] { return all_stalled(daemon->port(), readers.size()); }))
      << "the daemon never filled every reader's connection";
  const std::size_t grown_mib = (peak_resident_kib(daemon->process().pid()) - before) / 1024;
  EXPECT_LT(grown_mib, 32U);
}

}  // namespace
}  // namespace ostrel::test
