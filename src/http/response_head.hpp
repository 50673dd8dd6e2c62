// What both protocols decide alike when they put a handler's answer on the wire: whether its body goes
// out, and the content-length the handler left out.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>

#include "http/response.hpp"

namespace ostrel::http {

// 1xx, 204 and 304 answers never have a body (RFC 9110 6.4.1, 15.3.5, 15.4.5).
constexpr bool status_without_body(unsigned status) { return status < 200 || status == 204 || status == 304; }

[[nodiscard]] inline bool sends_body(const Response& response, bool head_request) {
  return !response.omit_body && !head_request && !status_without_body(response.status);
}

// A content-length value as text, held by the caller until the head is written.
struct LengthText {
  std::array<char, 20> digits{};
  std::size_t size = 0;
  [[nodiscard]] std::string_view view() const { return {digits.data(), size}; }
};

// The content-length to add to the head: none when the handler set one or the status has no body.
[[nodiscard]] inline std::optional<LengthText> added_content_length(const Response& response) {
  if (status_without_body(response.status) || response.headers.find("content-length") != nullptr) return std::nullopt;
  LengthText text;
  const auto end = std::to_chars(text.digits.data(), text.digits.data() + text.digits.size(), response.body_size()).ptr;
  text.size = static_cast<std::size_t>(end - text.digits.data());
  return text;
}

}  // namespace ostrel::http
