#include "models/user/token_key.hpp"

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "files/file_bytes.hpp"
#include "files/file_io.hpp"
#include "random_bytes.hpp"
#include "files/paths.hpp"
#include "utf8.hpp"
#include "input_received.hpp"
#include "files/watched_file.hpp"

namespace ostrel::models::user::token_key {
namespace {

// HS256 keys shorter than the hash output are weak (RFC 7518, section 3.2).
constexpr std::size_t kKeyBytes = 32;
// Far above any key in use: a file beyond it is not a key.
constexpr std::size_t kMaxKeyFileSize = 4096;

// The key's bytes with the file they were read from, which each check reads back (see FileBytes).
tl::expected<std::shared_ptr<const files::FileBytes>, std::string> read_key_file(const std::string& path) {
  auto file = files::FileBytes::read(path, kMaxKeyFileSize);
  if (!file) return tl::unexpected(fmt::format("token key file unreadable: {}", file.error()));
  const auto size = (*file)->bytes().size();
  if (size == 0) return tl::unexpected(std::string("token key file is empty"));
  if (size < kKeyBytes) return tl::unexpected(fmt::format("token key file holds {} bytes, fewer than {}", size, kKeyBytes));
  return std::move(*file);
}

Key shared_key(std::string bytes) {
  return Key(new std::string(std::move(bytes)), [](const std::string* key) {
    OPENSSL_cleanse(const_cast<char*>(key->data()), key->size());
    delete key;
  });
}

files::WatchedFile<files::FileBytes, std::string> watched_key_file(read_key_file, [](const files::FileBytes& key) {
  return key.unchanged();
});

// The last key QUARSHELD gave, so that an unchanged variable costs no copy.
std::atomic<Key> last_variable_key;

Key variable_key(std::string_view value) {
  if (auto last = last_variable_key.load(std::memory_order_acquire); last && *last == value) return last;
  auto key = shared_key(std::string(value));
  last_variable_key.store(key, std::memory_order_release);
  return key;
}

}  // namespace

const std::string& token_key_file() {
  // The executable's directory is fixed at the first call (see build_absolute_path).
  static const std::string beside_executable = files::build_absolute_path("token.key");
  return beside_executable;
}

tl::expected<Key, std::string> token_key() {
  const char* const variable = std::getenv(key_variable);
  if (variable != nullptr && variable[0] != '\0' && utf8::is_valid(variable)) return variable_key(variable);
  // Handed out as part of this thread's load, whose count alone it touches (see WatchedFile).
  return watched_key_file.get(token_key_file(), ReadsForInputReceived::current())
      .map([](std::shared_ptr<const files::FileBytes> file) {
        const auto* const bytes = &file->bytes();
        return Key(std::move(file), bytes);
      });
}

tl::expected<void, std::string> create_token_key_file() {
  std::array<unsigned char, kKeyBytes> key{};
  if (auto filled = random_bytes(key); !filled) {
    return tl::unexpected(fmt::format("no random bytes for the token key: {}", filled.error()));
  }
  const auto created = files::file_io::create_file_once(
      token_key_file(), std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), 0600);
  OPENSSL_cleanse(key.data(), key.size());
  if (!created) return tl::unexpected(fmt::format("failed to create {}: {}", token_key_file(), created.error()));
  if (*created) return {};
  // A key file already there is the user's: checked, never rewritten.
  // Wiped as it goes (see FileBytes).
  if (auto existing = read_key_file(token_key_file()); !existing) {
    return tl::unexpected(fmt::format("{}: {}", token_key_file(), existing.error()));
  }
  return {};
}

}  // namespace ostrel::models::user::token_key
