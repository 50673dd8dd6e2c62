// Users, tokens and permissions through the real daemon over HTTPS: login and its token, every refusal
// of the authorization with its log lines, user and permission administration, concurrent changes,
// and users-file writes that fail.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/daemon.hpp"
#include "support/free_port.hpp"
#include "support/held_tls_connection.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The daemon gets this key through QUARSHELD, and forged() signs with it by default. Both must use
// the same text: otherwise a forged token fails on its signature before it reaches the refusal a
// case is about.
constexpr std::string_view kKey = "integration-key";
// Compared with the first dot-separated part of a login token as plain text, so a header with the
// same fields in another order or spacing would fail the comparison too.
constexpr std::string_view kHeaderPart = "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9";
// Provisioned hashes (cost 5) of "U*U" and "U*U*".
constexpr std::string_view kAdminHash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
// The near-bound tests also give this hash to their filler users, where its fixed 60 characters
// keep those records equally long.
constexpr std::string_view kUserHash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK";

// The viewer's record leaves out "admin" and "configure" on purpose: the permission tests expect
// them back as false and []. The text is compact and ends in "]", which the near-bound tests cut
// off to append further records.
std::string users_file(int extra_users = 0) {
  std::string text = fmt::format(
      R"([{{"id":"admin-id","name":"admin","hash":"{}","admin":true,"view":["Ports"],"configure":[]}},)"
      R"({{"id":"user-id","name":"viewer","hash":"{}","view":["STP"]}})",
      kAdminHash, kUserHash);
  // The leading comma is right even for the first extra user, because two records precede it: i =
  // 0 appends ,{"id":"u0","name":"user0","hash":"x"}. An extra user has no rights fields, so a
  // right seen on one later comes from a change.
  for (int i = 0; i < extra_users; ++i) text += fmt::format(R"(,{{"id":"u{}","name":"user{}","hash":"x"}})", i, i);
  return text + "]";
}

// Status 0 with an empty body stands for no usable output from curl, so a comparison with a real
// HTTP status fails.
struct Answer {
  unsigned status = 0;
  std::string body;
};

// One request. Without a token no authorization header is sent, which differs from sending an
// empty one. The tests fill this with designated initializers, which must follow the declaration
// order, so reordering the fields breaks their compilation.
struct Call {
  std::string method = "GET";
  std::string path;
  std::optional<std::string> token;
  std::optional<std::string> body;
  bool http2 = false;
};

// A daemon started some other way, by its port.
struct Listener {
  // It offers the same url() as RunningDaemon, which is the one thing call() asks of its template
  // argument; login() needs nothing more, as it goes through call().
  std::uint16_t port;
  [[nodiscard]] std::string url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", port, path); }
};

// Runs curl for one request and splits its output into status and body. A failing curl is recorded
// as a test failure, but the function still returns, so the caller's own checks run as well.
template <class Daemon>
Answer call(const Daemon& daemon, const Call& c) {
  // The -w format puts a newline and the status code after the body, so an empty list answered
  // with 200 arrives as "[]\n200".
  std::vector<std::string> args{c.http2 ? "--http2" : "--http1.1", "-X", c.method, "-w", "\n%{http_code}"};
  if (c.token) args.insert(args.end(), {"-H", "authorization: " + *c.token});
  if (c.body) args.insert(args.end(), {"-H", "content-type: application/json", "--data-binary", *c.body});
  args.push_back(daemon.url("/api/v1" + c.path));
  const RunResult result = curl(args);
  EXPECT_EQ(result.status, 0) << result.err;
  // Searched from the end, because the body may hold newlines itself; the last one is the one that
  // -w added.
  const auto newline = result.out.rfind('\n');
  if (newline == std::string::npos) return {};
  return {static_cast<unsigned>(std::stoul(result.out.substr(newline + 1))), result.out.substr(0, newline)};
}

// Logs in and returns the bare token. The answer is a JSON string, so its first and last
// characters are the quotes that get cut off. Name and password are put into the JSON unescaped
// and must therefore hold no quote or backslash.
template <class Daemon>
std::string login(const Daemon& daemon, std::string_view name, std::string_view password, bool http2 = false) {
  const Answer answer = call(daemon, {.method = "POST",
                                      .path = "/auth/login",
                                      .body = fmt::format(R"({{"name":"{}","password":"{}"}})", name, password),
                                      .http2 = http2});
  EXPECT_EQ(answer.status, 200u) << answer.body;
  // Without this check an empty body would make substr throw, and size() - 2 would wrap around for
  // fewer than two characters.
  if (answer.body.size() < 2) return {};
  return answer.body.substr(1, answer.body.size() - 2);
}

// The base64url HMAC-SHA256 of the text as the openssl tool computes it, with a key text or a hex key.
std::string openssl_signature(const ScratchDir& dir, std::string_view text, const std::string& mac_option) {
  // The text goes through a file and not through the command line, so no newline is added to it
  // and the shell does not interpret it.
  const auto input = dir.write("signed.txt", text);
  // The argument "sh" becomes $0, which makes the MAC option $1 and the file path $2. base64 -w0
  // writes no line breaks, and the two tr calls turn its output into the unpadded base64url form
  // used in tokens.
  const RunResult result =
      run("/bin/sh", {.args = {"-c", "openssl dgst -sha256 -mac HMAC -macopt \"$1\" -binary \"$2\" | base64 -w0 | "
                                     "tr '+/' '-_' | tr -d '='",
                               "sh", mac_option, input.string()}});
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// Gives each test its own directory, users file and daemon, so a test may change or delete the
// users without affecting the next one.
class Users : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("users.json", users_file());
    // The log checks look for whole pieces of text, which colour sequences in between would break;
    // NO_COLOR asks for plain output.
    daemon_ = RunningDaemon::start(dir_, {.env = {{"QUARSHELD", std::string(kKey)}, {"NO_COLOR", "1"}}});
    // A fatal failure in SetUp keeps the test body from running, so the tests can use daemon_
    // without checking it for null.
    ASSERT_NE(daemon_, nullptr);
  }

  [[nodiscard]] std::string stored() const { return read_file(dir_.root() / "users.json"); }

  // Declared before daemon_ and so destroyed after it: the directory outlives the object of the
  // daemon that runs in it.
  DaemonDir dir_;
  std::unique_ptr<RunningDaemon> daemon_;
};

