#include "models/user/password_hash.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <semaphore>
#include <vector>

#include <fmt/format.h>

#include "random_bytes.hpp"
#include "os_error.hpp"
#include "processors.hpp"

namespace ostrel::models::user::password_hash {
namespace {

constexpr unsigned long kCost = 10;
static_assert(kCost == 10 && stand_in_hash.starts_with("$2y$10$"), "the stand-in hash is at the cost hashes are made with");
constexpr std::size_t kSaltLength = 22;
constexpr std::size_t kHashLength = 31;
constexpr std::size_t kHashBytes = 23;
constexpr std::size_t kPasswordBytes = 72;
constexpr std::string_view kAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// crypt_data is about 32 KiB: too large for a worker's stack.
std::unique_ptr<crypt_data> new_crypt_data() { return std::make_unique<crypt_data>(); }

// bcrypt's own base-64 (no padding, its alphabet), decoded into `count` bytes; the unused low bits of
// the last character are ignored.
std::optional<std::vector<unsigned char>> decode_bcrypt_base64(std::string_view text, std::size_t count) {
  std::vector<unsigned char> bytes;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const auto value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      if (bytes.size() < count) bytes.push_back(static_cast<unsigned char>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  if (bytes.size() != count) return std::nullopt;
  return bytes;
}

struct StoredHash {
  unsigned cost = 0;
  std::string_view salt;
  std::string_view hash;
};

// "$<tag>$<cost>$<53 characters>", empty pieces between "$" ignored.
std::optional<StoredHash> parse_stored(std::string_view stored) {
  std::vector<std::string_view> parts;
  while (!stored.empty()) {
    const auto dollar = stored.find('$');
    const auto part = stored.substr(0, dollar);
    if (!part.empty()) parts.push_back(part);
    if (dollar == std::string_view::npos) break;
    stored.remove_prefix(dollar + 1);
  }
  if (parts.size() != 3) return std::nullopt;
  const auto tag = parts[0];
  if (tag != "2a" && tag != "2b" && tag != "2x" && tag != "2y") return std::nullopt;
  unsigned cost = 0;
  const auto cost_text = parts[1];
  const auto [end, error] = std::from_chars(cost_text.data(), cost_text.data() + cost_text.size(), cost);
  if (error != std::errc() || end != cost_text.data() + cost_text.size() || cost < 4 || cost > 31) {
    return std::nullopt;
  }
  if (parts[2].size() != kSaltLength + kHashLength) return std::nullopt;
  return StoredHash{cost, parts[2].substr(0, kSaltLength), parts[2].substr(kSaltLength)};
}

// bcrypt is all processor time: more hashes at once than processors only make each of them slower and
// leave nothing to the threads that serve connections. A flood of logins queues here.
class HashingTurns {
 public:
  HashingTurns() : turns_(static_cast<std::ptrdiff_t>(usable_processors())) {}
  class Turn {
   public:
    explicit Turn(std::counting_semaphore<>& turns) : turns_(turns) { turns_.acquire(); }
    ~Turn() { turns_.release(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    std::counting_semaphore<>& turns_;
  };
  [[nodiscard]] Turn take() { return Turn(turns_); }

 private:
  std::counting_semaphore<> turns_;
};

std::optional<std::string> run_crypt(std::string_view password, const std::string& setting) {
  static HashingTurns turns;
  const auto turn = turns.take();
  const auto data = new_crypt_data();
  // bcrypt reads no further than 72 bytes, and libxcrypt refuses passphrases of 512 bytes or more: the
  // cut keeps every password usable with the same hash.
  const std::string phrase(password.substr(0, kPasswordBytes));
  const char* const result = ::crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (result == nullptr || result[0] == '*') return std::nullopt;
  return std::string(result);
}

}  // namespace

tl::expected<std::string, HashError> hash_password(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) return tl::unexpected(HashError{"password contains a NUL byte"});
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // No entropy given: libxcrypt draws the salt from the operating system's random source.
  if (::crypt_gensalt_rn("$2y$", kCost, nullptr, 0, setting.data(), static_cast<int>(setting.size())) == nullptr) {
    return tl::unexpected(HashError{fmt::format("failed to make a salt: {}", os_error_text(errno))});
  }
  auto hashed = run_crypt(password, setting.data());
  if (!hashed) return tl::unexpected(HashError{fmt::format("bcrypt failed: {}", os_error_text(errno))});
  return std::move(*hashed);
}

bool verify_password(std::string_view password, std::string_view stored) {
  if (password.find('\0') != std::string_view::npos) return false;
  const auto parsed = parse_stored(stored);
  if (!parsed) return false;
  const auto expected = decode_bcrypt_base64(parsed->hash, kHashBytes);
  if (!expected || !decode_bcrypt_base64(parsed->salt, 16)) return false;
  // Every tag is standard bcrypt here; libxcrypt keeps the historical bug of "2x" and a safety twist
  // in "2a" for some 8-bit passwords, so hash as "2b".
  const auto setting = fmt::format("$2b${:02}${}", parsed->cost, parsed->salt);
  const auto computed = run_crypt(password, setting);
  if (!computed || computed->size() < kHashLength) return false;
  const auto actual = decode_bcrypt_base64(std::string_view(*computed).substr(computed->size() - kHashLength), kHashBytes);
  return actual && CRYPTO_memcmp(actual->data(), expected->data(), kHashBytes) == 0;
}

}  // namespace ostrel::models::user::password_hash
