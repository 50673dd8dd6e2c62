// The user operations on a users file of the test's own: lookup at login, the token's user check,
// listing, removal and configuration with the creation rules, and the user error's answers.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "models/user/full_info_user.hpp"
#include "models/user/password_hash.hpp"
#include "models/user/user_credentials.hpp"
#include "unit/log_capture.hpp"
#include "users_file_fixture.hpp"

namespace ostrel::models::user::test {
namespace {

using namespace user_credentials;
using Kind = FullUserInfoError::Kind;

// Keeps order and duplicates, so one comparison checks both who is listed and in which order. An
// empty name stays an entry of its own.
std::vector<std::string> names(const std::vector<User>& users) {
  std::vector<std::string> result;
  for (const auto& user : users) result.push_back(user.name);
  return result;
}

// Copies the list out of the answer, so that a test can index it freely. Unlike the lists the user
// operations answer with, it carries the real hashes.
std::vector<UserFull> read_back() { return *full_info_user::users_full_info().value(); }

TEST(FindByAuth, TakesTheFirstUserWithTheNameWhosePasswordVerifies) {
  const UsersFile file;
  // Record 1 has the right password under another name, 3 has only the name, and 2 and 4 have
  // both. Neither field alone decides, and of two full matches the earlier one wins.
  file.store({stored("1", "other", kHashOfUU), stored("2", "admin", kHashOfUU), stored("3", "admin", kHashOfUUU),
              stored("4", "admin", kHashOfUU)});
  EXPECT_EQ(find_by_auth({"admin", "U*U"})->id, "2");
  // This password fails against record 2 and verifies against record 3: a mismatch on the first
  // record with the name does not end the search.
  EXPECT_EQ(find_by_auth({"admin", "U*U*"})->id, "3");
  EXPECT_EQ(find_by_auth({"admin", "U*U"})->hash, "********");
  EXPECT_EQ(find_by_auth({"admin", "wrong"}).error(), UserError(UserError::UserNotFound{}));
  EXPECT_EQ(find_by_auth({"nobody", "U*U"}).error(), UserError(UserError::UserNotFound{}));
  // The explicit length of 4 keeps the NUL in the password. Cut at the NUL it would be "U*U" and
  // match record 2, so the refusal shows that all four bytes count.
  EXPECT_EQ(find_by_auth({"admin", std::string("U*U\0", 4)}).error(), UserError(UserError::UserNotFound{}));
}

// The hashes a refused login verifies against: those of the users with its name, or the stand-in
// when no user has it, so that the refusal takes as long either way.
TEST(FindByAuth, ARefusalVerifiesOnceForEachUserWithTheNameAndOnceForAnUnknownName) {
  const UsersFile file;
  // "twice" has two records with different hashes, so the recorded list shows order as well as
  // number. The hash of "other" is the same as the second one of "twice" but must not turn up for
  // "admin".
  file.store({stored("1", "admin", kHashOfUU), stored("2", "other", kHashOfUUU), stored("3", "twice", kHashOfUU),
              stored("4", "twice", kHashOfUUU)});
  const std::string uu(kHashOfUU);
  const std::string uuu(kHashOfUUU);
  const std::string stand_in(password_hash::stand_in_hash);
  // The fourth login uses a password that is right for "admin" under a name no record has, and the
  // last one has an empty name. Both still cost exactly one verification and are refused.
  const std::vector<std::pair<Auth, std::vector<std::string>>> logins{
      {{"admin", "wrong"}, {uu}},
      {{"twice", "wrong"}, {uu, uuu}},
      {{"nobody", "wrong"}, {stand_in}},
      {{"nobody", "U*U"}, {stand_in}},
      {{"", ""}, {stand_in}},
  };
  for (const auto& [auth, expected] : logins) {
    SCOPED_TRACE(auth.name);
    std::vector<std::string> verified_against;
    // The second argument takes the place of the password check. It notes each hash and then
    // verifies for real, so the search goes on as it would in a login.
    const auto found = find_by_auth(auth, [&verified_against](std::string_view password, std::string_view hash) {
      verified_against.emplace_back(hash);
      return password_hash::verify_password(password, hash);
    });
    EXPECT_EQ(found.error(), UserError(UserError::UserNotFound{}));
    EXPECT_EQ(verified_against, expected);
  }
}

TEST(FindByAuth, AnUnreadableFileIsAUserInfoError) {
  // The fixture only names a file and nothing is stored here, so the read fails. The text then
  // nests three parts: the user error's prefix, the read error's prefix and the system's message.
  const UsersFile file;
  EXPECT_EQ(find_by_auth({"admin", "U*U"}).error().text(),
            "error while reading user permissions: failed to read user info; io error: No such file or directory (os error 2)");
}

TEST(ExistByClaims, AcceptsFromIssueUpToTheSecondBeforeExpiry) {
  const UsersFile file;
  file.store({stored("1", "alice")});
  // The window is 7200 seconds long, with the issue time inside and the expiry outside: 1000 and
  // 8199 pass, 8200 and 999 do not. A time before issue gets the same answer as one after expiry.
  // The time is an argument, so no clock is involved.
  const JWTClaims claims{.id = "1", .name = "alice", .iat = 1000, .exp = 8200};
  EXPECT_TRUE(exist_by_claims_at(claims, 1000));
  EXPECT_TRUE(exist_by_claims_at(claims, 8199));
  EXPECT_EQ(exist_by_claims_at(claims, 8200).error(), UserError(UserError::TokenExpired{}));
  EXPECT_EQ(exist_by_claims_at(claims, 999).error(), UserError(UserError::TokenExpired{}));
}

TEST(ExistByClaims, TestsTheWindowBeforeReadingTheFile) {
  const UsersFile file;
  // No users file exists, so an attempt to read it would show as a read error. At 9000 the answer
  // is the expiry instead; at 2000 the window passes and the read error comes through.
  const JWTClaims claims{.id = "1", .name = "alice", .iat = 1000, .exp = 8200};
  EXPECT_EQ(exist_by_claims_at(claims, 9000).error(), UserError(UserError::TokenExpired{}));
  // The prefix is 38 characters long, with its final blank. Only that much is compared, as the
  // cause behind it does not matter here.
  EXPECT_EQ(exist_by_claims_at(claims, 2000).error().text().substr(0, 38), "error while reading user permissions: ");
}

TEST(ExistByClaims, NeedsAUserWithBothIdAndName) {
  const UsersFile file;
  // Id "1" stands in two records, and "bob" exists under id "2". The pair "1" and "bob" must
  // therefore fail although each half is in the file: both have to match in one record.
  file.store({stored("1", "alice"), stored("2", "bob"), stored("1", "carol")});
  // The time 5 lies between issue at 0 and expiry at 10, so only the user check can decide.
  const auto check = [](std::string id, std::string name) {
    return exist_by_claims_at({.id = std::move(id), .name = std::move(name), .iat = 0, .exp = 10}, 5);
  };
  EXPECT_TRUE(check("1", "alice"));
  EXPECT_TRUE(check("1", "carol"));
  EXPECT_EQ(check("1", "bob").error().text(), "error while authorize request: You are not an authorized user");
  EXPECT_EQ(check("3", "alice").error(), UserError(UserError::Unauthorized{}));
}

TEST(Users, ListsInFileOrderWithHiddenHashes) {
  const UsersFile file;
  // The ids and names are both out of alphabetical order, so a sorted answer would differ from the
  // file's order. The second hash need not be a valid one, because listing does not verify it.
  file.store({stored("b", "second"), stored("a", "first", "$2y$10$whatever", true)});
  const auto all = users();
  ASSERT_TRUE(all);
  EXPECT_EQ(names(*all), (std::vector<std::string>{"second", "first"}));
  for (const auto& user : *all) EXPECT_EQ(user.hash, "********");
}

TEST(Remove, DropsTheNamedIdsAndRewritesTheFile) {
  const UsersFile file;
  file.store({stored("1", "a", kHashOfUU, true), stored("2", "b"), stored("3", "c")});
  // Id "9" is in no record and is passed over without an error. Being an admin does not keep
  // record 1 from removal.
  EXPECT_EQ(names(remove({"1", "3", "9"}).value()), std::vector<std::string>{"b"});
  // The answer alone would not show that the removal reached the file, so the file is read again.
  EXPECT_EQ(read_back().size(), 1u);
}

TEST(Remove, WithNothingMatchingRewritesTheSameContent) {
  const UsersFile file;
  file.store({stored("1", "a", kHashOfUU, true, {Permission::STP}), stored("2", "b")});
  // The whole text is compared, so a hidden hash written back in place of the real one, or a lost
  // right, would show.
  const auto before = file.text();
  EXPECT_EQ(remove({}).value().size(), 2u);
  EXPECT_EQ(remove({"x"}).value().size(), 2u);
  EXPECT_EQ(file.text(), before);
}

TEST(Configure, UpdatesAKnownIdWithoutRulesAndKeepsItsRights) {
  const UsersFile file;
  file.store({stored("1", "admin", kHashOfUU, true, {Permission::ACL}, {Permission::NTP}), stored("2", "b")});
  // The empty name and password would not do for a new user. They are taken here because the id is
  // known, and the creation rules are not applied to known ids.
  const auto answer = configure({User{"1", "", ""}});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(names(*answer), (std::vector<std::string>{"", "b"}));
  const auto stored_users = read_back();
  // A request entry holds only id, name and password, so the admin flag and both sets have to be
  // carried over from the stored record.
  EXPECT_TRUE(stored_users[0].admin);
  EXPECT_EQ(stored_users[0].view, std::set<Permission>{Permission::ACL});
  // The stored hash began with "$2a$05$", so the other prefix shows that the hash was replaced.
  EXPECT_TRUE(stored_users[0].hash.starts_with("$2y$10$"));
  EXPECT_TRUE(password_hash::verify_password("", stored_users[0].hash));
}

TEST(Configure, CreatesValidNewUsersAtTheEndAndSkipsTheOthers) {
  const UsersFile file;
  file.store({stored("1", "admin")});
  // The first entry, with a name of three characters and a password of four, is skipped, yet the
  // request succeeds. Five characters for each are enough in the next test.
  const auto answer = configure({User{"ignored", "bob", "pass"}, User{"x", "newuser", "secret99"}});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(names(*answer), (std::vector<std::string>{"admin", "newuser"}));
  const auto created = read_back()[1];
  // The id sent with a new user, here "x", is not kept. A new one of 21 characters is made from
  // letters, digits, "_" and "-".
  EXPECT_EQ(created.id.size(), 21u);
  EXPECT_EQ(created.id.find_first_not_of("_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            std::string::npos);
  EXPECT_FALSE(created.admin);
  EXPECT_TRUE(created.view.empty() && created.configure.empty());
}

TEST(Configure, CreatesNoMoreThanSixteenUsers) {
  const UsersFile file;
  std::vector<UserFull> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back(stored(std::to_string(i), "user"));
  file.store(fifteen);
  // Fifteen stored users leave one place below the limit of sixteen. The first valid entry takes
  // it, and the second is dropped without an error.
  const auto answer = configure({User{"", "first", "pass1"}, User{"", "second", "pass2"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 16u);
  EXPECT_EQ(answer->back().name, "first");
}

// Whether no one holds the users-file lock, asked from another thread.
bool users_file_lock_is_free() {
  // The launch policy forces a real second thread; without it the call could run in this one at
  // get(). A thread that already holds a standard mutex may not try to lock it again.
  return std::async(std::launch::async, [] {
           if (!full_info_user::USERS_FILE_LOCK.try_lock()) return false;
           // A lock that was obtained is given back by the same thread at once, so the question
           // leaves the lock as it was.
           full_info_user::USERS_FILE_LOCK.unlock();
           return true;
         }).get();
}

// Hashing is slow on purpose: it runs before the users-file lock is taken, so that no other request
// waits for it, and once for each entry that counts: the last entry of a known id, new users up to the
// limit, none for entries that are skipped.
TEST(Configure, HashesEachEntryThatCountsOnceAndWithoutTheLock) {
  const UsersFile file;
  std::vector<UserFull> fourteen;
  for (int i = 0; i < 14; ++i) fourteen.push_back(stored(std::to_string(i), "user"));
  file.store(fourteen);
  std::vector<std::string> hashed;
  bool lock_free_while_hashing = true;
  // Of these seven entries three are hashed. "1" comes three times and only "third" counts, "x"
  // fails the creation rules, "newuser" and "newuserb" fill places 15 and 16, and "newuserc" finds
  // none left.
  const auto answer = configure(
      {User{"1", "first", "pass1"}, User{"", "x", "pw"}, User{"", "newuser", "secret99"}, User{"1", "second", "pass2"},
       User{"", "newuserb", "secret88"}, User{"", "newuserc", "secret77"}, User{"1", "third", "pass3"}},
      [&](std::string_view password) {
        hashed.emplace_back(password);
        // Once the lock was found taken the flag stays false, whatever later calls would find.
        lock_free_while_hashing = lock_free_while_hashing && users_file_lock_is_free();
        return password_hash::hash_password(password);
      });
  ASSERT_TRUE(answer) << answer.error().text();
  // Hashing follows the order of the request, so the last entry for id "1" comes after both new
  // users.
  EXPECT_EQ(hashed, (std::vector<std::string>{"secret99", "secret88", "pass3"}));
  EXPECT_TRUE(lock_free_while_hashing);
  const auto stored_users = read_back();
  ASSERT_EQ(stored_users.size(), 16u);
  EXPECT_EQ(stored_users[1].name, "third");
  EXPECT_TRUE(password_hash::verify_password("pass3", stored_users[1].hash));
  EXPECT_EQ(stored_users[14].name, "newuser");
  EXPECT_EQ(stored_users[15].name, "newuserb");
}

TEST(Configure, ANulPasswordForAKnownIdIsACryptoErrorAndNothingIsWritten) {
  const UsersFile file;
  file.store({stored("1", "admin")});
  const auto before = file.text();
  // The length of 3 keeps the NUL inside the password. The valid new user comes first, so an
  // unchanged file shows that one failed entry drops the whole request, not just itself.
  const auto answer = configure({User{"", "valid", "pass9"}, User{"1", "renamed", std::string("p\0w", 3)}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "crypto error while crypting password: password contains a NUL byte");
  EXPECT_EQ(file.text(), before);
}

TEST(Configure, AnEmptyListRewritesTheSameContent) {
  const UsersFile file;
  file.store({stored("1", "admin", kHashOfUU, true, {Permission::Ports, Permission::VLANs})});
  const auto before = file.text();
  EXPECT_EQ(configure({}).value().size(), 1u);
  EXPECT_EQ(file.text(), before);
}

TEST(UserError, TextsStatusesAndTheLogLine) {
  struct Case {
    UserError error;
    unsigned status;
    std::string text;
  };
  const std::vector<Case> cases{
      {UserError::Unauthorized{}, 401, "error while authorize request: You are not an authorized user"},
      {UserError::UserNotFound{}, 401, "user not found"},
      {UserError::UserInfo{FullUserInfoError(Kind::ReadFailed, "gone")}, 400,
       "error while reading user permissions: failed to read user info; io error: gone"},
      {UserError::Crypto{password_hash::HashError{"bad"}}, 400, "crypto error while crypting password: bad"},
      {UserError::TokenExpired{}, 401, "token is expired"},
      {UserError::Access{AccessError{}}, 403, "Access error: Don't have permission"},
  };
  for (const auto& [error, status, text] : cases) {
    // The capture has to exist before response(), which writes the log line. A new one for each
    // case keeps the earlier cases' lines out of the comparison.
    const logging::test::LogCapture log("trace");
    const auto response = error.response();
    EXPECT_EQ(response.status, status) << text;
    EXPECT_EQ(response.body, text);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR ostrel::models::user::user_credentials: " + text});
  }
}

TEST(UserError, AWrappedTokenErrorGivesItsStatusAndLogsFirst) {
  const logging::test::LogCapture log("trace");
  // The status 500 comes from the wrapped error, while the body puts the outer prefix before its
  // text. Both errors write a line of their own, the inner one first.
  const UserError error = UserError::Jwt{JWTError(JWTError::Kind::EncodeFailed, "no key")};
  const auto response = error.response();
  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.body, "jwt error: error while login: no key");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR ostrel::models::user::jwt: error while login: no key",
                                                   "ERROR ostrel::models::user::user_credentials: jwt error: error "
                                                   "while login: no key"}));
}

}  // namespace
}  // namespace ostrel::models::user::test
