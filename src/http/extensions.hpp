// Typed values attached to a request by the layers it passes (the caller's permissions record).
#pragma once

#include <any>
#include <typeindex>
#include <utility>
#include <vector>

namespace ostrel::http {

class Extensions {
 public:
  template <typename T>
  void insert(T value) {
    for (auto& [type, stored] : values_) {
      if (type == typeid(T)) {
        stored = std::move(value);
        return;
      }
    }
    values_.emplace_back(std::type_index(typeid(T)), std::any(std::move(value)));
  }

  template <typename T>
  [[nodiscard]] const T* get() const {
    for (const auto& [type, stored] : values_) {
      if (type == typeid(T)) return std::any_cast<T>(&stored);
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::type_index, std::any>> values_;
};

}  // namespace ostrel::http
