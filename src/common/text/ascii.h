/*
 * Compares and folds single bytes without consulting the locale, so bytes of 0x80 and above pass
 * through unchanged and UTF-8 text stays intact.
 */
#pragma once
// ASCII-only text helpers for protocol texts (header names, file names, version pieces). Pure.

#include <string>
#include <string_view>

namespace kestrova {

// Without leading and trailing " \t\r\n\f\v".
[[nodiscard]] inline std::string_view trim_ascii_white(std::string_view text) {
  constexpr std::string_view kWhite = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  // For " ab " `first` is 1 and the last kept index is 2, so the length is 2 - 1 + 1 = 2. The
  // backward search cannot fail here, since `first` was found.
  return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

[[nodiscard]] inline char to_lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

[[nodiscard]] inline std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower_ascii(c);
  return out;
}

[[nodiscard]] inline bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (to_lower_ascii(text[i]) != to_lower_ascii(prefix[i])) return false;
  }
  return true;
}

}  // namespace kestrova