TEST_F(Users, LoginAnswersATokenSignedWithTheKey) {
  for (const bool http2 : {false, true}) {
    const std::string token = login(*daemon_, "admin", "U*U", http2);
    const auto first_dot = token.find('.');
    const auto last_dot = token.rfind('.');
    // Two different dots mean at least three parts. A text with one dot fails here, and so does
    // one with none, since both searches then give npos.
    ASSERT_NE(first_dot, last_dot) << token;
    EXPECT_EQ(token.substr(0, first_dot), kHeaderPart);
    // The signature covers the text up to the last dot, that is header and claims in their encoded
    // form with the dot between them. The openssl tool computes it independently of the daemon and
    // of forged().
    EXPECT_EQ(openssl_signature(dir_.scratch(), token.substr(0, last_dot), "key:" + std::string(kKey)),
              token.substr(last_dot + 1));
    // The token has to work as well as look right. The comparison of the whole body also shows
    // that the list carries a mask in place of the stored hashes.
    EXPECT_EQ(call(*daemon_, {.path = "/users", .token = token, .http2 = http2}).body,
              R"([{"id":"admin-id","name":"admin","hash":"********"},{"id":"user-id","name":"viewer","hash":"********"}])");
  }
}

TEST_F(Users, LoginRefusals) {
  // A wrong password and an unknown name must get the same status and text, so that the answer
  // does not tell which names exist.
  for (const auto& body : {R"({"name":"admin","password":"wrong"})", R"({"name":"nobody","password":"U*U"})"}) {
    const Answer answer = call(*daemon_, {.method = "POST", .path = "/auth/login", .body = body});
    EXPECT_EQ(answer.status, 401u);
    EXPECT_EQ(answer.body, "user not found");
  }
  // With -d and no explicit header curl declares form data. The credentials are right, so the 415
  // comes from the content type alone.
  const RunResult plain = curl({"-w", "\n%{http_code}", "-d", R"({"name":"admin","password":"U*U"})",
                                daemon_->url("/api/v1/auth/login")});
  EXPECT_EQ(plain.out, "Expected request with `Content-Type: application/json`\n415");
  EXPECT_THAT(daemon_->process().stdout_text(), Not(HasSubstr("U*U")));
}

// One refused request and the traces it must leave: the answer, the log line of the wrapped error
// and the middleware's own log line.
struct Refusal {
  std::string name;
  // curl arguments, made when the case runs, so that times in a token are taken then.
  std::function<std::vector<std::string>()> header;
  unsigned status;
  std::string wrapped_line;  // the wrapped error's log line
  std::string body;          // the answer, also the second log line
  // Runs after the daemon has started and before the request. Most cases need nothing, hence the
  // empty default; the users-file cases remove or spoil the file here.
  std::function<void(const DaemonDir&)> prepare = [](const DaemonDir&) {};
};
// Without this GoogleTest would print the parameter as a dump of its bytes.
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

// Users already derives from Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class AuthorizationRefusal : public Users, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AuthorizationRefusal, AnswersAndLogsBothErrors) {
  // SetUp has already started the daemon on a good users file, so what happens to the file here
  // meets the request and not the start-up.
  GetParam().prepare(dir_);
  std::vector<std::string> args = GetParam().header();
  args.insert(args.end(), {"-w", "\n%{http_code}", daemon_->url("/api/v1/users")});
  const RunResult result = curl(args);
  EXPECT_EQ(result.out, GetParam().body + "\n" + std::to_string(GetParam().status));
  const std::string log = daemon_->process().stdout_text();
  const auto wrapped = log.find(GetParam().wrapped_line);
  // The colon and space after "user" keep this from matching the lines of the submodules, such as
  // ostrel::models::user::jwt.
  const auto own = log.find("ostrel::models::user: " + GetParam().body);
  ASSERT_NE(wrapped, std::string::npos) << log;
  ASSERT_NE(own, std::string::npos) << log;
  EXPECT_LT(wrapped, own);
  // The search starts at the middleware's line, so the response line found is one logged after
  // both errors.
  const auto response_line = log.find(fmt::format("--> status={}", GetParam().status), own);
  ASSERT_NE(response_line, std::string::npos) << log;
  // The request's only ERROR lines before its response line: the wrapped error's and the middleware's.
  std::vector<std::string> errors;
  // The cut is made at the last newline before the match, which leaves out the response line as a
  // whole, including a level printed at its start.
  std::istringstream before(log.substr(0, log.rfind('\n', response_line) + 1));
  for (std::string line; std::getline(before, line);) {
    if (line.find("ERROR") != std::string::npos) errors.push_back(line);
  }
  EXPECT_EQ(errors.size(), 2u) << log;
}

// Encodes without padding, as tokens need it. Bits are collected from the left and given out six
// at a time: "a" is 01100001, so 011000 gives Y, and the remaining 01, filled up to 010000, gives
// Q, together "YQ".
std::string base64url(std::string_view bytes) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    // The cast keeps bytes from 0x80 up, common in a MAC, from being sign-extended over the bits
    // still held. Older bits shifted out at the top do no harm: at most 12 are needed at a time, 4
    // held over plus 8 new.
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      text += alphabet[(bits >> held) & 63];
    }
  }
  // One or two input bytes beyond a multiple of three leave 2 or 4 bits; zeros fill them up to a
  // last character.
  if (held > 0) text += alphabet[(bits << (6 - held)) & 63];
  return text;
}

