#include "white_space.hpp"

#include <algorithm>
#include <array>

namespace ostrel::white_space {
namespace {

// Every White_Space character outside ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> kWide{
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// The length of the white-space character that ends just before `end`, or 0.
std::size_t length_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    if (length_at(text, end - length) == length) return length;
  }
  return 0;
}

}  // namespace

std::size_t length_at(std::string_view text, std::size_t at) {
  const unsigned char first = static_cast<unsigned char>(text[at]);
  if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
  if (first < 0x80) return 0;
  const std::string_view rest = text.substr(at);
  const auto match = std::find_if(kWide.begin(), kWide.end(), [rest](std::string_view c) { return rest.starts_with(c); });
  return match == kWide.end() ? 0 : match->size();
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = length_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t length = length_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = 0;
  while (at < text.size()) {
    if (const std::size_t length = length_at(text, at); length > 0) {
      if (at > word_start) words.push_back(text.substr(word_start, at - word_start));
      at += length;
      word_start = at;
    } else {
      ++at;
    }
  }
  if (at > word_start) words.push_back(text.substr(word_start, at - word_start));
  return words;
}

}  // namespace ostrel::white_space
