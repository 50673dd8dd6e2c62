#include "http/percent_decode.hpp"

#include <cstdint>

#include "utf8.hpp"

namespace ostrel::http {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode_utf8(std::string_view raw) {
  std::string decoded;
  decoded.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && raw.size() - i > 2) {
      const int high = hex_value(raw[i + 1]);
      const int low = hex_value(raw[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(static_cast<std::uint8_t>(high * 16 + low)));
        i += 2;
        continue;
      }
    }
    decoded.push_back(raw[i]);
  }
  if (!utf8::is_valid(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace ostrel::http
