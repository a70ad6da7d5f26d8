#pragma once
// Float to integer conversion that never has undefined behaviour: a plain cast of an out-of-range or NaN
// value is undefined in C++, and pixel code meets such values from hand-edited documents.

#include <cmath>
#include <concepts>
#include <limits>

namespace kestrova {

// Truncates toward zero, then clamps to the range of `Int`; NaN gives 0 and infinities the range's ends.
template <std::integral Int, std::floating_point Float>
[[nodiscard]] constexpr Int saturating_cast(Float value) {
  if (std::isnan(value)) return 0;
  constexpr Float lo = static_cast<Float>(std::numeric_limits<Int>::min());
  // The largest value is 2^n - 1, not representable as a float: compare against 2^n instead.
  constexpr Float hi_exclusive = static_cast<Float>(std::numeric_limits<Int>::max() / 2 + 1) * Float{2};
  if (value <= lo) return std::numeric_limits<Int>::min();
  if (value >= hi_exclusive) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

}  // namespace kestrova
