// The records of users, credentials, tokens and permissions as they travel in JSON: the users file,
// request and answer bodies and token claims.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "json/describe.hpp"

namespace ostrel::models::user {

// A feature's right; guards that feature's handlers.
OSTREL_JSON_ENUM(Permission, Ports, VLANs, Mirroring, LACP, L2Table, STP, LLDP, NTP, ACL)

// One stored user: a record of the users file. `admin`, `view` and `configure` default when missing.
struct UserFull {
  std::string id;
  std::string name;
  std::string hash;  // bcrypt hash; never leaves the daemon
  bool admin = false;
  std::set<Permission> view;
  std::set<Permission> configure;
};

constexpr auto describe(json::Tag<UserFull>) {
  return json::record<UserFull>("UserFull", json::field("id", &UserFull::id), json::field("name", &UserFull::name),
                                json::field("hash", &UserFull::hash), json::defaulted("admin", &UserFull::admin),
                                json::defaulted("view", &UserFull::view),
                                json::defaulted("configure", &UserFull::configure));
}

// A user as clients see it; `hash` carries a new password in requests and "********" in answers.
struct User {
  std::string id;
  std::string name;
  std::string hash;
};

constexpr auto describe(json::Tag<User>) {
  return json::record<User>("User", json::field("id", &User::id), json::field("name", &User::name),
                            json::field("hash", &User::hash));
}

// The login request body.
struct Auth {
  std::string name;
  std::string password;
};

constexpr auto describe(json::Tag<Auth>) {
  return json::record<Auth>("Auth", json::field("name", &Auth::name), json::field("password", &Auth::password));
}

// A token's claims; the times are seconds since 1970 (low 32 bits).
struct JWTClaims {
  std::string id;
  std::string name;
  std::uint32_t iat = 0;
  std::uint32_t exp = 0;
};

constexpr auto describe(json::Tag<JWTClaims>) {
  return json::record<JWTClaims>("JWTClaims", json::field("id", &JWTClaims::id), json::field("name", &JWTClaims::name),
                                 json::field("iat", &JWTClaims::iat), json::field("exp", &JWTClaims::exp));
}

// A user's rights. `admin`, `view` and `configure` default when missing.
struct Permissions {
  std::string id;
  std::string name;
  bool admin = false;
  std::set<Permission> view;
  std::set<Permission> configure;
};

constexpr auto describe(json::Tag<Permissions>) {
  return json::record<Permissions>("Permissions", json::field("id", &Permissions::id),
                                   json::field("name", &Permissions::name),
                                   json::defaulted("admin", &Permissions::admin),
                                   json::defaulted("view", &Permissions::view),
                                   json::defaulted("configure", &Permissions::configure));
}

}  // namespace ostrel::models::user
