// The keyboard overlay's modifier symbols.

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "app/video/modifier_keys.h"

namespace kestrova {
namespace {

// Looks up the symbol drawn for a modifier key by its exact name. Case matters, so "Shift" finds
// nothing, and neither does "ctrl" or an empty name; a miss is an empty optional, not an empty
// string.
TEST(ModifierKeys, SymbolsByExactName) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> symbol;
  };
  const Case cases[] = {
      {"command", "\u2318"}, {"control", "\u2303"}, {"option", "\u2325"}, {"shift", "\u21E7"},
      {"fn", "fn"},          {"meta", "\u229E"},    {"alt", "Alt"},       {"Shift", std::nullopt},
      {"", std::nullopt},    {"ctrl", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modifier_key_symbol(c.name), c.symbol);
  }
}

}  // namespace
}  // namespace kestrova
