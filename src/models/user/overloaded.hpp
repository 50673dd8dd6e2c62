// One callable from several lambdas, for std::visit over the error variants.
#pragma once

namespace ostrel::models::user {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace ostrel::models::user
