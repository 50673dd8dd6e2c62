#include "http/headers.hpp"

#include <algorithm>

#include "ascii.hpp"

namespace ostrel::http {
namespace {

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii::to_lower);
  return out;
}

}  // namespace

void Headers::add(std::string_view name, std::string_view value) { fields_.push_back({to_lower(name), std::string(value)}); }

const std::string* Headers::find(std::string_view name) const {
  const auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return ascii::equal_ignoring_case(f.name, name); });
  return it == fields_.end() ? nullptr : &it->value;
}

}  // namespace ostrel::http
