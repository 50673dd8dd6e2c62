#include "http/headers.hpp"

#include <algorithm>

namespace ostrel::http {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool equal_ignoring_case(std::string_view stored_lower, std::string_view name) {
  return stored_lower.size() == name.size() &&
         std::equal(stored_lower.begin(), stored_lower.end(), name.begin(), [](char a, char b) { return a == lower(b); });
}

}  // namespace

void Headers::add(std::string_view name, std::string_view value) { fields_.push_back({to_lower(name), std::string(value)}); }

const std::string* Headers::find(std::string_view name) const {
  const auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equal_ignoring_case(f.name, name); });
  return it == fields_.end() ? nullptr : &it->value;
}

}  // namespace ostrel::http