// A token of a header and claims of our choosing, signed with the key under the digest.
std::string forged_with(std::string_view header, std::string_view claims, std::string_view key, const EVP_MD* digest) {
  // The MAC is taken over the encoded parts joined by the dot, not over the raw JSON, since that
  // is the text a verifier has in hand.
  const std::string signed_part = base64url(header) + "." + base64url(claims);
  // Large enough for any digest of the library. The real length comes back from HMAC, 32 bytes for
  // SHA-256 and 48 for SHA-384, and just that many are encoded.
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned length = 0;
  HMAC(digest, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(signed_part.data()),
       signed_part.size(), mac.data(), &length);
  return signed_part + "." + base64url(std::string_view(reinterpret_cast<const char*>(mac.data()), length));
}

// A token of claims of our choosing, signed as the daemon signs.
std::string forged(std::string_view claims, std::string_view key = kKey) {
  return forged_with(R"({"typ":"JWT","alg":"HS256"})", claims, key, EVP_sha256());
}

// Claims whose times are offsets from now.
std::string claims(std::string_view id, std::string_view name, std::int64_t iat_offset, std::int64_t exp_offset) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // Offsets are in seconds. With -7230 and -30 the token has a lifetime of 7200 seconds and ran
  // out half a minute ago.
  return fmt::format(R"({{"id":"{}","name":"{}","iat":{},"exp":{}}})", id, name, now.count() + iat_offset,
                     now.count() + exp_offset);
}

std::function<std::vector<std::string>()> fixed(std::vector<std::string> args) {
  return [args] { return args; };
}

// Defers the making of the token to the moment the case runs. The parameters are built before the
// first test starts, so a token made there would have aged by the time its case came up.
std::function<std::vector<std::string>()> token_of(std::function<std::string()> make) {
  return [make] { return std::vector<std::string>{"-H", "authorization: " + make()}; };
}

// The claims name a real administrator and the key is the daemon's, so a refusal of such a token
// comes from its times or from the state of the users file.
std::function<std::vector<std::string>()> admin_token(std::int64_t iat_offset, std::int64_t exp_offset) {
  return token_of([=] { return forged(claims("admin-id", "admin", iat_offset, exp_offset)); });
}

