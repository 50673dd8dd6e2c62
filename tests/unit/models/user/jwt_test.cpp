// Tokens: the exact bytes signed, the header check, and every refusal of the check in its order.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "models/user/base64url.hpp"
#include "models/user/jwt.hpp"
#include "unit/log_capture.hpp"
#include "unit/scoped_env.hpp"

namespace ostrel::models::user::jwt {
namespace {

// Tests tokens from both ends: encoding must give one fixed byte string, decoding must read it
// back, and crafted tokens must be refused with exact texts. The helper token() signs through
// OpenSSL directly, so the module is not measured only against itself. Decoding gets its time as
// an argument, which keeps expiry independent of the clock. The fixture Tokens puts a usable key
// in QUARSHELD, while the TokenKey tests put unusable values there to reach the key file. Header
// values and error texts are tested last, without a key.
constexpr std::int64_t kIssued = 1'700'000'000;
// Header, claims and signature for kHs256 and kClaims under the key "secret", in base64url without
// padding. A changed field order or an added space in the JSON would change the signature as well.
constexpr std::string_view kGolden =
    "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9."
    "eyJpZCI6ImFiYyIsIm5hbWUiOiJhbGljZSIsImlhdCI6MTcwMDAwMDAwMCwiZXhwIjoxNzAwMDA3MjAwfQ."
    "ENPhvwkHIAAIOcHpYsZXNwf10nq03whkD44CKwCJQWQ";

// HMAC sets length to the digest's real size, 32 bytes for SHA-256 and 48 for SHA-384. Only that
// much of the buffer is encoded; the whole buffer would add zero bytes and spoil the signature.
std::string mac(const EVP_MD* digest, std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned length = 0;
  HMAC(digest, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &length);
  return base64url::encode(std::string_view(reinterpret_cast<const char*>(out.data()), length));
}

// A token of any header and payload, signed as the header's algorithm says.
std::string token(std::string_view header, std::string_view payload, std::string_view key = "secret",
                  const EVP_MD* digest = EVP_sha256()) {
  // A JWT signature covers the encoded text with its dot, not the raw JSON. The payload is not
  // checked here, so a test can sign broken claims correctly and reach the checks behind the
  // signature.
  const std::string signed_part = base64url::encode(header) + "." + base64url::encode(payload);
  return signed_part + "." + mac(digest, key, signed_part);
}

constexpr std::string_view kHs256 = R"({"typ":"JWT","alg":"HS256"})";
// The field order id, name, iat, exp is part of the expected bytes. The exp is iat plus 7200
// seconds.
constexpr std::string_view kClaims = R"({"id":"abc","name":"alice","iat":1700000000,"exp":1700007200})";

class Tokens : public ::testing::Test {
 protected:
  // A member, so the key is set before each test body runs. It equals the default key of token(),
  // which makes tokens from the helper verify.
  ostrel::test::ScopedEnv key_{ostrel::test::ScopedEnv::Changes{{"QUARSHELD", "secret"}}};
};

TEST_F(Tokens, SignsTheExactBytes) {
  // The third field of the user has no counterpart in the expected claims, so it must not reach
  // the token.
  const auto signed_token = encode_jwt_at(User{"abc", "alice", "********"},
                                          std::chrono::system_clock::time_point(std::chrono::seconds(kIssued)));
  ASSERT_TRUE(signed_token);
  EXPECT_EQ(*signed_token, kGolden);
  // Proves the helper against the same bytes; the refusal rows below depend on it signing
  // correctly.
  EXPECT_EQ(token(kHs256, kClaims), kGolden);
}

TEST_F(Tokens, DecodesWhatItSigned) {
  const auto decoded = decode_jwt_at(JWT{std::string(kGolden)}, kIssued);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->claims.id, "abc");
  EXPECT_EQ(decoded->claims.name, "alice");
  EXPECT_EQ(decoded->claims.iat, kIssued);
  EXPECT_EQ(decoded->claims.exp, kIssued + token_lifetime);
  EXPECT_EQ(decoded->header.typ, "JWT");
}

TEST_F(Tokens, TheSignatureCheckAllowsSixtySecondsPastExpiry) {
  const std::int64_t exp = kIssued + token_lifetime;
  // With exp at 1700007200, a check at 1700007260 still passes and one at 1700007261 fails, so the
  // sixtieth second is included.
  EXPECT_TRUE(decode_jwt_at(JWT{std::string(kGolden)}, exp + 60));
  const auto late = decode_jwt_at(JWT{std::string(kGolden)}, exp + 61);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "decode token error while authorize request: ExpiredSignature");
}

