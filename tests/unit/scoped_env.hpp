// Environment variables for one test: set or removed on construction, their former values put back at the end.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::test {

class ScopedEnv {
 public:
  using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // Each name gets its value, or is removed when the value is nullopt.
  explicit ScopedEnv(const Changes& changes) {
    for (const auto& [name, value] : changes) {
      const char* const old = std::getenv(name.c_str());
      saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
      apply(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  Changes saved_;
};

}  // namespace ostrel::test
