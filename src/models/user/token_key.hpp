// The key that signs and checks tokens: QUARSHELD when it gives one, otherwise the key file "token.key"
// beside the executable. No key is part of the program.
#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace ostrel::models::user::token_key {

// The environment variable that may hold the key.
inline constexpr char key_variable[] = "QUARSHELD";

// A key's bytes, shared by the calls that chose the same key, wiped when the last of them lets go.
using Key = std::shared_ptr<const std::string>;

// Chosen anew at every call: QUARSHELD when set, valid UTF-8 and non-empty; otherwise the bytes of the
// key file, which must hold at least 32. The key file is read again only when it may have changed
// since the last read (its stamp, a watch on it, or its bytes read back and compared say so; without a
// watch, at every call). The error says why there is
// no key; it never holds key bytes.
[[nodiscard]] tl::expected<Key, std::string> token_key();

// At start-up: creates the key file with 32 random bytes and mode 0600 when it is missing; an existing
// one that is unreadable or too short to be a key is an error, and is left as it is.
[[nodiscard]] tl::expected<void, std::string> create_token_key_file();

// The key file's path: "token.key" beside the executable.
[[nodiscard]] const std::string& token_key_file();

}  // namespace ostrel::models::user::token_key
