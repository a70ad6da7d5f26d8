/*
 * Finds a key's symbol by a linear scan of a small constant table; the returned views point at
 * string literals and so stay valid for the program's life.
 */
#include "app/video/modifier_keys.h"

#include <array>
#include <utility>

namespace kestrova {

std::optional<std::string_view> modifier_key_symbol(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSymbols{{
      {"command", "\u2318"},
      {"control", "\u2303"},
      {"option", "\u2325"},
      {"shift", "\u21E7"},
      {"fn", "fn"},
      {"meta", "\u229E"},
      {"alt", "Alt"},
  }};
  for (const auto& [key, symbol] : kSymbols)
    if (key == name) return symbol;
  return std::nullopt;
}

}  // namespace kestrova
