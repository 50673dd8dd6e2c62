#include "http/extractors.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "ascii.hpp"
#include "http/percent_decode.hpp"
#include "http/router_core.hpp"
#include "logging.hpp"

namespace ostrel::http {
namespace {

constexpr std::string_view log_target = "ostrel::http::extractors";

std::optional<std::uint8_t> parse_u8(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads a media type's grammar (RFC 9110 8.3.1) from left to right.
class MediaTypeCursor {
 public:
  explicit MediaTypeCursor(std::string_view text) : text_(text) {}

  [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }

  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void skip_whitespace() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  std::string_view take_token() {
    const auto start = pos_;
    while (!at_end() && is_token_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  bool take_quoted_string() {
    if (!take('"')) return false;
    while (!at_end()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (at_end()) return false;
        ++pos_;
      }
    }
    return false;
  }

  // *( OWS ";" OWS [ token "=" ( token / quoted-string ) ] ) up to the end.
  bool take_parameters() {
    while (true) {
      skip_whitespace();
      if (at_end()) return true;
      if (!take(';')) return false;
      skip_whitespace();
      if (at_end() || text_[pos_] == ';') continue;
      if (take_token().empty() || !take('=')) return false;
      if (!at_end() && text_[pos_] == '"') {
        if (!take_quoted_string()) return false;
      } else if (take_token().empty()) {
        return false;
      }
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_visible_ascii_or_tab(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

// "application/json" or "application/<anything>+json", parameters allowed.
bool is_json_content_type(std::string_view value) {
  if (!is_visible_ascii_or_tab(value)) return false;
  MediaTypeCursor cursor(value);
  cursor.skip_whitespace();
  const auto type = cursor.take_token();
  if (type.empty() || !cursor.take('/')) return false;
  const auto subtype = cursor.take_token();
  if (subtype.empty() || !cursor.take_parameters()) return false;
  constexpr std::string_view suffix = "+json";
  return ascii::equal_ignoring_case(type, "application") &&
         (ascii::equal_ignoring_case(subtype, "json") ||
          (subtype.size() >= suffix.size() &&
           ascii::equal_ignoring_case(subtype.substr(subtype.size() - suffix.size()), suffix)));
}

}  // namespace

// The refusal's text stays out of the log: it may echo what the client sent.
Response reject(unsigned status, std::string_view kind, std::string text) {
  logging::trace(log_target, "rejecting request",
                 {logging::Field::display("status", std::to_string(status)),
                  logging::Field::display("rejection_type", std::string(kind))});
  return Response::text(status, std::move(text));
}

tl::expected<std::uint8_t, Response> path_u8(const Request& request, std::string_view name) {
  const auto* params = request.extensions.get<PathParams>();
  const auto* raw = params == nullptr ? nullptr : params->find(name);
  if (raw == nullptr) {
    return tl::unexpected(reject(500, "missing_path_param", fmt::format("No path parameter `{}` in the matched route", name)));
  }
  const auto decoded = percent_decode_utf8(*raw);
  if (!decoded) {
    return tl::unexpected(
        reject(400, "invalid_utf8_in_path_param", fmt::format("Invalid URL: Invalid UTF-8 in `{}`", name)));
  }
  const auto value = parse_u8(*decoded);
  if (!value) {
    return tl::unexpected(
        reject(400, "path_param_not_u8", fmt::format("Invalid URL: Cannot parse `{}` to a `u8`", *decoded)));
  }
  return *value;
}

tl::expected<std::string_view, Response> json_body_bytes(const Request& request) {
  const auto* content_type = request.headers.find("content-type");
  if (content_type == nullptr || !is_json_content_type(*content_type)) {
    return tl::unexpected(
        reject(415, "missing_json_content_type", "Expected request with `Content-Type: application/json`"));
  }
  if (request.body_state == BodyState::TooLarge || request.body.size() > max_body_size) {
    return tl::unexpected(
        reject(413, "length_limit_exceeded", "Failed to buffer the request body: length limit exceeded"));
  }
  return std::string_view(request.body);
}

}  // namespace ostrel::http
