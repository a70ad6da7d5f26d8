#pragma once
// One callable from several lambdas, for std::visit over a variant: `std::visit(Overloaded{a, b}, v)`.

namespace kestrova {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace kestrova
