#include "http/http1_answer_head.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include "http/http_date.hpp"
#include "http/response_head.hpp"
#include "http/status.hpp"

namespace ostrel::http {
namespace {

void append_number(std::string& out, std::uint64_t number) {
  std::array<char, 20> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  out.append(digits.data(), end);
}

// At least what render_http1_head writes.
std::size_t head_size_bound(const Response& response) {
  // The status line (with the longest reason phrase), date, content-length, connection and the empty
  // line that ends the head.
  constexpr std::size_t kOwnLines = 64 + 37 + 38 + 24 + 2;
  std::size_t size = kOwnLines;
  for (const auto& field : response.headers) size += field.name.size() + field.value.size() + 4;
  return size;
}

}  // namespace

void render_http1_head(std::string& out, const Response& response, bool keep_alive, bool http10, std::size_t body_room) {
  out.clear();
  out.reserve(head_size_bound(response) + body_room);
  out += "HTTP/1.1 ";
  append_number(out, response.status);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\n";
  for (const auto& field : response.headers) {
    out += field.name;
    out += ": ";
    out += field.value;
    out += "\r\n";
  }
  if (response.headers.find("date") == nullptr) {
    out += "date: ";
    out += current_http_date();
    out += "\r\n";
  }
  if (const auto length = added_content_length(response)) {
    out += "content-length: ";
    out += length->view();
    out += "\r\n";
  }
  if (!keep_alive) {
    out += "connection: close\r\n";
  } else if (http10) {
    out += "connection: keep-alive\r\n";
  }
  out += "\r\n";
}

}  // namespace ostrel::http