// The cases follow the order of the checks: header missing, empty or not text, then the token's
// form, algorithm, signature and times, then the user's record. curl sends an empty value for
// "authorization;" with a semicolon; with a colon it would drop the header. Troubles with the
// users file answer 400, the others 401. The unparsable case gives only the start of its wrapped
// line, as the log is searched for a substring.
INSTANTIATE_TEST_SUITE_P(
    Users, AuthorizationRefusal,
    ::testing::Values(
        Refusal{"NoHeader", fixed({}), 401,
                "ostrel::models::user::jwt: error while authorize request: Please add the authorization data",
                "token error while authorize request: error while authorize request: Please add the authorization data"},
        Refusal{"EmptyValue", fixed({"-H", "authorization;"}), 401,
                "ostrel::models::user::jwt: error while authorize request: Void authorization data is not allowed",
                "token error while authorize request: error while authorize request: Void authorization data is not allowed"},
        Refusal{"HighByte", fixed({"-H", "authorization: a\xc3\xa9"}), 401,
                "ostrel::models::user::jwt: error while authorize request: It is not possible to represent the value of auth data",
                "token error while authorize request: error while authorize request: It is not possible to represent the "
                "value of auth data"},
        Refusal{"Malformed", fixed({"-H", "authorization: abc.def"}), 401,
                "ostrel::models::user::jwt: decode token error while authorize request: InvalidToken",
                "token error while authorize request: decode token error while authorize request: InvalidToken"},
        Refusal{"OtherAlgorithm",
                token_of([] {
                  // The MAC is really made with SHA-384, matching the header, so the signature is
                  // right for its algorithm and the refusal is due to the algorithm itself.
                  return forged_with(R"({"typ":"JWT","alg":"HS384"})", claims("admin-id", "admin", 0, 7200), kKey,
                                     EVP_sha384());
                }),
                401, "ostrel::models::user::jwt: decode token error while authorize request: InvalidAlgorithm",
                "token error while authorize request: decode token error while authorize request: InvalidAlgorithm"},
        Refusal{"OtherKey", token_of([] { return forged(claims("admin-id", "admin", 0, 7200), "other"); }), 401,
                "ostrel::models::user::jwt: decode token error while authorize request: InvalidSignature",
                "token error while authorize request: decode token error while authorize request: InvalidSignature"},
        Refusal{"ExpiredBeyondTheLeeway", admin_token(-8000, -600), 401,
                "ostrel::models::user::jwt: decode token error while authorize request: ExpiredSignature",
                "token error while authorize request: decode token error while authorize request: ExpiredSignature"},
        // Half the leeway from either edge: the signature check lets it through, the user check refuses it.
        Refusal{"ExpiredWithinTheLeeway", admin_token(-7230, -30), 401,
                "ostrel::models::user::user_credentials: token is expired",
                "user common error while authorize request: token is expired"},
        Refusal{"IssuedInTheFuture", admin_token(600, 7800), 401,
                "ostrel::models::user::user_credentials: token is expired",
                "user common error while authorize request: token is expired"},
        Refusal{"UnknownUser", token_of([] { return forged(claims("admin-id", "root", 0, 7200)); }), 401,
                "ostrel::models::user::user_credentials: error while authorize request: You are not an authorized user",
                "user common error while authorize request: error while authorize request: You are not an authorized user"},
        Refusal{"UsersFileGone", admin_token(0, 7200), 400,
                "ostrel::models::user::user_credentials: error while reading user permissions: failed to read user info; "
                "io error: No such file or directory (os error 2)",
                "user common error while authorize request: error while reading user permissions: failed to read user "
                "info; io error: No such file or directory (os error 2)",
                [](const DaemonDir& dir) { std::filesystem::remove(dir.root() / "users.json"); }},
        Refusal{"UsersFileUnparsable", admin_token(0, 7200), 400,
                "ostrel::models::user::user_credentials: error while reading user permissions: couldn't parse user "
                "information: ",
                "user common error while authorize request: error while reading user permissions: couldn't parse user "
                "information: expected ident at line 1 column 2",
                [](const DaemonDir& dir) { dir.write("users.json", "nope"); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(Users, AnAdministratorManagesAUserWhoseNextRequestsFollow) {
  const std::string admin = login(*daemon_, "admin", "U*U");
  // An empty id asks for a new user, and the daemon assigns the id. The "hash" field of the
  // request carries the password in clear: the login below uses the same text.
  const Answer created =
      call(*daemon_, {.method = "POST", .path = "/users", .token = admin, .body = R"([{"id":"","name":"operator","hash":"kx7Pw"}])"});
  ASSERT_EQ(created.status, 200u) << created.body;
  EXPECT_THAT(created.body, HasSubstr(R"("name":"operator","hash":"********"})"));
  // The new record is the last of the list, hence the search from the end. The 7 skips the
  // characters of {"id":" and the 21 is the length of an assigned id.
  const std::string id = created.body.substr(created.body.rfind(R"({"id":")") + 7, 21);

  const std::string user = login(*daemon_, "operator", "kx7Pw", true);
  // 403 and not 401: the new user is recognised but is no administrator.
  EXPECT_EQ(call(*daemon_, {.path = "/permissions/users", .token = user}).status, 403u);

  const Answer rights = call(*daemon_, {.method = "POST", .path = "/permissions/users", .token = admin,
                                        .body = fmt::format(R"([{{"id":"{}","name":"x","admin":true,"view":["VLANs"]}}])", id),
                                        .http2 = true});
  ASSERT_EQ(rights.status, 200u) << rights.body;
  // The request also sent the name "x" and "admin": true. Neither may take effect: this route
  // changes the view and configure rights, so it can neither rename a user nor make an
  // administrator.
  EXPECT_THAT(rights.body, HasSubstr(fmt::format(R"({{"id":"{}","name":"operator","admin":false,"view":["VLANs"],"configure":[]}})", id)));
  EXPECT_THAT(stored(), HasSubstr("\"view\": [\n      \"VLANs\"\n    ]"));

  const Answer removed = call(*daemon_, {.method = "DELETE", .path = "/users", .token = admin, .body = fmt::format(R"(["{}"])", id)});
  ASSERT_EQ(removed.status, 200u) << removed.body;
  // The token is still within its lifetime and its signature is good. The refusal shows that the
  // user's record is looked up at the request itself, so a removal takes effect at once.
  const Answer locked_out = call(*daemon_, {.path = "/users", .token = user});
  EXPECT_EQ(locked_out.status, 401u);
  EXPECT_EQ(locked_out.body,
            "user common error while authorize request: error while authorize request: You are not an authorized user");
}

TEST_F(Users, AVeryLongPasswordSetForAKnownIdLogsIn) {
  const std::string admin = login(*daemon_, "admin", "U*U");
  // Far more than the 72 bytes that bcrypt takes in, so setting and checking the password must
  // treat the excess alike for the login to succeed.
  const std::string password(600, 'q');
  const Answer set = call(*daemon_, {.method = "POST", .path = "/users", .token = admin,
                                     .body = fmt::format(R"([{{"id":"user-id","name":"viewer","hash":"{}"}}])", password)});
  ASSERT_EQ(set.status, 200u) << set.body;
  EXPECT_EQ(call(*daemon_, {.path = "/users", .token = login(*daemon_, "viewer", password)}).status, 200u);
}

TEST_F(Users, PermissionRoutesAnswerAdministratorsOnly) {
  const std::string admin = login(*daemon_, "admin", "U*U");
  const std::string viewer = login(*daemon_, "viewer", "U*U*");
  for (const bool http2 : {false, true}) {
    EXPECT_EQ(call(*daemon_, {.path = "/permissions", .token = admin, .http2 = http2}).body,
              R"(["Ports","VLANs","Mirroring","LACP","L2Table","STP","LLDP","NTP","ACL"])");
    // The viewer's missing "admin" and "configure" are answered as false and [], so a reader of
    // the list finds the same fields in both records.
    EXPECT_EQ(call(*daemon_, {.path = "/permissions/users", .token = admin, .http2 = http2}).body,
              R"([{"id":"admin-id","name":"admin","admin":true,"view":["Ports"],"configure":[]},)"
              R"({"id":"user-id","name":"viewer","admin":false,"view":["STP"],"configure":[]}])");
    const Answer refused = call(*daemon_, {.path = "/permissions", .token = viewer, .http2 = http2});
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body, "Access error: Don't have permission");
  }
}

TEST_F(Users, ANonAdministratorIsRefusedAfterTheBodyAndChangesNothing) {
  const std::string viewer = login(*daemon_, "viewer", "U*U*");
  const std::string before = stored();
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    unsigned status;
  };
  // The last two cases fix the order of the checks: the viewer has no right to either route, yet
  // broken JSON gives 400 and a list of the wrong element type 422. The body is therefore judged
  // before the rights, and 403 is left for well-formed requests.
  for (const auto& [method, path, body, status] : std::vector<Case>{
           {"POST", "/users", R"([{"id":"","name":"intruder","hash":"kx7Pw"}])", 403},
           {"DELETE", "/users", R"(["admin-id"])", 403},
           {"POST", "/permissions/users", R"([{"id":"user-id","name":"v","view":["ACL"]}])", 403},
           {"POST", "/users", "[{", 400},
           {"DELETE", "/users", "[1]", 422},
       }) {
    const Answer answer = call(*daemon_, {.method = method, .path = path, .token = viewer, .body = body});
    EXPECT_EQ(answer.status, status) << method << " " << path << " " << body << ": " << answer.body;
  }
  // Compared as raw text, so even a rewrite with the same users in another layout would show.
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(call(*daemon_, {.path = "/users", .token = viewer}).status, 200u);
}

TEST(UsersSharedId, EachCallerGetsTheRightsOfItsOwnRecord) {
  const DaemonDir dir;
  // Both records have the id "same", and the administrator comes first. A lookup by id alone would
  // find "boss" for both tokens and give "minion" administrator rights, so the name must count as
  // well.
  dir.write("users.json",
            fmt::format(R"([{{"id":"same","name":"boss","hash":"{}","admin":true}},)"
                        R"({{"id":"same","name":"minion","hash":"{}","view":["STP"]}}])",
                        kAdminHash, kUserHash));
  const auto daemon = RunningDaemon::start(dir, {.env = {{"QUARSHELD", std::string(kKey)}}});
  ASSERT_NE(daemon, nullptr);
  const std::string boss = login(*daemon, "boss", "U*U");
  const std::string minion = login(*daemon, "minion", "U*U*");
  EXPECT_EQ(call(*daemon, {.path = "/permissions", .token = boss}).status, 200u);
  const Answer refused = call(*daemon, {.path = "/permissions", .token = minion});
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body, "Access error: Don't have permission");
  // Refused on the caller's own rights, although the id in the body is also that of the
  // administrator.
  const Answer removal = call(*daemon, {.method = "DELETE", .path = "/users", .token = minion, .body = R"(["same"])"});
  EXPECT_EQ(removal.status, 403u);
}

TEST(UsersConcurrency, ConcurrentChangesLoseNoUpdate) {
  const DaemonDir dir;
  dir.write("users.json", users_file(10));
  const auto daemon = RunningDaemon::start(dir, {.env = {{"QUARSHELD", std::string(kKey)}}});
  ASSERT_NE(daemon, nullptr);
  const std::string admin = login(*daemon, "admin", "U*U");
  // Six clients change rights (u0 to u5), two rename users (u4, u5), four remove users (u6 to u9) and
  // four create users: every change reads, changes and writes the whole file.
  const auto change = [&admin](int i) -> Call {
    // Odd clients use HTTP/2, so changes arriving over both protocols compete for the same file.
    if (i < 6) {
      return {.method = "POST", .path = "/permissions/users", .token = admin,
              .body = fmt::format(R"([{{"id":"u{}","name":"","configure":["NTP"]}}])", i), .http2 = i % 2 == 1};
    }
    // Clients 6 and 7 rename u4 and u5, the users whose rights clients 4 and 5 change. Two changes
    // to one record must both survive, whichever comes first.
    if (i < 8) {
      return {.method = "POST", .path = "/users", .token = admin,
              .body = fmt::format(R"([{{"id":"u{}","name":"renamed{}","hash":"pw"}}])", i - 2, i - 2)};
    }
    // Clients 8 to 11 remove u6 to u9, which no other client touches, so each removal finds its
    // user in any order of arrival.
    if (i < 12) return {.method = "DELETE", .path = "/users", .token = admin, .body = fmt::format(R"(["u{}"])", i - 2)};
    return {.method = "POST", .path = "/users", .token = admin,
            .body = fmt::format(R"([{{"id":"","name":"fresh{}","hash":"kx7Pw"}}])", i), .http2 = true};
  };
  constexpr int kClients = 16;
  std::vector<std::thread> clients;
  // Sized before the threads start: each thread writes its own element, which needs no lock as
  // long as the vector does not grow.
  std::vector<unsigned> statuses(kClients);
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value because the loop goes on changing it. What is captured by
    // reference outlives the threads, since they are joined below.
    clients.emplace_back([&, i] { statuses[static_cast<std::size_t>(i)] = call(*daemon, change(i)).status; });
  }
  for (auto& client : clients) client.join();
  EXPECT_THAT(statuses, ::testing::Each(200u));

  const Answer all = call(*daemon, {.path = "/permissions/users", .token = admin});
  for (int i = 0; i < 4; ++i) {
    // The rights request sent an empty name. The old name must still be there, as the rights route
    // leaves names alone.
    EXPECT_THAT(all.body, HasSubstr(fmt::format(R"({{"id":"u{}","name":"user{}","admin":false,"view":[],"configure":["NTP"]}})", i, i)));
  }
  for (int i = 4; i < 6; ++i) {
    // New name and new rights together: had one change been written from a copy read before the
    // other, one of the two would be missing.
    EXPECT_THAT(all.body, HasSubstr(fmt::format(R"({{"id":"u{}","name":"renamed{}","admin":false,"view":[],"configure":["NTP"]}})", i, i)));
  }
  for (int i = 6; i < 10; ++i) EXPECT_THAT(all.body, Not(HasSubstr(fmt::format(R"("id":"u{}")", i))));
  for (int i = 12; i < kClients; ++i) EXPECT_THAT(all.body, HasSubstr(fmt::format(R"("name":"fresh{}")", i)));
  std::size_t records = 0;
  for (auto at = all.body.find(R"({"id":)"); at != std::string::npos; at = all.body.find(R"({"id":)", at + 1)) ++records;
  // Two fixed and ten extra users, less four removed, plus four created, make 12. This also
  // catches a record written twice, which the searches above would miss.
  EXPECT_EQ(records, 12u) << all.body;
}

// A change killed between writing its temporary copy and renaming it leaves the copy, all hashes in
// it; the next start removes it, and nothing else beside the users file.
TEST(UsersStart, RemovesTheTemporaryCopiesThatAKilledChangeLeft) {
  const DaemonDir dir;
  dir.write("users.json", users_file());
  // A name of the form the start-up cleans away: a dot, the users file's name, another dot and
  // twelve lower-case hex digits.
  const auto leftover = dir.write(".users.json.0a1b2c3d4e5f", users_file());
  // Near misses that must stay: six digits in place of twelve, upper-case digits, and no leading
  // dot. A looser pattern would delete files that are not the daemon's.
  const std::vector<std::filesystem::path> kept{dir.write(".users.json.0a1b2c", "short"),
                                                dir.write(".users.json.0A1B2C3D4E5F", "not ours"),
                                                dir.write("users.json.0a1b2c3d4e5f", "no dot")};
  const auto daemon = RunningDaemon::start(dir, {.env = {{"QUARSHELD", std::string(kKey)}}});
  ASSERT_NE(daemon, nullptr);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(read_file(dir.root() / "users.json"), users_file());
}

TEST(UsersKeyFile, WithoutQuarsheldTheKeyFileIsMadeOnceAndSigns) {
  const DaemonDir dir;
  dir.write("users.json", users_file());
  std::string token;
  // The first round begins without a key file and makes one; the second must use that same file,
  // or the token of the first round would be refused.
  for (int start = 0; start < 2; ++start) {
    const auto daemon = RunningDaemon::start(dir, {.env = {{"QUARSHELD", std::nullopt}}});
    ASSERT_NE(daemon, nullptr);
    if (start == 0) token = login(*daemon, "admin", "U*U");
    // A token survives a restart: the key file is kept.
    EXPECT_EQ(call(*daemon, {.path = "/users", .token = token}).status, 200u);
  }
  struct stat info {};
  ASSERT_EQ(::stat((dir.root() / "token.key").c_str(), &info), 0);
  // Readable and writable for the owner alone, because whoever reads the key can sign tokens.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string key = read_file(dir.root() / "token.key");
  ASSERT_EQ(key.size(), 32u);
  std::string hex;
  // The key is raw bytes and may hold zeros or line breaks, which an argument or a text key cannot
  // carry reliably. Two digits per byte keep the leading zero: byte 10 becomes "0a". The cast
  // avoids negative values for bytes from 0x80 up.
  for (const char c : key) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  const auto last_dot = token.rfind('.');
  EXPECT_EQ(openssl_signature(dir.scratch(), token.substr(0, last_dot), "hexkey:" + hex), token.substr(last_dot + 1));
}

struct KeyFileCase {
  std::string name;
  std::string content;
  // The text expected after "token.key: " at the very end of the error output.
  std::string cause;
};
void PrintTo(const KeyFileCase& c, std::ostream* out) { *out << c.name; }

// Starts the daemon without QUARSHELD on what is at its token.key: start-up fails for `cause`.
void expect_key_refused_at_start(const DaemonDir& dir, const std::string& cause) {
  // Started directly and not through RunningDaemon, because here the process is meant to end by
  // itself. The limit of 30 seconds bounds a start-up that hangs instead.
  const RunResult result = run(dir.binary().string(),
                               {.args = {"--ip", "127.0.0.1", "--port", std::to_string(free_port())},
                                .env = {{"QUARSHELD", std::nullopt}},
                                .cwd = dir.root().string()},
                               30s);
  EXPECT_EQ(result.status, 1);
  // Checked from both ends, since the key's path between them depends on the scratch directory of
  // the run.
  EXPECT_THAT(result.err, ::testing::StartsWith("Error: failed to create token key\n\nCaused by:\n    "));
  EXPECT_THAT(result.err, ::testing::EndsWith("token.key: " + cause + "\n"));
}

class UnusableKeyFile : public ::testing::TestWithParam<KeyFileCase> {};

TEST_P(UnusableKeyFile, FailsStartUpAndIsLeftAsItIs) {
  const DaemonDir dir;
  dir.write("users.json", users_file());
  dir.write("token.key", GetParam().content);
  expect_key_refused_at_start(dir, GetParam().cause);
  // A key file that is refused must not be replaced by a fresh key either: the content stays for
  // the administrator to look at.
  EXPECT_EQ(read_file(dir.root() / "token.key"), GetParam().content);
}

// 31 bytes is one below the minimum and so tests the limit itself. The empty file has a message of
// its own instead of the one with the byte count.
INSTANTIATE_TEST_SUITE_P(Users, UnusableKeyFile,
                         ::testing::Values(KeyFileCase{"Empty", "", "token key file is empty"},
                                           KeyFileCase{"Short", std::string(31, 'k'),
                                                       "token key file holds 31 bytes, fewer than 32"}),
                         [](const auto& info) { return info.param.name; });

// Something else than a small regular file at the key's place is refused at once: a FIFO held the
// start-up in open() for a writer, and a file of 64 MiB was taken whole as the key.
struct KeyFileKind {
  std::string name;
  std::function<void(const std::filesystem::path&)> make;
  std::string cause;
};

void PrintTo(const KeyFileKind& kind, std::ostream* out) { *out << kind.name; }

class UnreadableKeyFile : public ::testing::TestWithParam<KeyFileKind> {};

TEST_P(UnreadableKeyFile, FailsStartUpPromptly) {
  const DaemonDir dir;
  dir.write("users.json", users_file());
  // The object is put in place before the daemon starts, since the key is read during start-up.
  GetParam().make(dir.root() / "token.key");
  expect_key_refused_at_start(dir, "token key file unreadable: " + GetParam().cause);
}

// The lambdas return nothing, as ASSERT_EQ requires; a failed mkfifo ends the lambda, not the
// test, and the checks on the start-up then run anyway.
INSTANTIATE_TEST_SUITE_P(
    Users, UnreadableKeyFile,
    ::testing::Values(KeyFileKind{"Fifo", [](const auto& key) { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); },
                                  "not a regular file"},
                      KeyFileKind{"Directory", [](const auto& key) { std::filesystem::create_directory(key); },
                                  "Is a directory (os error 21)"},
                      KeyFileKind{"Of64MiB",
                                  [](const auto& key) {
                                    // The file begins with 32 good bytes, so reading just its
                                    // start would find a usable key; its size must be what refuses
                                    // it. The temporary stream is closed at the end of this
                                    // statement, before the file is resized.
                                    std::ofstream(key) << std::string(32, 'k');
                                    // 64 << 20 is 67,108,864 bytes. Extending a file this way
                                    // fills it with zeros without writing them one by one.
                                    std::filesystem::resize_file(key, 64 << 20);
                                  },
                                  "larger than 4096 bytes"}),
    [](const auto& info) { return info.param.name; });

