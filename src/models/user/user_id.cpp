/*
 * Makes a random identifier from one random byte per character; when the random source fails, its
 * error is passed on and no identifier is made.
 */
#include "models/user/user_id.hpp"

#include <array>
#include <string_view>

#include "random_bytes.hpp"

namespace ostrel::models::user::user_id {
namespace {

constexpr std::string_view kAlphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kLength = 21;
static_assert(kAlphabet.size() == 64, "a byte's low six bits pick a character uniformly");

}  // namespace

tl::expected<std::string, std::string> new_user_id() {
  std::array<unsigned char, kLength> random{};
  if (auto filled = random_bytes(random); !filled) return tl::unexpected(filled.error());
  std::string id;
  id.reserve(kLength);
  // Masking gives an index from 0 to 63: byte 200 becomes 8, which picks '6'.
  for (const auto byte : random) id += kAlphabet[byte & 63u];
  return id;
}

}  // namespace ostrel::models::user::user_id
