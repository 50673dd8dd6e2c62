// One callable from several lambdas, for std::visit over a variant's alternatives.
#pragma once

namespace ostrel {

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

// Spelled out for compilers without class template argument deduction for aggregates (clang 14).
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace ostrel
