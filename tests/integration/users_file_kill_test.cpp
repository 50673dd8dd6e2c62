// The daemon killed (SIGKILL) at a random moment of a users-file change: in every trial the file parses
// and is either the whole version before the change or the whole version after it, never a mix; the
// next start removes the temporary copy a cut-short change left, and serves the file it finds.
//
// OSTREL_KILL_TRIALS sets the number of trials (a few by default, for the test suite; the long run is
// bench/faults/run-kill-trials) and OSTREL_KILL_SEED the random sequence (the seed is printed).
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "models/user/full_info_user.hpp"
#include "models/user/password_hash.hpp"
#include "support/daemon.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {
namespace {

using models::user::Permission;
using models::user::UserFull;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "kill-trial-key";
// Provisioned hash (cost 5) of "U*U".
constexpr std::string_view kAdminHash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
// The password of every user the trials create or change: it passes the creation rules for their names.
constexpr std::string_view kPassword = "qwerty";
constexpr std::size_t kMostUsers = 10;
const std::array kFeatureNames{"Ports", "VLANs", "Mirroring", "LACP", "L2Table", "STP", "LLDP", "NTP", "ACL"};

unsigned long from_environment(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::stoul(text) : fallback;
}

// One change of the stream and the whole file it must leave when it completes.
struct Change {
  std::string method;
  std::string path;
  std::string body;
  std::string description;
  // Whether a file's records are this change applied to `before`.
  std::function<bool(const std::vector<UserFull>& before, const std::vector<UserFull>& after)> completed;
};

bool same_except(const std::vector<UserFull>& before, const std::vector<UserFull>& after, std::size_t changed) {
  if (before.size() != after.size()) return false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i == changed) continue;
    const UserFull &b = before[i], &a = after[i];
    if (a.id != b.id || a.name != b.name || a.hash != b.hash || a.admin != b.admin || a.view != b.view ||
        a.configure != b.configure) {
      return false;
    }
  }
  return true;
}

bool same_records(const std::vector<UserFull>& before, const std::vector<UserFull>& after) {
  return same_except(before, after, before.size());
}

std::set<Permission> random_rights(std::mt19937& random) {
  std::set<Permission> rights;
  for (std::size_t i = 0; i < kFeatureNames.size(); ++i) {
    if (random() % 2 != 0) rights.insert(static_cast<Permission>(i));
  }
  return rights;
}

std::string names_of(const std::set<Permission>& rights) {
  std::vector<std::string> names;
  for (const Permission right : rights) names.push_back(fmt::format("\"{}\"", kFeatureNames[static_cast<std::size_t>(right)]));
  return fmt::format("[{}]", fmt::join(names, ","));
}

// A random change of the users in `users` (the administrator, first, is never touched).
Change random_change(const std::vector<UserFull>& users, std::mt19937& random, unsigned serial) {
  const std::size_t others = users.size() - 1;
  const unsigned kind = others == 0 ? 0 : others >= kMostUsers ? 1 + random() % 3 : random() % 4;
  if (kind == 0) {
    const std::string name = fmt::format("user{}", serial);
    return {"POST", "/users", fmt::format(R"([{{"id":"","name":"{}","hash":"{}"}}])", name, kPassword),
            "create " + name, [name](const auto& before, const auto& after) {
              if (after.size() != before.size() + 1 || !same_records(before, {after.begin(), after.end() - 1})) return false;
              const UserFull& added = after.back();
              return added.name == name && added.id.size() == 21 && !added.admin && added.view.empty() &&
                     added.configure.empty() && models::user::password_hash::verify_password(kPassword, added.hash);
            }};
  }
  const std::size_t target = 1 + random() % others;
  const std::string id = users[target].id;
  if (kind == 1) {
    const std::string name = fmt::format("renamed{}", serial);
    return {"POST", "/users", fmt::format(R"([{{"id":"{}","name":"{}","hash":"{}"}}])", id, name, kPassword),
            "rename " + id, [target, name](const auto& before, const auto& after) {
              if (!same_except(before, after, target)) return false;
              const UserFull &b = before[target], &a = after[target];
              return a.id == b.id && a.name == name && a.admin == b.admin && a.view == b.view &&
                     a.configure == b.configure && models::user::password_hash::verify_password(kPassword, a.hash);
            }};
  }
  if (kind == 2) {
    return {"DELETE", "/users", fmt::format(R"(["{}"])", id), "remove " + id,
            [target](const auto& before, const auto& after) {
              std::vector<UserFull> expected = before;
              expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(target));
              return same_records(expected, after);
            }};
  }
  const std::set<Permission> view = random_rights(random);
  const std::set<Permission> configure = random_rights(random);
  return {"POST", "/permissions/users",
          fmt::format(R"([{{"id":"{}","name":"any","view":{},"configure":{}}}])", id, names_of(view), names_of(configure)),
          "rights of " + id, [target, view, configure](const auto& before, const auto& after) {
            if (!same_except(before, after, target)) return false;
            const UserFull &b = before[target], &a = after[target];
            return a.id == b.id && a.name == b.name && a.hash == b.hash && a.admin == b.admin && a.view == view &&
                   a.configure == configure;
          }};
}

// The records of the users file as the daemon reads it.
tl::expected<std::vector<UserFull>, std::string> parse(const std::filesystem::path& file) {
  ::setenv("USERS", file.c_str(), 1);
  auto users = models::user::full_info_user::users_full_info();
  if (!users) return tl::unexpected(users.error().text());
  return **users;
}

