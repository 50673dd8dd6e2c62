// bcrypt password hashes in the modular form "$2y$10$<22 salt><31 hash>", through libxcrypt.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ostrel::models::user::password_hash {

// Why a password could not be hashed; its text is shown inside the user error.
struct HashError {
  std::string text;
  bool operator==(const HashError&) const = default;
};

// A new "$2y$10$" hash with a salt from the operating system's random source. A password holding a NUL
// byte is refused: bcrypt would hash only the bytes before it.
[[nodiscard]] tl::expected<std::string, HashError> hash_password(std::string_view password);

// A hash at the cost the daemon writes users' hashes with, well formed, for a login whose name no user
// has: verified in place of a stored hash, so that such a refusal costs what a wrong password does.
inline constexpr std::string_view stand_in_hash = "$2y$10$Z9Fo/5nFKlTP0k6./6f1oeL01gfOYRZCbkaewKnP4pqZMJ9ejn20K";

// Standard bcrypt verification: the tags 2a, 2b, 2x and 2y all as standard bcrypt, any cost from 4 to
// 31 (one digit or two), the 23 hash bytes compared in constant time. A stored hash that does not parse
// and a password holding a NUL byte never verify.
[[nodiscard]] bool verify_password(std::string_view password, std::string_view stored);

}  // namespace ostrel::models::user::password_hash
