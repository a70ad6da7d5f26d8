#pragma once
// Whole texts read as unsigned decimal numbers: no white space, no sign but an allowed leading "+".

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova {

enum class LeadingPlus : bool { Refused, Allowed };

// At least one digit and nothing else (after one "+" when allowed); nullopt beyond 32 bits.
[[nodiscard]] inline std::optional<std::uint32_t> parse_u32_decimal(std::string_view text, LeadingPlus plus) {
  if (plus == LeadingPlus::Allowed && text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The process id that names of our leftover files start with: the number before the first "-" of `fields`,
// when something follows that "-" and the number is above 0.
[[nodiscard]] inline std::optional<std::uint32_t> leading_pid(std::string_view fields) {
  const std::size_t dash = fields.find('-');
  if (dash == std::string_view::npos || dash + 1 == fields.size()) return std::nullopt;
  auto pid = parse_u32_decimal(fields.substr(0, dash), LeadingPlus::Refused);
  if (!pid || *pid == 0) return std::nullopt;
  return pid;
}

}  // namespace kestrova
