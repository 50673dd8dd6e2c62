// One callable from several lambdas, for std::visit over a variant's alternatives.
#pragma once

namespace ostrel {

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace ostrel
