#include "models/user/user_id.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace ostrel::models::user::user_id {
namespace {

constexpr std::string_view kAlphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kLength = 21;
static_assert(kAlphabet.size() == 64, "a byte's low six bits pick a character uniformly");

}  // namespace

tl::expected<std::string, std::string> new_user_id() {
  std::array<unsigned char, kLength> random{};
  std::size_t filled = 0;
  while (filled < random.size()) {
    const ssize_t count = ::getrandom(random.data() + filled, random.size() - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(std::generic_category().message(errno));
    }
    filled += static_cast<std::size_t>(count);
  }
  std::string id;
  id.reserve(kLength);
  for (const auto byte : random) id += kAlphabet[byte & 63u];
  return id;
}

}  // namespace ostrel::models::user::user_id
