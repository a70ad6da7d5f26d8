/*
 * Checks the text a numbered label shows for a value and a style, row by row, including values out
 * of range and a style name the formatter does not know.
 */
#include "app/annotation/number_label.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(FormatNumberLabel, Table) {
  struct Case {
    double value;
    const char* style;
    const char* label;
  };
  // Letter labels have no zero digit: 26 one-letter and 676 two-letter labels end at 702, so 703
  // is the first with three.
  const Case cases[] = {
      {1, "numeric", "1"},
      {0.4, "numeric", "1"},  // below 1 is 1
      {-5, "numeric", "1"},
      {2.5, "numeric", "3"},  // halves away from zero
      {std::nan(""), "numeric", "1"},
      {1e20, "numeric", "4294967295"},
      {4, "roman", "IV"},
      {1994, "roman", "MCMXCIV"},
      {4000, "roman", "MMMM"},
      {1, "alpha-upper", "A"},
      {26, "alpha-upper", "Z"},
      {27, "alpha-upper", "AA"},
      {28, "alpha-lower", "ab"},
      {702, "alpha-upper", "ZZ"},
      {703, "alpha-upper", "AAA"},
      {7, "bogus", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " " << c.style);
    EXPECT_EQ(format_number_label(c.value, c.style), c.label);
  }
}

}  // namespace
}  // namespace kestrova
