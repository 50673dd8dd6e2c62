/*
 * Turns the texts lldpd and its file use into numbers, port indexes and MAC addresses. Everything
 * numeric goes through parse_unsigned, and whatever does not fit is answered with nullopt, leaving
 * the fallback to the caller.
 */
#include "configuring/native/lldp_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "white_space.hpp"

namespace ostrel::configuring::native::lldp {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Takes the first run of digits only: "eth12" gives 12 and "eth1.100" gives 1. Without a digit
// both iterators are the end of the name, which gives nullopt.
std::optional<std::uint32_t> parse_interface_index(std::string_view name) {
  const auto first = std::find_if(name.begin(), name.end(), is_ascii_digit);
  const auto end = std::find_if_not(first, name.end(), is_ascii_digit);
  if (first == end) return std::nullopt;
  const auto index = parse_unsigned(std::string_view(first, end), 10, std::numeric_limits<std::uint32_t>::max());
  if (!index) return std::nullopt;
  return static_cast<std::uint32_t>(*index);
}

std::optional<std::size_t> port_of_interface(std::string_view name) {
  const auto index = parse_interface_index(name);
  // Keeps the result usable as an index into a PortArray.
  if (!index || *index >= models::port_count) return std::nullopt;
  return *index;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base, std::uint64_t max) {
  // std::from_chars takes no plus sign, so one is removed here; "++5" still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Demanding that the parse reached the end refuses "12a", which from_chars alone would read as
  // 12.
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<models::MacAddress> parse_mac(std::string_view text) {
  text = white_space::trim(text);
  if (text.starts_with("mac ")) text.remove_prefix(4);
  models::MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const std::size_t colon = text.find(':');
    const bool last = i + 1 == mac.size();
    // Exactly six parts: a colon after each but the last, none after the last.
    if ((colon == std::string_view::npos) != last) return std::nullopt;
    // A part may have one digit, and "100" is refused as 256 exceeds 0xFF.
    const auto byte = parse_unsigned(text.substr(0, colon), 16, 0xFF);
    if (!byte) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(*byte);
    if (!last) text.remove_prefix(colon + 1);
  }
  return mac;
}

}  // namespace ostrel::configuring::native::lldp
