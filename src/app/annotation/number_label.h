#pragma once
// The text a number badge shows for its value in the badge style: decimal, Roman numerals, or letters
// counted A, B, … Z, AA, AB (upper or lower case).
//
// Pure; any thread.

#include <string>
#include <string_view>

namespace kestrova {

// The value rounded (halves away from zero), at least 1, at most 2^32 − 1. "roman", "alpha-upper",
// "alpha-lower"; any other style is decimal.
[[nodiscard]] std::string format_number_label(double value, std::string_view style);

}  // namespace kestrova