// A users file near the size bound, written compact by another program: the daemon writes it indented,
// and a change whose written form would pass the bound is refused before anything is written (the
// daemon refused its own file afterwards, the administrator locked out).
TEST(UsersNearTheBound, AChangeWhoseWrittenFileWouldBeTooLargeIsRefusedAndNothingWritten) {
  // Must equal the daemon's own limit, whose figure the expected answer below repeats as 1048576
  // bytes.
  constexpr std::size_t kBound = 1'048'576;
  const DaemonDir dir;
  std::string text = users_file();
  text.pop_back();
  // A filler record takes 105 bytes, so the loop ends at most 104 bytes past kBound - 200, and the
  // closing bracket still fits under the bound. That makes a little under 10,000 users, which five
  // digits number without a change in length.
  for (int i = 0; text.size() < kBound - 200; ++i) {
    text += fmt::format(R"(,{{"id":"u{:05}","name":"user{:05}","hash":"{}"}})", i, i, kUserHash);
  }
  text += "]";
  ASSERT_LE(text.size(), kBound);
  dir.write("users.json", text);
  const auto daemon = RunningDaemon::start(dir, {.env = {{"QUARSHELD", std::string(kKey)}, {"NO_COLOR", "1"}}});
  ASSERT_NE(daemon, nullptr);
  const std::string admin = login(*daemon, "admin", "U*U");
  // Removing a user makes the list shorter, but the line breaks and indentation added to the
  // thousands that remain outweigh its 105 bytes by far. So even a removal passes the bound.
  const Answer answer = call(*daemon, {.method = "DELETE", .path = "/users", .token = admin, .body = R"(["u00000"])"});
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body,
            "error while reading user permissions: error while write updated user info: larger than 1048576 bytes");
  // A comparison inside EXPECT_TRUE, because EXPECT_EQ would print both texts of about a megabyte
  // on failure.
  EXPECT_TRUE(read_file(dir.root() / "users.json") == text) << "the users file was written";
  EXPECT_EQ(call(*daemon, {.path = "/permissions/users", .token = admin}).status, 200u);
}

