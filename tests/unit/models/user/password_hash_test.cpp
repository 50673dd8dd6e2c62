// bcrypt: known vectors, the tags and costs that verify, the hashes written, and NUL bytes.
#include <gtest/gtest.h>

#include <string>

#include "models/user/password_hash.hpp"

namespace ostrel::models::user::password_hash {
namespace {

// Tests hash_password and verify_password on fixed hashes and on freshly written ones. Known pairs
// must verify under four tags, malformed strings must give false, and written hashes must verify
// again, so both functions have to agree on the 72-byte limit. Salts are random, so a written hash
// is checked by its shape and by verifying it, not by its value. The fixed vectors have cost 5;
// each further step doubles the work, so cost 10 takes 32 times as long.
struct Vector {
  std::string password;
  std::string hash;
};
void PrintTo(const Vector& c, std::ostream* out) { *out << ::testing::PrintToString(c.password); }

class KnownVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(KnownVectors, VerifyUnderEveryTag) {
  const auto& [password, hash] = GetParam();
  for (const std::string tag : {"2a", "2b", "2x", "2y"}) {
    // Drops the three characters "$2a" and keeps the rest from "$05$" on. The passwords are all
    // ASCII, for which the four tags stand for the same computation.
    const std::string tagged = "$" + tag + hash.substr(3);
    EXPECT_TRUE(verify_password(password, tagged)) << tagged;
    // The extra letter goes in front because the last vector is already longer than 72 bytes, and
    // a letter added at its end would be ignored.
    EXPECT_FALSE(verify_password("x" + password, tagged)) << tagged;
  }
}

// The published vectors of crypt_blowfish (cost 5).
INSTANTIATE_TEST_SUITE_P(
    PasswordHash, KnownVectors,
    ::testing::Values(Vector{"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
                      Vector{"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
                      Vector{"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
                      Vector{"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
                      Vector{"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are "
                             "ignored",
                             "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"}));

TEST(PasswordHash, LongPasswordsCountByTheirFirst72Bytes) {
  const std::string hash = "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui";
  // Exactly 72 characters, the last vector without its tail; the next line drops one more and must
  // fail.
  EXPECT_TRUE(verify_password("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", hash));
  EXPECT_FALSE(verify_password("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", hash));
}

TEST(PasswordHash, APasswordBeyondWhatCryptTakesIsHashedAndVerifiedByItsFirst72Bytes) {
  // 604 bytes, with the differing tail far behind the 72 that count.
  const std::string password = std::string(600, 'p') + "tail";
  const auto hashed = hash_password(password);
  ASSERT_TRUE(hashed) << hashed.error().text;
  EXPECT_TRUE(verify_password(password, *hashed));
  EXPECT_TRUE(verify_password(password.substr(0, 72), *hashed));
  // All the letters are equal, but bcrypt ends a shorter key with a zero byte, so 71 of them make
  // a different key than 72.
  EXPECT_FALSE(verify_password(password.substr(0, 71), *hashed));
}

TEST(PasswordHash, OneDigitCostAndEmptyPiecesAreAccepted) {
  // The cost is read as a number, so "5" gives the same hash as "05".
  EXPECT_TRUE(verify_password("U*U", "$2a$5$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
  // Doubled dollar signs only add empty pieces, which are skipped.
  EXPECT_TRUE(verify_password("U*U", "$$2a$$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
}

class MalformedHash : public ::testing::TestWithParam<std::string> {};

// The password is the right one for the hash that the damaged rows were made from, so only their
// form can cause the refusal.
TEST_P(MalformedHash, NeverVerifies) { EXPECT_FALSE(verify_password("U*U", GetParam())); }

// bcrypt costs run from 4 to 31, so 03 and 32 lie just outside. The other rows break the tag, the
// cost's digits, the length by one either way, or the alphabet, and one has a dollar sign within
// the salt.
INSTANTIATE_TEST_SUITE_P(PasswordHash, MalformedHash,
                         ::testing::Values("", "U*U", "$2z$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
                                           "$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
                                           "$2a$32$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
                                           "$2a$x5$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe",
                                           "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe",
                                           "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeWW",
                                           "$2a$05$CCCCCCCCCCCCCCCCCCCCC!E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
                                           "$2a$05$CC$CCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));

TEST(PasswordHash, WritesTag2yCost10WithARandomSalt) {
  const auto first = hash_password("pass1");
  const auto second = hash_password("pass1");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->starts_with("$2y$10$")) << *first;
  EXPECT_EQ(first->size(), 60u);
  // "$2y$10$" takes 7 characters and the salt the next 22; the remaining 31 hold the digest, 60 in
  // all.
  EXPECT_NE(first->substr(7, 22), second->substr(7, 22));
  EXPECT_TRUE(verify_password("pass1", *first));
  EXPECT_FALSE(verify_password("pass2", *first));
}

// A whole bcrypt at the cost of the daemon's own hashes: one that did not parse would cost nothing.
TEST(PasswordHash, TheStandInHashIsAWellFormedHashAtTheWrittenCost) {
  EXPECT_TRUE(stand_in_hash.starts_with("$2y$10$"));
  EXPECT_EQ(stand_in_hash.size(), 60u);
  // Verifying with the matching password proves that the hash parses, since false would look the
  // same for a malformed hash and a wrong password.
  EXPECT_TRUE(verify_password("no user has this name", stand_in_hash));
}

TEST(PasswordHash, APasswordWithNulIsRefusedAndNeverVerifies) {
  // The explicit length keeps the NUL and the "x" after it; without it the string would be just
  // "U*U".
  const std::string with_nul("U*U\0x", 5);
  EXPECT_EQ(hash_password(with_nul).error().text, "password contains a NUL byte");
  // bcrypt alone would stop at the NUL and accept this.
  EXPECT_FALSE(verify_password(with_nul, "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
}

}  // namespace
}  // namespace ostrel::models::user::password_hash
