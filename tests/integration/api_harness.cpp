/*
 * Starts a daemon against its own chip simulator and turns lists of requests into curl runs.
 * Starting goes simulator, users file, daemon, then one login per user, whose answers fill the
 * token map that later calls look names up in. The calls made by user, with a given token or with
 * none differ only in the token they hand to one sending method. That method returns one answer
 * per request in the same order, even when curl fails, and both the login loop and the
 * single-request call rely on it.
 */
#include "api_harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "api_connection.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {
namespace {

// bcrypt, cost 10, of kApiPassword: made once, so that start-up hashes nothing.
constexpr std::string_view kPasswordHash = "$2y$10$bhqEnUtvJnU97JL.sPvQ0.KCwBVQ8KKgbUkOtvrYblKFM08WBDUYy";

// Names go in unescaped, so they must hold no quotes or backslashes. Ports and VLANs give
// ["Ports", "VLANs"], and an empty vector gives [].
std::string json_list(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", name);
  return "[" + list + "]";
}

// The users file in its indented form.
std::string users_file(const std::vector<ApiUser>& users) {
  std::string text = "[";
  for (const auto& user : users) {
    // Comparing addresses finds the first user, which gets no comma before it; this needs the loop
    // to take users by reference, not by copy.
    text += fmt::format(
        "{}\n  {{\n    \"id\": \"harness-{}\",\n    \"name\": \"{}\",\n    \"hash\": \"{}\",\n    \"admin\": {},\n"
        "    \"view\": {},\n    \"configure\": {}\n  }}",
        &user == &users.front() ? "" : ",", user.name, user.name, kPasswordHash, user.admin, json_list(user.view),
        json_list(user.configure));
  }
  return text + "\n]";
}

}  // namespace

