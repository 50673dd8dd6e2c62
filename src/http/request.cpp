#include "http/request.hpp"

#include <algorithm>
#include <optional>

namespace ostrel::http {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// RFC 3986 3.1: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool is_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return false;
  for (const char c : text) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// What follows the authority of an absolute-form target ("https://host/path?query"); nullopt for any
// other form.
std::optional<std::string_view> after_authority(std::string_view target) {
  const auto separator = target.find("://");
  if (separator == std::string_view::npos || !is_scheme(target.substr(0, separator))) return std::nullopt;
  const auto authority = target.substr(separator + 3);
  return authority.substr(std::min(authority.find_first_of("/?#"), authority.size()));
}

}  // namespace

void Request::set_target(std::string_view target, std::string_view display_uri) {
  const auto absolute_rest = after_authority(target);
  const auto origin = absolute_rest.value_or(target);
  const auto question = origin.find('?');
  path.assign(origin.substr(0, question));
  // "https://host" and "https://host?query" name the root.
  if (absolute_rest && path.empty()) path = "/";
  query.assign(question == std::string_view::npos ? std::string_view{} : origin.substr(question + 1));
  uri.assign(display_uri);
}

}  // namespace ostrel::http
