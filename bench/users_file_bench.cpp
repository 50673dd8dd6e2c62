// The work of an authenticated request on the users file, piece by piece: checking and parsing the
// file's text, the executable's directory, one use of the file (an unchanged, watched file is not parsed
// again: its stamp, its watch's event queue and its bytes read back), the bytes read back alone for
// files of 4 KiB and 1 MiB, and the middleware's token check with its two uses.
// Run: build/release/bench/users_file_bench (the file holds 16 users, as the HTTPS benchmark's does).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "files/file_bytes.hpp"
#include "json/json.hpp"
#include "json/reader.hpp"
#include "models/user/full_info_user.hpp"
#include "models/user/jwt.hpp"
#include "models/user/records.hpp"
#include "models/user/user_credentials.hpp"
#include "models/user/user_permission.hpp"
#include "files/paths.hpp"
#include "utf8.hpp"

namespace {

using namespace ostrel;
using models::user::Permission;
using models::user::UserFull;

std::vector<UserFull> sixteen_users() {
  std::vector<UserFull> users;
  for (int i = 0; i < 16; ++i) {
    users.push_back(UserFull{.id = "user-id-" + std::to_string(i),
                             .name = i == 0 ? "admin" : "user" + std::to_string(i),
                             .hash = "$2y$10$abcdefghijklmnopqrstuuQ0k2oNqQ9KZ2Ff0zR8c6gT1m3mKjS8e",
                             .admin = i == 0,
                             .view = {Permission::Ports, Permission::VLANs},
                             .configure = {Permission::Ports}});
  }
  return users;
}

// The users file of the benchmarks, named by USERS, written at the first use and removed at exit.
class BenchUsersFile {
 public:
  BenchUsersFile() : path_("/tmp/ostrel-users-bench-" + std::to_string(::getpid()) + ".json") {
    text_ = json::write_indented(sixteen_users()).value();
    std::ofstream(path_) << text_;
    ::setenv("USERS", path_.c_str(), 1);
    ::setenv("QUARSHELD", "benchmark key of thirty-two bytes", 1);
  }
  ~BenchUsersFile() { ::unlink(path_.c_str()); }
  BenchUsersFile(const BenchUsersFile&) = delete;
  BenchUsersFile& operator=(const BenchUsersFile&) = delete;

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string path_;
  std::string text_;
};

const std::string& users_text() {
  static const BenchUsersFile file;
  return file.text();
}

void utf8_check(benchmark::State& state) {
  const auto& text = users_text();
  for (auto _ : state) benchmark::DoNotOptimize(utf8::is_valid(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(utf8_check);

void parse_records(benchmark::State& state) {
  const auto& text = users_text();
  for (auto _ : state) benchmark::DoNotOptimize(json::read_strict<std::vector<UserFull>>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_records);

// The syntax alone: the floor under parse_records.
void skip_records(benchmark::State& state) {
  const auto& text = users_text();
  for (auto _ : state) {
    json::Reader reader(text, json::Mode::Strict);
    benchmark::DoNotOptimize(reader.skip_value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(skip_records);

void executable_directory(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(files::build_absolute_path("users.json"));
}
BENCHMARK(executable_directory);

void read_users_file(benchmark::State& state) {
  users_text();
  for (auto _ : state) benchmark::DoNotOptimize(models::user::full_info_user::users_full_info_locking());
}
BENCHMARK(read_users_file);

// A file of the argument's size read back and compared with what was read, as each check of the
// users file does.
void compare_file_bytes(benchmark::State& state) {
  const std::string path = "/tmp/ostrel-bytes-bench-" + std::to_string(::getpid());
  std::ofstream(path) << std::string(static_cast<std::size_t>(state.range(0)), 'u');
  const auto bytes = files::FileBytes::read(path, std::size_t{1} << 20).value();
  ::unlink(path.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(bytes->unchanged());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(compare_file_bytes)->Arg(4096)->Arg(1 << 20);

void token_check(benchmark::State& state) {
  users_text();
  const auto token = models::user::jwt::encode_jwt(models::user::User{.id = "user-id-15", .name = "user15"});
  for (auto _ : state) {
    auto decoded = models::user::jwt::decode_jwt(models::user::jwt::JWT{*token});
    benchmark::DoNotOptimize(models::user::user_credentials::exist_by_claims(decoded->claims));
    benchmark::DoNotOptimize(models::user::user_permission::by_id_and_name(decoded->claims.id, decoded->claims.name));
  }
}
BENCHMARK(token_check);

}  // namespace

BENCHMARK_MAIN();