std::string protocol_name(Protocol protocol) { return protocol == Protocol::Http1 ? "Http1" : "Http2"; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Protocol.
void PrintTo(Protocol protocol, std::ostream* out) { *out << protocol_name(protocol); }

const std::vector<std::string> kFeatures{"Ports", "VLANs", "Mirroring", "LACP", "L2Table", "STP", "LLDP", "NTP", "ACL"};

std::vector<ApiUser> standard_users() {
  return {{"viewer", false, kFeatures, {}},
          {"configurer", false, {}, kFeatures},
          {"admin", true, {}, {}},
          {"nobody", false, {}, {}},
          {"everything", true, kFeatures, kFeatures}};
}

std::unique_ptr<ApiDaemon> ApiDaemon::start(const std::vector<ApiUser>& users,
                                            const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  // The simulator comes first because the daemon's environment is built from its client settings.
  auto chip = ChipSimulator::start();
  if (chip == nullptr) return nullptr;
  auto dir = std::make_unique<DaemonDir>();
  dir->write("users.json", users_file(users));
  ProcessOptions options{.env = chip->client_env()};
  options.env.insert(options.env.end(), {{"QUARSHELD", "harness-token-key"}, {"USERS", std::nullopt}});
  options.env.insert(options.env.end(), env.begin(), env.end());
  auto daemon = RunningDaemon::start(*dir, std::move(options));
  if (daemon == nullptr) return nullptr;
  // The constructor is private, which rules out make_unique. Members are destroyed in reverse
  // order of declaration, so the daemon goes before its directory and its simulator.
  std::unique_ptr<ApiDaemon> api(new ApiDaemon(std::move(chip), std::move(dir), std::move(daemon)));

  std::vector<ApiRequest> logins;
  for (const auto& user : users) {
    logins.push_back({"POST", "/auth/login", fmt::format(R"({{"name":"{}","password":"{}"}})", user.name, kApiPassword)});
  }
  const auto answers = api->send(Protocol::Http1, std::nullopt, logins);
  for (std::size_t i = 0; i < users.size(); ++i) {
    const auto& answer = answers[i];
    // The answer is the token as a JSON string.
    if (answer.status != 200 || answer.body.size() < 2 || answer.body.front() != '"' || answer.body.back() != '"') {
      // A lone quote is both front and back, so the size check is what keeps size() - 2 from
      // wrapping around below.
      ADD_FAILURE() << "login of " << users[i].name << " answered " << answer.status << ": " << answer.body;
      return nullptr;
    }
    api->tokens_.emplace(users[i].name, answer.body.substr(1, answer.body.size() - 2));
  }
  return api;
}

// The map's transparent comparator lets a string_view be looked up without building a string. An
// unknown name throws instead of failing the test.
const std::string& ApiDaemon::token(std::string_view user) const {
  const auto found = tokens_.find(user);
  if (found == tokens_.end()) throw std::out_of_range(fmt::format("no test user {}", user));
  return found->second;
}

std::unique_ptr<ApiConnection> ApiDaemon::connect(std::string_view user) const {
  return std::make_unique<ApiConnection>(daemon_->port(), token(user));
}

std::vector<ApiAnswer> ApiDaemon::call(Protocol protocol, std::string_view user,
                                       const std::vector<ApiRequest>& requests) const {
  return send(protocol, token(user), requests);
}

ApiAnswer ApiDaemon::call(Protocol protocol, std::string_view user, const ApiRequest& request) const {
  // One request always yields one answer, so front() has an element even after a failed run.
  return call(protocol, user, std::vector{request}).front();
}

std::vector<ApiAnswer> ApiDaemon::call_without_token(Protocol protocol, const std::vector<ApiRequest>& requests) const {
  return send(protocol, std::nullopt, requests);
}

std::vector<ApiAnswer> ApiDaemon::call_with_token(Protocol protocol, const std::string& token,
                                                  const std::vector<ApiRequest>& requests) const {
  return send(protocol, token, requests);
}

std::vector<ApiAnswer> ApiDaemon::send(Protocol protocol, const std::optional<std::string>& token,
                                       const std::vector<ApiRequest>& requests) const {
  // One curl run: its transfers share a connection; each body sent and received goes through a file of
  // its own (large bodies do not fit an argument) and each transfer writes one line "status version
  // content-type".
  const ScratchDir bodies;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    // After --next curl starts with fresh options for the next transfer, so protocol, output file,
    // headers and method are given again for each request.
    if (i > 0) args.emplace_back("--next");
    args.insert(args.end(), {protocol == Protocol::Http1 ? "--http1.1" : "--http2", "-sS", "-k", "-o",
                             (bodies / std::to_string(i)).string(), "-w",
                             "%{http_code} %{http_version} %{content_type}\\n", "-X", request.method});
    if (token) args.insert(args.end(), {"-H", "authorization: " + *token});
    if (request.body) {
      const auto sent = bodies.write("sent-" + std::to_string(i), *request.body);
      // --data-binary sends the file unchanged, newlines included. It would imply POST, but the -X
      // above keeps the request's own method.
      args.insert(args.end(), {"-H", "content-type: " + request.content_type, "--data-binary", "@" + sent.string()});
    }
    args.push_back(daemon_->url("/api/v1" + request.path));
  }
  const RunResult run = curl(std::move(args), std::chrono::seconds(120));
  // A failed run is recorded and reading goes on: a request without an output line keeps status 0
  // and empty fields.
  EXPECT_EQ(run.status, 0) << run.err;

  std::vector<ApiAnswer> answers;
  std::istringstream lines(run.out);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ApiAnswer answer;
    std::string line;
    std::getline(lines, line);
    std::istringstream fields(line);
    fields >> answer.status >> answer.http_version;
    // Takes the rest of the line, so a type with spaces stays whole: "200 1.1 text/html;
    // charset=utf-8" gives 200, "1.1" and "text/html; charset=utf-8".
    std::getline(fields >> std::ws, answer.content_type);
    const auto body = bodies / std::to_string(i);
    // A transfer that left no output file gets an empty body.
    if (std::filesystem::exists(body)) answer.body = read_file(body);
    answers.push_back(std::move(answer));
  }
  return answers;
}

}  // namespace ostrel::test