// The cause is only the part after the common prefix, which the test puts in front.
struct Refusal {
  std::string name;
  std::string token;
  std::string cause;
};
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

// Derives from Tokens to have the key set. Tokens is already a GoogleTest fixture, so the
// parameter comes through WithParamInterface; TestWithParam would bring in a second Test base.
class DecodeRefusal : public Tokens, public ::testing::WithParamInterface<Refusal> {};

// The rows show the order: shape, header, algorithm, signature, claims, expiry, audience.
// TamperedPayload also lacks name and exp, yet the answer is InvalidSignature, so the signature is
// judged before the claims are read. The HS384 row is signed correctly and still refused for its
// algorithm.
TEST_P(DecodeRefusal, NamesTheFirstFailedCheck) {
  const auto decoded = decode_jwt_at(JWT{GetParam().token}, kIssued);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind(), JWTError::Kind::DecodeFailed);
  EXPECT_EQ(decoded.error().text(), "decode token error while authorize request: " + GetParam().cause);
  EXPECT_EQ(decoded.error().status(), 401u);
}

// Header and claims without a signature, so it holds one dot where a token needs two.
const std::string kSignedPart = base64url::encode(kHs256) + "." + base64url::encode(kClaims);

// Numbers in the rows: byte 32 at offset 6 is the space after "Bearer", and byte 61 is "=".
// 4294967296 is one more than a u32 can hold. The expired row uses 1699999939, which is 61 seconds
// before kIssued and so one second beyond the allowance. Columns count from 1: without exp, the
// 44th character is the closing brace, where the missing field is noticed.
INSTANTIATE_TEST_SUITE_P(
    Tokens, DecodeRefusal,
    ::testing::Values(
        Refusal{"OneDot", kSignedPart, "InvalidToken"},
        Refusal{"NoDot", "abc", "InvalidToken"},
        Refusal{"SchemeWordInFront", "Bearer " + std::string(kGolden), "Base64 error: Invalid byte 32, offset 6."},
        Refusal{"HeaderNotBase64", "e=.e30.x", "Base64 error: Invalid byte 61, offset 1."},
        Refusal{"HeaderNotJson", base64url::encode("nope") + ".e30.x", "JSON error: expected ident at line 1 column 2"},
        Refusal{"UnknownAlgorithm", token(R"({"alg":"XX256"})", kClaims),
                "JSON error: unknown variant `XX256`, expected one of `HS256`, `HS384`, `HS512`, `ES256`, `ES384`, "
                "`RS256`, `RS384`, `RS512`, `PS256`, `PS384`, `PS512`, `EdDSA` at line 1 column 14"},
        Refusal{"OtherAlgorithmRightlySigned", token(R"({"typ":"JWT","alg":"HS384"})", kClaims, "secret", EVP_sha384()),
                "InvalidAlgorithm"},
        Refusal{"OtherKey", token(kHs256, kClaims, "other"), "InvalidSignature"},
        Refusal{"TamperedPayload", base64url::encode(kHs256) + "." + base64url::encode(R"({"id":"abd"})") + "." +
                                       std::string(kGolden.substr(kGolden.rfind('.') + 1)),
                "InvalidSignature"},
        Refusal{"NoExp", token(kHs256, R"({"id":"abc","name":"alice","iat":1700000000})"),
                "JSON error: missing field `exp` at line 1 column 44"},
        Refusal{"ExpBeyond32Bits", token(kHs256, R"({"id":"a","name":"b","iat":1,"exp":4294967296})"),
                "JSON error: invalid value: integer `4294967296`, expected u32 at line 1 column 45"},
        Refusal{"Expired", token(kHs256, R"({"id":"a","name":"b","iat":1,"exp":1699999939})"), "ExpiredSignature"},
        Refusal{"AudienceText", token(kHs256, R"({"id":"a","name":"b","iat":1,"exp":1700000000,"aud":"x"})"),
                "InvalidAudience"},
        Refusal{"AudienceList", token(kHs256, R"({"id":"a","name":"b","iat":1,"exp":1700000000,"aud":["x"]})"),
                "InvalidAudience"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Tokens, AnAudienceOfAnotherShapeAndUnknownClaimsAreIgnored) {
  // A number as aud is passed over, where a text would be refused. The huge nbf is not enforced
  // either, nor does its form make the claims unreadable.
  EXPECT_TRUE(decode_jwt_at(JWT{token(kHs256, R"({"id":"a","name":"b","iat":1,"exp":1700000000,"aud":5,"nbf":9e99})")},
                            kIssued));
}

TEST_F(Tokens, SignedAgainInTheSameSecondIsTheSameToken) {
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(encode_jwt_at(User{"i", "n", ""}, now), encode_jwt_at(User{"i", "n", ""}, now + std::chrono::milliseconds(0)));
}

TEST(TokenKey, AnEmptyOrNonUtf8QuarsheldFallsBackToTheKeyFile) {
  // The byte 0xff cannot occur in UTF-8, so the second value is set but unreadable as text. Both
  // values must end in the same fallback.
  for (const std::string value : {"", "\xff"}) {
    const ostrel::test::ScopedEnv key(ostrel::test::ScopedEnv::Changes{{"QUARSHELD", value}});
    // No key file beside the test program: the fallback is missing, and nothing is signed with the empty key.
    const auto signed_token = encode_jwt(User{"i", "n", ""});
    ASSERT_FALSE(signed_token);
    EXPECT_EQ(signed_token.error().status(), 500u);
    // Only the start is compared here; the system's reason follows it. The decode check below
    // compares the whole text, where error 2 is ENOENT.
    EXPECT_TRUE(signed_token.error().text().starts_with("error while login: token key file unreadable: "))
        << signed_token.error().text();
    EXPECT_EQ(decode_jwt_at(JWT{std::string(kGolden)}, kIssued).error().text(),
              "decode token error while authorize request: token key file unreadable: No such file or directory (os error 2)");
  }
}

TEST(TokenKey, WithoutAKeyNoTokenIsLookedAt) {
  const ostrel::test::ScopedEnv key(ostrel::test::ScopedEnv::Changes{{"QUARSHELD", ""}});
  const std::string hs384 = token(R"({"typ":"JWT","alg":"HS384"})", kClaims, "secret", EVP_sha384());
  // With a key these three would fail in different ways: InvalidToken, a Base64 error and
  // InvalidAlgorithm. Here they share the key file's error, which shows that the key is fetched
  // before the token is examined.
  for (const std::string& presented : {std::string("abc"), std::string("e=.e30.x"), hs384}) {
    EXPECT_EQ(decode_jwt_at(JWT{presented}, kIssued).error().text(),
              "decode token error while authorize request: token key file unreadable: No such file or directory (os error 2)")
        << presented;
  }
}

TEST_F(Tokens, AnAudienceOfEitherShapeIsFoundAmongOtherClaimsAndEscapes) {
  for (const std::string payload :
       {R"({"aud":"x","id":"a","name":"b","iat":1,"exp":1700000000})",
        R"({"id":"a","name":"b","iat":1,"exp":1700000000,"aud":[],"x":{"aud":5}})",
        R"({"id":"a","name":"b","iat":1,"exp":1700000000,"aud":"\u0041"})"}) {
    EXPECT_EQ(decode_jwt_at(JWT{token(kHs256, payload)}, kIssued).error().text(),
              "decode token error while authorize request: InvalidAudience")
        << payload;
  }
  // These shapes are no audience and are ignored. A list is judged by its elements: [5] passes
  // here, while [] and ["x"] are refused.
  for (const std::string payload : {R"({"id":"a","name":"b","iat":1,"exp":1700000000,"aud":null})",
                                    R"({"id":"a","name":"b","iat":1,"exp":1700000000,"aud":[5]})",
                                    R"({"id":"a","name":"b","iat":1,"exp":1700000000,"aud":{"x":"y"}})"}) {
    EXPECT_TRUE(decode_jwt_at(JWT{token(kHs256, payload)}, kIssued)) << payload;
  }
}

struct HeaderCase {
  std::string name;
  // No value means the header is absent, which has its own refusal text, different from that of an
  // empty header.
  std::optional<std::string> value;
  // No value means the header must be accepted.
  std::optional<std::string> refusal;
};
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class FromHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(FromHeader, TakesTheValueAsItIsOrRefuses) {
  const auto& value = GetParam().value;
  // from_header takes a pointer, null for an absent header. The pointer leads into the test
  // parameter, which outlives the call because value is a reference and not a temporary.
  const auto jwt = JWT::from_header(value ? &*value : nullptr);
  if (GetParam().refusal) {
    ASSERT_FALSE(jwt);
    EXPECT_EQ(jwt.error().kind(), JWTError::Kind::HeaderRejected);
    EXPECT_EQ(jwt.error().text(), "error while authorize request: " + *GetParam().refusal);
  } else {
    ASSERT_TRUE(jwt);
    // Nothing is trimmed or stripped: " a\tb " keeps its spaces and "Bearer x.y.z" its first word.
    // Such a word is only refused later, when the token is decoded.
    EXPECT_EQ(jwt->token, *value);
  }
}

// Tab passes although it is a control byte, while 0x01, 0x7f and the bytes of a non-ASCII letter
// are refused with one shared text.
INSTANTIATE_TEST_SUITE_P(
    Tokens, FromHeader,
    ::testing::Values(HeaderCase{"Missing", std::nullopt, "Please add the authorization data"},
                      HeaderCase{"Empty", "", "Void authorization data is not allowed"},
                      HeaderCase{"Del", "a\x7f", "It is not possible to represent the value of auth data"},
                      HeaderCase{"HighByte", "a\xc3\xa9", "It is not possible to represent the value of auth data"},
                      HeaderCase{"ControlByte", "a\x01", "It is not possible to represent the value of auth data"},
                      HeaderCase{"Tab", " a\tb ", std::nullopt},
                      HeaderCase{"SchemeWord", "Bearer x.y.z", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(JWTError, TextsStatusesAndTheLogLine) {
  using Kind = JWTError::Kind;
  // Failing to sign is the server's fault and answers 500; a decoding failure answers 401.
  EXPECT_EQ(JWTError(Kind::EncodeFailed, "e").text(), "error while login: e");
  EXPECT_EQ(JWTError(Kind::EncodeFailed, "e").status(), 500u);
  EXPECT_EQ(JWTError(Kind::HeaderRejected, "e").text(), "error while authorize request: e");
  EXPECT_EQ(JWTError(Kind::DecodeFailed, "e").text(), "decode token error while authorize request: e");

  // Starts after the calls above and before response(), so the single expected line must come from
  // building the response.
  const logging::test::LogCapture log("trace");
  const auto response = JWTError(Kind::DecodeFailed, "InvalidToken").response();
  EXPECT_EQ(response.status, 401u);
  EXPECT_EQ(response.body, "decode token error while authorize request: InvalidToken");
  EXPECT_EQ(*response.headers.find("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "ERROR ostrel::models::user::jwt: decode token error while authorize request: InvalidToken"});
}

}  // namespace
}  // namespace ostrel::models::user::jwt
