#include "http/http1_head.hpp"

#include <algorithm>
#include <array>

namespace ostrel::http {
namespace {

constexpr char kDel = '\x7f';

bool is_host_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~%!$&'()*+,;=:[]").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::size_t> head_length(std::string_view bytes) {
  for (auto at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    const auto rest = bytes.substr(at + 1);
    if (rest.starts_with('\n')) return at + 2;
    if (rest.starts_with("\r\n")) return at + 3;
  }
  return std::nullopt;
}

bool has_bare_lf(std::string_view bytes) {
  for (auto at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (at == 0 || bytes[at - 1] != '\r') return true;
  }
  return false;
}

bool is_host_value(std::string_view value) { return std::all_of(value.begin(), value.end(), is_host_char); }

std::optional<char> mask_del_in_fields(std::span<char> head) {
  const std::string_view bytes(head.data(), head.size());
  const auto fields_start = std::min(bytes.find('\n'), bytes.size());
  const auto fields = bytes.substr(fields_start);
  if (fields.find(kDel) == std::string_view::npos) return std::nullopt;

  std::array<bool, 128> used{};
  for (const char c : fields) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) used[byte - 0x80] = true;
  }
  const auto free = std::find(used.begin(), used.end(), false);
  if (free == used.end()) return std::nullopt;
  const auto mask = static_cast<char>(0x80 + (free - used.begin()));
  std::replace(head.begin() + static_cast<std::ptrdiff_t>(fields_start), head.end(), kDel, mask);
  return mask;
}

std::string unmask_del(std::string_view value, char mask) {
  std::string unmasked(value);
  std::replace(unmasked.begin(), unmasked.end(), mask, kDel);
  return unmasked;
}

}  // namespace ostrel::http
