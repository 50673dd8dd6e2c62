#include "models/user/creation_rules.hpp"

#include <algorithm>

namespace ostrel::models::user::creation_rules {
namespace {

constexpr std::size_t kMinLength = 4;
constexpr std::size_t kMaxLength = 16;
constexpr std::size_t kPiece = 4;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
bool is_low_digit(char c) { return c >= '0' && c <= '8'; }

bool good_length(std::string_view text) { return text.size() >= kMinLength && text.size() <= kMaxLength; }

bool good_name(std::string_view name) {
  return good_length(name) && std::all_of(name.begin(), name.end(), is_alnum) && !is_digit(name.front());
}

bool good_password(std::string_view password) {
  return good_length(password) &&
         std::all_of(password.begin(), password.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\0'; }) &&
         std::any_of(password.begin(), password.end(), is_alnum);
}

bool shares_a_piece(std::string_view name, std::string_view password) {
  for (std::size_t k = 0; k + kPiece <= name.size(); ++k) {
    if (password.find(name.substr(k, kPiece)) != std::string_view::npos) return true;
  }
  return false;
}

bool has_stepped_digits(std::string_view password) {
  for (std::size_t i = 0; i + 3 <= password.size(); ++i) {
    const char a = password[i];
    const char b = password[i + 1];
    const char c = password[i + 2];
    if (is_low_digit(a) && is_low_digit(b) && is_low_digit(c) && (b - c == 2 || c - b == 2)) return true;
  }
  return false;
}

}  // namespace

bool may_create(std::string_view name, std::string_view password) {
  return good_name(name) && good_password(password) && !shares_a_piece(name, password) &&
         !has_stepped_digits(password);
}

}  // namespace ostrel::models::user::creation_rules
