/*
 * Turns a number into badge text: the value is first brought to a whole number within range, then
 * spelled by the branch its style selects.
 */
#include "app/annotation/number_label.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

namespace kestrova {

std::string format_number_label(double value, std::string_view style) {
  constexpr double kLargest = 4294967295.0;
  // NaN compares false everywhere and so stays at the floor.
  const double rounded = std::round(std::max(value, 1.0));
  // Bounded before the cast, since converting infinity or NaN to an integer is undefined.
  const auto n = static_cast<std::uint64_t>(std::isnan(rounded) ? 1.0 : std::min(rounded, kLargest));
  if (style == "roman") {
    static constexpr std::array<std::pair<std::uint64_t, const char*>, 12> kNumerals{{
        {900, "CM"},
        {500, "D"},
        {400, "CD"},
        {100, "C"},
        {90, "XC"},
        {50, "L"},
        {40, "XL"},
        {10, "X"},
        {9, "IX"},
        {5, "V"},
        {4, "IV"},
        {1, "I"},
    }};
    std::string out;
    std::uint64_t rest = n;
    // Thousands have no larger numeral: a huge value is a long run of M.
    out.append(rest / 1000, 'M');
    rest %= 1000;
    // Largest first, with pairs such as CM included, so plain subtraction works: 994 gives CM, XC,
    // IV.
    for (const auto& [amount, text] : kNumerals) {
      for (; rest >= amount; rest -= amount) out += text;
    }
    return out;
  }
  if (style == "alpha-upper" || style == "alpha-lower") {
    const char first = style == "alpha-upper" ? 'A' : 'a';
    std::string out;
    // No letter stands for zero, hence the minus one: 28 gives B, then rest 1 gives A, so "AB".
    for (std::uint64_t rest = n; rest > 0; rest = (rest - 1) / 26)
      out.insert(out.begin(), static_cast<char>(first + (rest - 1) % 26));
    return out;
  }
  return std::to_string(n);
}

}  // namespace kestrova
