// Tokens: HS256 JSON Web Tokens in compact form with the claims id, name, iat and exp, signed at login
// and checked in front of every protected route.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "http/response.hpp"
#include "json/describe.hpp"
#include "models/user/records.hpp"

namespace ostrel::models::user::jwt {

using user::JWTClaims;
using user::User;

// Seconds from issue to expiry.
inline constexpr std::uint32_t token_lifetime = 7200;
// Seconds past "exp" for which the signature check still lets a token through.
inline constexpr std::int64_t expiry_leeway = 60;

class JWTError {
 public:
  enum class Kind { EncodeFailed, HeaderRejected, DecodeFailed };

  JWTError(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string text() const;
  // 500 for EncodeFailed, 401 otherwise.
  [[nodiscard]] unsigned status() const;
  // Logs the text at ERROR, then answers it as plain text with the status.
  [[nodiscard]] http::Response response() const;

  bool operator==(const JWTError&) const = default;

 private:
  Kind kind_;
  std::string cause_;
};

// The algorithms a token header may name; only HS256 is accepted.
OSTREL_JSON_ENUM(Algorithm, HS256, HS384, HS512, ES256, ES384, RS256, RS384, RS512, PS256, PS384, PS512, EdDSA)

struct JWTHeader {
  std::optional<std::string> typ;
  Algorithm alg = Algorithm::HS256;
  std::optional<std::string> cty;
  std::optional<std::string> kid;
};

constexpr auto describe(json::Tag<JWTHeader>) {
  return json::record<JWTHeader>("Header", json::field("typ", &JWTHeader::typ), json::field("alg", &JWTHeader::alg),
                                 json::field("cty", &JWTHeader::cty), json::field("kid", &JWTHeader::kid));
}

struct TokenData {
  JWTHeader header;
  JWTClaims claims;
};

// The whole value of a request's "authorization" header, unchanged.
struct JWT {
  std::string token;

  // From the first "authorization" header's value (null: none). Refuses a missing or empty value and
  // any byte but TAB and 0x20 to 0x7E.
  [[nodiscard]] static tl::expected<JWT, JWTError> from_header(const std::string* value);
};

// Signs a token for the user's id and name, issued now and expiring token_lifetime seconds later.
[[nodiscard]] tl::expected<std::string, JWTError> encode_jwt(User user);
[[nodiscard]] tl::expected<std::string, JWTError> encode_jwt_at(User user, std::chrono::system_clock::time_point now);

// Chooses the key, then checks in this order: the three parts, the header and its algorithm, the
// signature, the claims, then the expiry (with expiry_leeway) and the absence of an audience. "iat" is
// not looked at.
[[nodiscard]] tl::expected<TokenData, JWTError> decode_jwt(JWT jwt);
// decode_jwt at a given time (seconds since 1970).
[[nodiscard]] tl::expected<TokenData, JWTError> decode_jwt_at(JWT jwt, std::int64_t now);

}  // namespace ostrel::models::user::jwt
