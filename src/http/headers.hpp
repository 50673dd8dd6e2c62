// Header fields of a request or response, in arrival order, names kept in lower case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::http {

class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // Appends a field; the name is stored in lower case.
  void add(std::string_view name, std::string_view value);
  // The first value of a field, or null when absent. Names compare without regard to case.
  [[nodiscard]] const std::string* find(std::string_view name) const;

  [[nodiscard]] auto begin() const { return fields_.begin(); }
  [[nodiscard]] auto end() const { return fields_.end(); }
  [[nodiscard]] std::size_t size() const { return fields_.size(); }
  void reserve(std::size_t n) { fields_.reserve(n); }

 private:
  std::vector<Field> fields_;
};

}  // namespace ostrel::http
