// The daemon on the simulated platform (a chip simulator of its own) with a users file of chosen
// callers, each logged in once, and their requests to the REST interface over HTTP/1.1 or HTTP/2.
// Shared by the feature tests.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/chip_simulator.hpp"
#include "support/daemon.hpp"

namespace ostrel::test {

class ApiConnection;

enum class Protocol { Http1, Http2 };
inline constexpr std::array kProtocols{Protocol::Http1, Protocol::Http2};
[[nodiscard]] std::string protocol_name(Protocol protocol);
// Test names and failure messages show the protocol's name.
void PrintTo(Protocol protocol, std::ostream* out);

// The nine feature permissions, as the users file names them.
extern const std::vector<std::string> kFeatures;

// The one password of every test user.
inline constexpr std::string_view kApiPassword = "ostrel-test-password";

// A user of the users file, with the id "harness-<name>". All test users share one password.
struct ApiUser {
  std::string name;
  bool admin = false;
  std::vector<std::string> view;
  std::vector<std::string> configure;
};

// The callers of the acceptance suite: "viewer" (every feature in `view`), "configurer" (every feature
// in `configure`), "admin" (the admin flag, empty sets), "nobody" (nothing), "everything" (all of it).
[[nodiscard]] std::vector<ApiUser> standard_users();

struct ApiRequest {
  std::string method;
  std::string path;                 // after "/api/v1"
  std::optional<std::string> body;
  std::string content_type = "application/json";  // of the body
};

struct ApiAnswer {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  std::string http_version;  // as curl reports it: "1.1", "2"
};

class ApiDaemon {
 public:
  // Writes the users file, starts the daemon (with `env` added to its environment) and logs every user
  // in. Fails the current test (and returns null) when the daemon does not come up or a login is refused.
  static std::unique_ptr<ApiDaemon> start(const std::vector<ApiUser>& users,
                                          const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});

  // A user's requests in order, over one connection, with the user's token.
  [[nodiscard]] std::vector<ApiAnswer> call(Protocol protocol, std::string_view user,
                                            const std::vector<ApiRequest>& requests) const;
  [[nodiscard]] ApiAnswer call(Protocol protocol, std::string_view user, const ApiRequest& request) const;
  // Requests without an "authorization" header.
  [[nodiscard]] std::vector<ApiAnswer> call_without_token(Protocol protocol,
                                                          const std::vector<ApiRequest>& requests) const;
  // Requests with this "authorization" header, whoever's it is.
  [[nodiscard]] std::vector<ApiAnswer> call_with_token(Protocol protocol, const std::string& token,
                                                       const std::vector<ApiRequest>& requests) const;

  // A user's requests over HTTP/1.1 on one connection kept between them (see api_connection.hpp).
  [[nodiscard]] std::unique_ptr<ApiConnection> connect(std::string_view user) const;

  [[nodiscard]] const std::string& token(std::string_view user) const;
  [[nodiscard]] const DaemonDir& dir() const { return *dir_; }
  [[nodiscard]] RunningDaemon& daemon() const { return *daemon_; }
  [[nodiscard]] const ChipSimulator& chip() const { return *chip_; }
  [[nodiscard]] ChipSimulator& chip() { return *chip_; }

 private:
  ApiDaemon(std::unique_ptr<ChipSimulator> chip, std::unique_ptr<DaemonDir> dir, std::unique_ptr<RunningDaemon> daemon)
      : chip_(std::move(chip)), dir_(std::move(dir)), daemon_(std::move(daemon)) {}

  // Requests with an optional "authorization" token, over one curl run.
  [[nodiscard]] std::vector<ApiAnswer> send(Protocol protocol, const std::optional<std::string>& token,
                                            const std::vector<ApiRequest>& requests) const;

  std::unique_ptr<ChipSimulator> chip_;
  std::unique_ptr<DaemonDir> dir_;
  std::unique_ptr<RunningDaemon> daemon_;
  std::map<std::string, std::string, std::less<>> tokens_;
};

}  // namespace ostrel::test
