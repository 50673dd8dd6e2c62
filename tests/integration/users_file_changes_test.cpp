// The users file and the token key changed under the running daemon, by any means another program
// has: each change is seen by the very next request, with the answers of a file read at every request,
// whether the daemon watches the file or (behind a symbolic link) reads it every time; and requests
// made while the file keeps changing never see an older file than the one in place when they began.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/coarse_time_dir.hpp"
#include "support/daemon.hpp"
#include "support/file_changes.hpp"
#include "support/free_port.hpp"
#include "support/private_mounts.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {
namespace {

// A provisioned hash (cost 5) of "U*U".
constexpr std::string_view kAdminHash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
constexpr std::string_view kUsersPrefix = "user common error while authorize request: error while reading user permissions: ";
constexpr std::string_view kKeyPrefix = "token error while authorize request: decode token error while authorize request: ";

// The users file with the second user's name: names of one length give files of one length.
std::string users_text(std::string_view second_name) {
  return fmt::format(R"([{{"id":"admin-id","name":"admin","hash":"{}","admin":true}},{{"id":"user-id","name":"{}","hash":"x"}}])",
                     kAdminHash, second_name);
}

std::string listing(std::string_view second_name) {
  return fmt::format(R"([{{"id":"admin-id","name":"admin","hash":"********"}},{{"id":"user-id","name":"{}","hash":"********"}}])",
                     second_name);
}

struct Answer {
  unsigned status = 0;
  std::string body;
  bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& answer, std::ostream* out) { *out << answer.status << " " << answer.body; }

// How the daemon is told where the users file is: straight to its directory (watched), or through a
// symbolic link (not watched: read at every request).
enum class Layout { Watched, BehindALink };

class ChangingDaemon {
 public:
  explicit ChangingDaemon(Layout layout) {
    users_ = dir_.write("conf/users.json", users_text("viewer"));
    std::filesystem::create_directory_symlink("conf", dir_.root() / "linked");
    const auto named = layout == Layout::Watched ? users_ : dir_.root() / "linked/users.json";
    // The daemon makes its key file and directories beside its executable (the executable itself
    // stays root's: it is a link to the build's).
    if (const passwd* nobody = ::getpwnam("nobody"); ::geteuid() == 0 && nobody != nullptr) {
      EXPECT_EQ(::chown(dir_.root().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    daemon_ = RunningDaemon::start_unprivileged(
        dir_, {.env = {{"QUARSHELD", std::nullopt}, {"USERS", named.string()}, {"NO_COLOR", "1"}}},
        {dir_.root() / "tls", dir_.root() / "templates", conf()});
  }

  [[nodiscard]] bool up() const { return daemon_ != nullptr; }
  [[nodiscard]] const std::filesystem::path& users() const { return users_; }
  [[nodiscard]] std::filesystem::path conf() const { return users_.parent_path(); }
  [[nodiscard]] std::filesystem::path key() const { return dir_.root() / "token.key"; }

  [[nodiscard]] Answer get_users(const std::string& token) const {
    const RunResult result =
        curl({"-H", "authorization: " + token, "-w", "\n%{http_code}", daemon_->url("/api/v1/users")});
    const auto newline = result.out.rfind('\n');
    if (result.status != 0 || newline == std::string::npos) return {0, result.err};
    return {static_cast<unsigned>(std::stoul(result.out.substr(newline + 1))), result.out.substr(0, newline)};
  }

  [[nodiscard]] std::string login() const {
    const RunResult result = curl({"-H", "content-type: application/json", "--data-binary",
                                   R"({"name":"admin","password":"U*U"})", daemon_->url("/api/v1/auth/login")});
    return result.out.size() < 2 ? std::string() : result.out.substr(1, result.out.size() - 2);
  }

 private:
  DaemonDir dir_;
  std::filesystem::path users_;
  std::unique_ptr<RunningDaemon> daemon_;
};

struct Change {
  std::string name;
  // Made after a first request; may ask its own requests on the way (the token is the administrator's).
  std::function<void(const ChangingDaemon&, const std::string& token)> make;
  Answer next;  // the answer to the administrator's next GET /api/v1/users
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }
void PrintTo(Layout layout, std::ostream* out) { *out << (layout == Layout::Watched ? "watched" : "behind a link"); }

class ChangeSeenByTheNextRequest : public ::testing::TestWithParam<std::tuple<Change, Layout>> {};

TEST_P(ChangeSeenByTheNextRequest, AsIfTheFileWereReadAtEveryRequest) {
  const auto& [change, layout] = GetParam();
  const ChangingDaemon daemon(layout);
  ASSERT_TRUE(daemon.up());
  const std::string token = daemon.login();
  ASSERT_EQ(daemon.get_users(token), (Answer{200, listing("viewer")}));
  change.make(daemon, token);
  EXPECT_EQ(daemon.get_users(token), change.next);
}

std::string other_key() { return std::string(32, 'k'); }

// Puts something made at the key's place instead of its file, owned as the file was.
void replace_key(const ChangingDaemon& d, const std::function<void(const std::filesystem::path&)>& make) {
  struct stat key {};
  ASSERT_EQ(::stat(d.key().c_str(), &key), 0);
  std::filesystem::remove(d.key());
  make(d.key());
  ASSERT_EQ(::lchown(d.key().c_str(), key.st_uid, key.st_gid), 0);
}

INSTANTIATE_TEST_SUITE_P(
    UsersFileChanges, ChangeSeenByTheNextRequest,
    ::testing::Combine(
        ::testing::Values(
            Change{"SameLengthInPlaceWithinOneTick",
                   [](const ChangingDaemon& d, const std::string&) { rewrite_in_place_unseen(d.users(), users_text("reader")); },
                   {200, listing("reader")}},
            Change{"BackToTheOldContent",
                   [](const ChangingDaemon& d, const std::string& token) {
                     rewrite_in_place_unseen(d.users(), users_text("reader"));
                     ASSERT_EQ(d.get_users(token), (Answer{200, listing("reader")}));
                     rewrite_in_place_unseen(d.users(), users_text("viewer"));
                   },
                   {200, listing("viewer")}},
            Change{"RenamedOver",
                   [](const ChangingDaemon& d, const std::string&) { rename_over(d.users(), users_text("renamed")); },
                   {200, listing("renamed")}},
            Change{"Broken", [](const ChangingDaemon& d, const std::string&) { rewrite_in_place_unseen(d.users(), "nope"); },
                   {400, std::string(kUsersPrefix) + "couldn't parse user information: expected ident at line 1 column 2"}},
            Change{"Removed", [](const ChangingDaemon& d, const std::string&) { std::filesystem::remove(d.users()); },
                   {400, std::string(kUsersPrefix) +
                             "failed to read user info; io error: No such file or directory (os error 2)"}},
            Change{"MadeUnreadable",
                   [](const ChangingDaemon& d, const std::string&) { ASSERT_EQ(::chmod(d.users().c_str(), 0), 0); },
                   {400, std::string(kUsersPrefix) + "failed to read user info; io error: Permission denied (os error 13)"}},
            Change{"MadeReadableAgain",
                   [](const ChangingDaemon& d, const std::string& token) {
                     ASSERT_EQ(::chmod(d.users().c_str(), 0), 0);
                     ASSERT_EQ(d.get_users(token).status, 400u);
                     ASSERT_EQ(::chmod(d.users().c_str(), 0644), 0);
                   },
                   {200, listing("viewer")}},
            Change{"DirectoryReplaced",
                   [](const ChangingDaemon& d, const std::string&) {
                     std::filesystem::rename(d.conf(), d.conf().parent_path() / "conf.old");
                     std::filesystem::create_directory(d.conf());
                     rename_over(d.users(), users_text("newdir"));
                   },
                   {200, listing("newdir")}},
            Change{"AfterTheQueueOverflowed",
                   [](const ChangingDaemon& d, const std::string&) {
                     overflow_inotify_queue(d.conf());
                     rewrite_in_place_unseen(d.users(), users_text("reader"));
                   },
                   {200, listing("reader")}},
            Change{"KeyRewrittenInPlace",
                   [](const ChangingDaemon& d, const std::string&) { rewrite_in_place_unseen(d.key(), other_key()); },
                   {401, std::string(kKeyPrefix) + "InvalidSignature"}},
            Change{"KeyBackToTheOld",
                   [](const ChangingDaemon& d, const std::string& token) {
                     const std::string old = read_file(d.key());
                     rewrite_in_place_unseen(d.key(), other_key());
                     ASSERT_EQ(d.get_users(token).status, 401u);
                     const std::string token_of_the_new_key = d.login();
                     ASSERT_EQ(d.get_users(token_of_the_new_key), (Answer{200, listing("viewer")}));
                     rewrite_in_place_unseen(d.key(), old);
                   },
                   {200, listing("viewer")}},
            Change{"KeyRemoved", [](const ChangingDaemon& d, const std::string&) { std::filesystem::remove(d.key()); },
                   {401, std::string(kKeyPrefix) +
                             "token key file unreadable: No such file or directory (os error 2)"}},
            // Opening a FIFO to read waited for a writer: every authorized request hung.
            Change{"KeyReplacedByAFifo",
                   [](const ChangingDaemon& d, const std::string&) {
                     replace_key(d, [](const auto& key) { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); });
                   },
                   {401, std::string(kKeyPrefix) + "token key file unreadable: not a regular file"}},
            Change{"KeyReplacedByADirectory",
                   [](const ChangingDaemon& d, const std::string&) {
                     replace_key(d, [](const auto& key) { std::filesystem::create_directory(key); });
                   },
                   {401, std::string(kKeyPrefix) + "token key file unreadable: Is a directory (os error 21)"}},
            // Taken whole as the key before.
            Change{"KeyReplacedByA64MiBFile",
                   [](const ChangingDaemon& d, const std::string&) {
                     replace_key(d, [](const auto& key) {
                       std::ofstream(key) << other_key();
                       std::filesystem::resize_file(key, 64 << 20);
                     });
                   },
                   {401, std::string(kKeyPrefix) + "token key file unreadable: larger than 4096 bytes"}}),
        ::testing::Values(Layout::Watched, Layout::BehindALink)),
    [](const auto& info) {
      return std::get<0>(info.param).name + (std::get<1>(info.param) == Layout::Watched ? "" : "BehindALink");
    });

// Writes through a shared mapping that stays in place call no write and queue no file event.
TEST(UsersFileChanges, WritesThroughASharedMappingAreSeenByTheNextRequest) {
  const ChangingDaemon daemon(Layout::Watched);
  ASSERT_TRUE(daemon.up());
  SharedMapping users(daemon.users());
  SharedMapping key(daemon.key());
  const std::string token = daemon.login();
  ASSERT_EQ(daemon.get_users(token), (Answer{200, listing("viewer")}));
  users.write(users_text("mapped"));
  EXPECT_EQ(daemon.get_users(token), (Answer{200, listing("mapped")}));
  key.write(other_key());
  EXPECT_EQ(daemon.get_users(token), (Answer{401, std::string(kKeyPrefix) + "InvalidSignature"}));
}

// Later writes through a shared mapping kept open, to pages it wrote before and did not flush, move
// none of the file's times and queue no file event.
TEST(UsersFileChanges, EveryWriteThroughAKeptSharedMappingIsSeenByTheNextRequest) {
  using Flush = SharedMapping::Flush;
  const ChangingDaemon daemon(Layout::Watched);
  ASSERT_TRUE(daemon.up());
  const std::string key_text = read_file(daemon.key());
  SharedMapping users(daemon.users());
  SharedMapping key(daemon.key());
  const std::string token = daemon.login();
  ASSERT_EQ(daemon.get_users(token), (Answer{200, listing("viewer")}));
  for (const auto* name : {"mapped", "viewer", "mapped"}) {
    SCOPED_TRACE(name);
    users.write(users_text(name), Flush::No);
    EXPECT_EQ(daemon.get_users(token), (Answer{200, listing(name)}));
  }
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    key.write(other_key(), Flush::No);
    EXPECT_EQ(daemon.get_users(token), (Answer{401, std::string(kKeyPrefix) + "InvalidSignature"}));
    key.write(key_text, Flush::No);
    EXPECT_EQ(daemon.get_users(token), (Answer{200, listing("mapped")}));
  }
}

// The temporary directory of this process, and so of the daemon's own, on another file system.
class TemporaryDirectoryOn {
 public:
  explicit TemporaryDirectoryOn(const std::filesystem::path& dir) { ::setenv("TMPDIR", dir.c_str(), 1); }
  ~TemporaryDirectoryOn() { ::unsetenv("TMPDIR"); }
  TemporaryDirectoryOn(const TemporaryDirectoryOn&) = delete;
  TemporaryDirectoryOn& operator=(const TemporaryDirectoryOn&) = delete;
};

// On a file system that keeps times to the second (as the device's flash does), a rewrite of the same
// length within the second of the change before leaves the file's stamp as it was. Rewrites are made
// until a few fell within one second (their change time the same); each of those must be seen.
struct RewriteWithinTheSecond {
  std::string name;
  std::function<std::filesystem::path(const ChangingDaemon&)> file;
  std::string first;   // read by the daemon (a login and a request), then rewritten with
  std::string second;  // which the next request must see:
  Answer next;
};

void PrintTo(const RewriteWithinTheSecond& rewrite, std::ostream* out) { *out << rewrite.name; }

class CoarseTimeFileSystem : public ::testing::TestWithParam<RewriteWithinTheSecond> {};

TEST_P(CoarseTimeFileSystem, ARewriteWithinTheSecondIsSeenByTheNextRequest) {
  if (!in_private_mount_namespace()) return;
  const auto& rewrite = GetParam();
  const CoarseTimeDir coarse;
  const TemporaryDirectoryOn on_coarse(coarse.path());
  const ChangingDaemon daemon(Layout::Watched);
  ASSERT_TRUE(daemon.up());
  const auto file = rewrite.file(daemon);
  constexpr int kTrials = 30;
  constexpr int kWanted = 2;
  int within = 0;
  for (int trial = 0; trial < kTrials && within < kWanted; ++trial) {
    SCOPED_TRACE(trial);
    rewrite_in_place_unseen(file, rewrite.first);
    const auto changed = change_time_ns(file);
    const std::string token = daemon.login();
    ASSERT_EQ(daemon.get_users(token), (Answer{200, listing("viewer")}));
    rewrite_in_place_unseen(file, rewrite.second);
    if (change_time_ns(file) != changed) continue;
    ++within;
    EXPECT_EQ(daemon.get_users(token), rewrite.next);
  }
  EXPECT_GT(within, 0) << "no rewrite fell within the second of the one before";
}

INSTANTIATE_TEST_SUITE_P(
    UsersFileChanges, CoarseTimeFileSystem,
    ::testing::Values(RewriteWithinTheSecond{"UsersFile", [](const ChangingDaemon& d) { return d.users(); },
                                             users_text("viewer"), users_text("reader"), {200, listing("reader")}},
                      RewriteWithinTheSecond{"TokenKey", [](const ChangingDaemon& d) { return d.key(); },
                                             std::string(32, 'a'), other_key(),
                                             {401, std::string(kKeyPrefix) + "InvalidSignature"}}),
    [](const auto& info) { return info.param.name; });

// Another file mounted over the users file and over the key, in a mount namespace of the daemon's own:
// a mount queues no file event.
TEST(UsersFileChanges, FilesMountedOverAreSeenByTheNextRequest) {
  const RunResult probe = run("/usr/bin/unshare", {.args = {"-rm", "true"}});
  if (probe.status != 0) GTEST_SKIP() << "no mount namespace here: " << probe.err;
  const DaemonDir dir;
  const auto users = dir.write("conf/users.json", users_text("viewer"));
  const auto mounted_users = dir.write("other/users.json", users_text("mounted"));
  const auto mounted_key = dir.write("other/token.key", other_key());
  const std::uint16_t port = free_port();
  Process process = Process::start(
      "/usr/bin/unshare",
      {.args = {"-rm", dir.binary().string(), "--ip", "127.0.0.1", "--port", std::to_string(port)},
       .env = {{"QUARSHELD", std::nullopt}, {"USERS", users.string()}, {"NO_COLOR", "1"},
               {"SYSREPO_REPOSITORY_PATH", dir.datastore().string()}},
       .cwd = dir.root().string()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!port_accepts(port) && process.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(port_accepts(port)) << process.stderr_text();
  const auto url = fmt::format("https://127.0.0.1:{}/api/v1/users", port);
  const auto get_users = [&](const std::string& token) {
    const RunResult result = curl({"-H", "authorization: " + token, "-w", "\n%{http_code}", url});
    const auto newline = result.out.rfind('\n');
    if (result.status != 0 || newline == std::string::npos) return Answer{0, result.err};
    return Answer{static_cast<unsigned>(std::stoul(result.out.substr(newline + 1))), result.out.substr(0, newline)};
  };
  const RunResult login = curl({"-H", "content-type: application/json", "--data-binary",
                                R"({"name":"admin","password":"U*U"})",
                                fmt::format("https://127.0.0.1:{}/api/v1/auth/login", port)});
  ASSERT_GE(login.out.size(), 2u) << login.err;
  const std::string token = login.out.substr(1, login.out.size() - 2);
  ASSERT_EQ(get_users(token), (Answer{200, listing("viewer")}));

  const auto mount = [&](const std::filesystem::path& file, const std::filesystem::path& over) {
    const RunResult mounted = run("/usr/bin/nsenter", {.args = {"-t", std::to_string(process.pid()), "-U", "-m",
                                                                "mount", "--bind", file.string(), over.string()}});
    ASSERT_EQ(mounted.status, 0) << mounted.err;
  };
  mount(mounted_users, users);
  EXPECT_EQ(get_users(token), (Answer{200, listing("mounted")}));
  mount(mounted_key, dir.root() / "token.key");
  EXPECT_EQ(get_users(token), (Answer{401, std::string(kKeyPrefix) + "InvalidSignature"}));
}

// Versions of the users file replace each other while clients ask: every answer is one whole version,
// never one older than the version in place when its request was sent.
TEST(UsersFileChanges, RequestsWhileTheFileChangesSeeNoOlderFile) {
  const ChangingDaemon daemon(Layout::Watched);
  ASSERT_TRUE(daemon.up());
  const std::string token = daemon.login();
  const auto name_of = [](int version) { return fmt::format("v{:05}", version); };
  rename_over(daemon.users(), users_text(name_of(0)));
  std::atomic<int> in_place = 0;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int version = 1; !done; ++version) {
      rename_over(daemon.users(), users_text(name_of(version)));
      in_place = version;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> wrong = 0;
  for (int client = 0; client < 4; ++client) {
    clients.emplace_back([&] {
      for (int request = 0; request < 25; ++request) {
        const int before = in_place.load();
        const Answer answer = daemon.get_users(token);
        const auto at = answer.body.find(R"("name":"v)");
        const int seen = at == std::string::npos ? -1 : std::stoi(answer.body.substr(at + 9, 5));
        if (answer.status != 200 || seen < before || answer.body != listing(name_of(seen))) {
          ADD_FAILURE() << "sent at version " << before << ", answered " << answer.status << " " << answer.body;
          ++wrong;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  done = true;
  writer.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(in_place.load(), 10);
}

}  // namespace
}  // namespace ostrel::test
