// The middleware's error: the wrapped error's status and line first, then its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/user/authorization_error.hpp"
#include "unit/log_capture.hpp"

namespace ostrel::models::user {
namespace {

// Each case pairs a wrapped error with the status and the two log lines its answer must produce.
// The test walks the table, builds the response and compares status, body and captured log. A
// token or user failure answers 401, a permission failure 403. The lines are in order: the wrapped
// error's own line first, the outer one last, and the expected body is cut from that last line.
struct Case {
  AuthorizationError error;
  unsigned status;
  std::vector<std::string> lines;
};

TEST(AuthorizationError, AnswersWithTheWrappedStatusAfterTwoErrorLines) {
  using jwt::JWTError;
  using user_credentials::UserError;
  using user_permission::PermissionsError;
  const std::vector<Case> cases{
      {AuthorizationError::TokenFailed{JWTError(JWTError::Kind::HeaderRejected, "Please add the authorization data")},
       401,
       {"ERROR ostrel::models::user::jwt: error while authorize request: Please add the authorization data",
        "ERROR ostrel::models::user: token error while authorize request: error while authorize request: Please add "
        "the authorization data"}},
      {AuthorizationError::UserFailed{UserError::TokenExpired{}},
       401,
       {"ERROR ostrel::models::user::user_credentials: token is expired",
        "ERROR ostrel::models::user: user common error while authorize request: token is expired"}},
      {AuthorizationError::PermissionsFailed{PermissionsError::NonExistantUser{}},
       403,
       {"ERROR ostrel::models::user::user_permission: non-existant user",
        "ERROR ostrel::models::user: permission error while authorize request: non-existant user"}},
  };
  for (const auto& [error, status, lines] : cases) {
    // Made anew for each case and before response(), because the lines are written during that
    // call.
    const logging::test::LogCapture log("trace");
    const auto response = error.response();
    EXPECT_EQ(response.status, status);
    // The search stops at the first ": ", which ends the level and target, since the "::" in the
    // target has no space after it. The third case leaves "permission error while authorize
    // request: non-existant user".
    EXPECT_EQ(response.body, lines.back().substr(lines.back().find(": ") + 2));
    EXPECT_EQ(log.lines(), lines);
  }
}

}  // namespace
}  // namespace ostrel::models::user
