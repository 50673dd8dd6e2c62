#include "models/user/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"
#include "logging.hpp"
#include "models/user/base64url.hpp"
#include "models/user/token_key.hpp"

namespace ostrel::models::user::jwt {
namespace {

struct Audience {
  bool present = false;
};

struct AudienceProbe {
  std::optional<Audience> aud;
};

constexpr auto describe(json::Tag<AudienceProbe>) {
  return json::record<AudienceProbe>("Audience", json::field("aud", &AudienceProbe::aud));
}

}  // namespace
}  // namespace ostrel::models::user::jwt

namespace ostrel::json {

// The "aud" value: a text or a list of texts is an audience, anything else is skipped. Never written.
template <>
struct Codec<models::user::jwt::Audience> {
  using Audience = models::user::jwt::Audience;
  static Read<Audience> read(Reader& reader) {
    const auto next = reader.peek_after_whitespace();
    const auto present = [](const auto&) { return Audience{true}; };
    if (next == '"') return Codec<std::string>::read(reader).map(present);
    if (next == '[') return Codec<std::vector<std::string>>::read(reader).map(present);
    return reader.skip_value().map([] { return Audience{false}; });
  }
};

}  // namespace ostrel::json

namespace ostrel::models::user::jwt {
namespace {

constexpr std::string_view log_target = "ostrel::models::user::jwt";

// The header of every token this daemon signs, byte for byte.
constexpr std::string_view kHeader = R"({"typ":"JWT","alg":"HS256"})";

JWTError decode_failed(std::string cause) { return JWTError(JWTError::Kind::DecodeFailed, std::move(cause)); }

// The base64url HMAC-SHA256 of the signed text.
tl::expected<std::string, std::string> sign(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), mac.data(), &length) == nullptr) {
    return tl::unexpected(std::string("HMAC-SHA256 failed"));
  }
  return base64url::encode(std::string_view(reinterpret_cast<const char*>(mac.data()), length));
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

tl::expected<std::string, JWTError> decode_part(std::string_view part) {
  auto bytes = base64url::decode(part);
  if (!bytes) return tl::unexpected(decode_failed("Base64 error: " + bytes.error()));
  return std::move(*bytes);
}

template <class T>
tl::expected<T, JWTError> read_json(std::string_view bytes) {
  auto value = json::read_strict<T>(bytes);
  if (!value) return tl::unexpected(decode_failed("JSON error: " + value.error().text()));
  return std::move(*value);
}

// The payload's "aud" claim, read once: a text or a list of texts is an audience; a value of any other
// shape, or a payload the probe cannot read, carries none.
bool has_audience(std::string_view payload) {
  const auto probe = json::read_strict<AudienceProbe>(payload);
  return probe && probe->aud && probe->aud->present;
}

}  // namespace

std::string JWTError::text() const {
  switch (kind_) {
    case Kind::EncodeFailed:
      return fmt::format("error while login: {}", cause_);
    case Kind::HeaderRejected:
      return fmt::format("error while authorize request: {}", cause_);
    case Kind::DecodeFailed:
      return fmt::format("decode token error while authorize request: {}", cause_);
  }
  return cause_;
}

unsigned JWTError::status() const { return kind_ == Kind::EncodeFailed ? 500 : 401; }

http::Response JWTError::response() const {
  auto message = text();
  logging::error(log_target, message);
  return http::Response::text(status(), std::move(message));
}

tl::expected<JWT, JWTError> JWT::from_header(const std::string* value) {
  const auto rejected = [](std::string_view why) {
    return tl::unexpected(JWTError(JWTError::Kind::HeaderRejected, std::string(why)));
  };
  if (value == nullptr) return rejected("Please add the authorization data");
  if (value->empty()) return rejected("Void authorization data is not allowed");
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
      return rejected("It is not possible to represent the value of auth data");
    }
  }
  return JWT{*value};
}

tl::expected<std::string, JWTError> encode_jwt(User user) {
  return encode_jwt_at(std::move(user), std::chrono::system_clock::now());
}

tl::expected<std::string, JWTError> encode_jwt_at(User user, std::chrono::system_clock::time_point now) {
  const auto encode_failed = [](std::string cause) {
    return tl::unexpected(JWTError(JWTError::Kind::EncodeFailed, std::move(cause)));
  };
  const auto key = token_key::token_key();
  if (!key) return encode_failed(key.error());
  const auto issued = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const auto expires = issued + token_lifetime;
  const JWTClaims claims{.id = std::move(user.id),
                         .name = std::move(user.name),
                         .iat = static_cast<std::uint32_t>(issued),
                         .exp = static_cast<std::uint32_t>(expires)};
  const auto payload = json::write_compact(claims);
  if (!payload) return encode_failed(std::string(json::to_string(payload.error())));
  std::string token = base64url::encode(kHeader) + "." + base64url::encode(*payload);
  const auto signature = sign(**key, token);
  if (!signature) return encode_failed(signature.error());
  return token + "." + *signature;
}

tl::expected<TokenData, JWTError> decode_jwt(JWT jwt) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return decode_jwt_at(std::move(jwt), now.count());
}

tl::expected<TokenData, JWTError> decode_jwt_at(JWT jwt, std::int64_t now) {
  // The key is chosen before the token is looked at: without one, no token is checked at all.
  const auto key = token_key::token_key();
  if (!key) return tl::unexpected(decode_failed(key.error()));

  const std::string_view token = jwt.token;
  const auto last_dot = token.rfind('.');
  if (last_dot == std::string_view::npos) return tl::unexpected(decode_failed("InvalidToken"));
  const auto signed_part = token.substr(0, last_dot);
  const auto signature = token.substr(last_dot + 1);
  const auto middle_dot = signed_part.rfind('.');
  if (middle_dot == std::string_view::npos) return tl::unexpected(decode_failed("InvalidToken"));
  const auto header_part = signed_part.substr(0, middle_dot);
  const auto payload_part = signed_part.substr(middle_dot + 1);

  const auto header_bytes = decode_part(header_part);
  if (!header_bytes) return tl::unexpected(header_bytes.error());
  auto header = read_json<JWTHeader>(*header_bytes);
  if (!header) return tl::unexpected(header.error());
  if (header->alg != Algorithm::HS256) return tl::unexpected(decode_failed("InvalidAlgorithm"));

  const auto expected = sign(**key, signed_part);
  if (!expected) return tl::unexpected(decode_failed(expected.error()));
  if (!equal_in_constant_time(signature, *expected)) return tl::unexpected(decode_failed("InvalidSignature"));

  const auto payload = decode_part(payload_part);
  if (!payload) return tl::unexpected(payload.error());
  auto claims = read_json<JWTClaims>(*payload);
  if (!claims) return tl::unexpected(claims.error());
  if (static_cast<std::int64_t>(claims->exp) < now - expiry_leeway) {
    return tl::unexpected(decode_failed("ExpiredSignature"));
  }
  if (has_audience(*payload)) return tl::unexpected(decode_failed("InvalidAudience"));
  return TokenData{std::move(*header), std::move(*claims)};
}

}  // namespace ostrel::models::user::jwt