// The lists of a users file near the size bound, some hundred times what an io thread writes, are
// answered whole on both protocols: every user once, the last one last.
TEST(UsersNearTheBound, ListsAreAnsweredWhole) {
  constexpr std::size_t kBound = 1'048'576;
  const DaemonDir dir;
  std::string text = users_file();
  text.pop_back();
  // Declared outside the loop because it is needed afterwards: as the number of users expected
  // and, less one, as the number of the last.
  int count = 0;
  for (; text.size() < kBound - 200; ++count) {
    text += fmt::format(R"(,{{"id":"u{:05}","name":"user{:05}","hash":"{}"}})", count, count, kUserHash);
  }
  text += "]";
  dir.write("users.json", text);
  const auto daemon = RunningDaemon::start(dir, {.env = {{"QUARSHELD", std::string(kKey)}, {"NO_COLOR", "1"}}});
  ASSERT_NE(daemon, nullptr);
  const std::string admin = login(*daemon, "admin", "U*U");
  // Ends after the name, because the two routes go on differently from there, one with the hash
  // and the other with the rights.
  const std::string last = fmt::format(R"({{"id":"u{:05}","name":"user{:05}",)", count - 1, count - 1);
  for (const bool http2 : {false, true}) {
    for (const std::string path : {"/users", "/permissions/users"}) {
      SCOPED_TRACE(fmt::format("{} http2={}", path, http2));
      const Answer answer = call(*daemon, {.path = path, .token = admin, .http2 = http2});
      ASSERT_EQ(answer.status, 200u);
      std::size_t listed = 0;
      // Matches the fillers "user00000" and up, but neither "admin" nor "viewer", so the number
      // found must equal count exactly.
      for (auto at = answer.body.find(R"("name":"user)"); at != std::string::npos;
           at = answer.body.find(R"("name":"user)", at + 1)) {
        ++listed;
      }
      EXPECT_EQ(listed, static_cast<std::size_t>(count));
      EXPECT_NE(answer.body.rfind(last), std::string::npos);
      // A record's closing brace followed by the list's bracket shows that the answer was not cut
      // off at the end.
      EXPECT_EQ(answer.body.substr(answer.body.size() - 2, 1), "}");
      EXPECT_EQ(answer.body.back(), ']');
    }
  }
}