std::vector<std::filesystem::path> temporaries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".users.json.")) found.push_back(entry.path());
  }
  return found;
}

class KillTrials : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("users.json", fmt::format(R"([{{"id":"admin-id","name":"admin","hash":"{}","admin":true}}])", kAdminHash));
    start();
    ASSERT_NE(daemon_, nullptr);
    const RunResult login = curl({"-X", "POST", "-H", "content-type: application/json", "--data-binary",
                                  R"({"name":"admin","password":"U*U"})", daemon_->url("/api/v1/auth/login")});
    ASSERT_EQ(login.status, 0) << login.err;
    ASSERT_GT(login.out.size(), 2u) << login.out;
    token_ = login.out.substr(1, login.out.size() - 2);
  }

  void start() {
    daemon_.reset();
    daemon_ = RunningDaemon::start(dir_, {.env = {{"QUARSHELD", std::string(kKey)}, {"USERS", std::nullopt}}});
  }

  // The change as a curl run in the background; its output is the answer's status.
  Process send(const Change& change) const {
    return Process::start("/usr/bin/curl",
                          {.args = {"-sS", "-k", "-o", "/dev/null", "-w", "%{http_code}", "-X", change.method, "-H",
                                    "authorization: " + token_, "-H", "content-type: application/json",
                                    "--data-binary", change.body, daemon_->url("/api/v1" + change.path)}});
  }

  [[nodiscard]] std::filesystem::path file() const { return dir_.root() / "users.json"; }

  DaemonDir dir_;
  std::unique_ptr<RunningDaemon> daemon_;
  std::string token_;
};

TEST_F(KillTrials, TheUsersFileIsAlwaysOneWholeVersion) {
  const unsigned long trials = from_environment("OSTREL_KILL_TRIALS", 12);
  const unsigned long seed = from_environment("OSTREL_KILL_SEED", std::random_device{}());
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  std::cout << "kill trials: " << trials << ", seed " << seed << "\n";

  // How long a whole change takes here: the kills fall anywhere from its start to a little after its end.
  auto longest = 1ms;
  for (unsigned serial = 0; serial < 3; ++serial) {
    const auto users = parse(file());
    ASSERT_TRUE(users) << users.error();
    const auto began = std::chrono::steady_clock::now();
    Process request = send(random_change(*users, random, serial));
    ASSERT_EQ(request.wait_for(60s), 0);
    ASSERT_EQ(request.stdout_text(), "200");
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began));
  }

  unsigned long finished = 0, kept_before = 0, completed = 0, answered = 0, leftovers = 0, broken = 0;
  for (unsigned long trial = 0; trial < trials; ++trial) {
    ASSERT_NE(daemon_, nullptr) << "trial " << trial;
    const std::string before_text = read_file(file());
    const auto before = parse(file());
    ASSERT_TRUE(before) << before.error();
    const Change change = random_change(*before, random, static_cast<unsigned>(trial) + 3);
    const auto delay = std::chrono::microseconds(random() % static_cast<unsigned long>(longest.count() * 1300));

    Process request = send(change);
    std::this_thread::sleep_for(delay);
    daemon_->process().signal(SIGKILL);
    daemon_->process().wait_for(10s);
    request.wait_for(30s);
    const bool got_answer = request.stdout_text() == "200";

    const std::string after_text = read_file(file());
    const auto after = parse(file());
    ASSERT_TRUE(after) << "trial " << trial << " (" << change.description << ", killed after " << delay.count()
                       << " us): " << after.error() << "\n" << after_text;
    const bool unchanged = after_text == before_text;
    const bool whole_change = change.completed(*before, *after);
    ++finished;
    broken += unchanged || whole_change ? 0 : 1;
    EXPECT_TRUE(unchanged || whole_change) << "trial " << trial << " (" << change.description << ", killed after "
                                           << delay.count() << " us) left neither version:\nbefore:\n"
                                           << before_text << "\nafter:\n" << after_text;
    // An answered change was written before it answered.
    if (got_answer) {
      EXPECT_TRUE(whole_change) << "trial " << trial << ": " << change.description;
    }
    kept_before += unchanged ? 1 : 0;
    completed += whole_change && !unchanged ? 1 : 0;
    answered += got_answer ? 1 : 0;
    leftovers += temporaries(dir_.root()).empty() ? 0 : 1;

    start();
    ASSERT_NE(daemon_, nullptr) << "the daemon did not start after trial " << trial;
    EXPECT_TRUE(temporaries(dir_.root()).empty()) << "trial " << trial;
    EXPECT_EQ(read_file(file()), after_text) << "trial " << trial;
    if (HasFailure()) break;
  }
  // The figures of the run, for the long run's report.
  std::cout << fmt::format(
      "kill trials: {} run, {} kept the version before, {} the version after ({} answered 200), {} left a "
      "temporary copy that the next start removed; {} left neither version\n",
      finished, kept_before, completed, answered, leftovers, broken);
  // The daemon comes back with the file's users: the administrator still gets in.
  const RunResult users = curl({"-H", "authorization: " + token_, daemon_->url("/api/v1/users")});
  EXPECT_EQ(users.status, 0) << users.err;
  EXPECT_TRUE(users.out.starts_with(R"([{"id":"admin-id","name":"admin","hash":"********")")) << users.out;
}

}  // namespace
}  // namespace ostrel::test