// The users file on a small file system of its own, in a mount namespace: read-only, or full.
class FailingWrite : public ::testing::TestWithParam<std::string> {};

TEST_P(FailingWrite, AnswersWriteFailedAndLeavesTheFileIntact) {
  const DaemonDir dir;
  // Written outside the small file system and copied into it by the script, since the mount hides
  // whatever the data directory held before.
  const auto source = dir.write("provisioned.json", users_file());
  std::filesystem::create_directory(dir.root() / "data");
  const std::string data = (dir.root() / "data").string();
  // $1 is the mount point and $2 the provisioned file; after shift 2 the remaining arguments are
  // the daemon's command line. The copy must come before the read-only remount and before the
  // filler. head runs out of space by design, so "|| true" keeps the chain going. exec puts the
  // daemon in the shell's place.
  const std::string script = GetParam() == "ReadOnly"
                                 ? R"(mount -t tmpfs -o size=64k tmpfs "$1" && cp "$2" "$1/users.json" && chmod 640 "$1/users.json" && mount -o remount,ro "$1" && shift 2 && exec "$@")"
                                 : R"(mount -t tmpfs -o size=8k tmpfs "$1" && cp "$2" "$1/users.json" && chmod 640 "$1/users.json" && (head -c 8192 /dev/zero >"$1/filler" || true) && shift 2 && exec "$@")";
  // Some systems and containers do not let an ordinary user create these namespaces. A harmless
  // command tries it first, so that the test is skipped there and does not fail.
  const RunResult probe = run("/usr/bin/unshare", {.args = {"-rm", "true"}});
  if (probe.status != 0) GTEST_SKIP() << "no mount namespace here: " << probe.err;

  const std::uint16_t port = free_port();
  // unshare without a fork and the script's exec both replace the running program, so the process
  // id stays the same throughout. The /proc path below relies on process.pid() being the daemon's.
  Process process = Process::start(
      "/usr/bin/unshare",
      {.args = {"-rm", "/bin/sh", "-c", script, "sh", data, source.string(), dir.binary().string(), "--ip", "127.0.0.1",
                "--port", std::to_string(port)},
       .env = {{"QUARSHELD", std::string(kKey)}, {"USERS", data + "/users.json"},
               {"SYSREPO_REPOSITORY_PATH", dir.datastore().string()}},
       .cwd = dir.root().string()});
  ASSERT_TRUE(process.wait_for_stdout("listening on", 30s)) << process.stderr_text();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!port_accepts(port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // The daemon's own view of the file system, where the small one is mounted.
  const auto users_path = std::filesystem::path(fmt::format("/proc/{}/root", process.pid())) / data.substr(1) / "users.json";
  // The mount exists only in the daemon's namespace; the plain path would show an empty directory
  // here. The leading slash of data is cut off above because joining an absolute path would
  // discard the /proc prefix. This text, read before the changes, is what must still be there
  // afterwards.
  const std::string provisioned = read_file(users_path);

  const Listener daemon{port};
  const std::string admin = login(daemon, "admin", "U*U");
  const std::string cause = GetParam() == "ReadOnly" ? "Read-only file system (os error 30)" : "No space left on device (os error 28)";
  // A change of rights, a new user, a new password and a removal: each has to report the failed
  // write, not claim success.
  const std::vector<Call> changes{
      {.method = "POST", .path = "/permissions/users", .token = admin, .body = R"([{"id":"user-id","name":"v","view":["ACL"]}])"},
      {.method = "POST", .path = "/users", .token = admin, .body = R"([{"id":"","name":"operator","hash":"kx7Pw"}])"},
      {.method = "POST", .path = "/users", .token = admin, .body = R"([{"id":"user-id","name":"viewer","hash":"new1"}])"},
      {.method = "DELETE", .path = "/users", .token = admin, .body = R"(["user-id"])"},
  };
  for (const Call& change : changes) {
    const Answer answer = call(daemon, change);
    EXPECT_EQ(answer.status, 400u) << change.method << " " << change.path;
    EXPECT_EQ(answer.body, "error while reading user permissions: error while write updated user info: " + cause)
        << change.method << " " << change.path;
  }
  // Still the provisioned users, with the file's mode, and the administrator still gets in.
  EXPECT_EQ(read_file(users_path), provisioned);
  struct stat info {};
  ASSERT_EQ(::stat(users_path.c_str(), &info), 0);
  // The mask includes the set-id and sticky bits. The script gave the file 0640, so a replacement
  // file with a default mode would be noticed.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The full list shows that the failed changes did not remain in the daemon's answers either: the
  // viewer still exists and still has STP, not ACL.
  EXPECT_EQ(call(daemon, {.path = "/permissions/users", .token = admin}).body,
            R"([{"id":"admin-id","name":"admin","admin":true,"view":["Ports"],"configure":[]},)"
            R"({"id":"user-id","name":"viewer","admin":false,"view":["STP"],"configure":[]}])");
}

// The value serves both as the test's name and as the choice of script and expected error:
// "ReadOnly" is compared for, and another value takes the branch of the full file system.
INSTANTIATE_TEST_SUITE_P(Users, FailingWrite, ::testing::Values("ReadOnly", "Full"),
                         [](const auto& info) { return info.param; });

// Fields of a chunked body's trailer section are dropped (RFC 9110 6.5.1): an authorization sent there,
// past a proxy that checks or strips the head's, authorizes nothing.
TEST_F(Users, AnAuthorizationInATrailerAuthorizesNothing) {
  // A good administrator token, so the refusal below can come only from the place where it is
  // sent.
  const std::string admin = login(*daemon_, "admin", "U*U");
  const std::string body = R"([{"id":"","name":"operator","hash":"kx7Pw"}])";
  // The GET has no data chunk, the POST has one. Its size is written in hex as chunked coding
  // demands: the body's 44 bytes give "2c", then the data and a line break.
  const std::pair<std::string_view, std::string> requests[] = {
      {"GET", ""}, {"POST", fmt::format("{:x}\r\n{}\r\n", body.size(), body)}};
  for (const auto& [method, chunks] : requests) {
    HeldTlsConnection connection(daemon_->port(), HeldProtocol::Http1);
    ASSERT_TRUE(connection.opened());
    // Written by hand to place the field exactly: the chunk of size 0 ends the data, the
    // authorization line after it belongs to the trailer section, and the empty line ends the
    // request.
    ASSERT_TRUE(connection.send(fmt::format("{} /api/v1/users HTTP/1.1\r\nhost: localhost\r\ncontent-type: "
                                            "application/json\r\ntransfer-encoding: chunked\r\n\r\n{}0\r\n"
                                            "authorization: {}\r\n\r\n",
                                            method, chunks, admin)));
    EXPECT_EQ(connection.answer(), 401U) << method;
  }
}

}  // namespace
}  // namespace ostrel::test
