/*
 * Turns colour texts into hue, saturation and value and back, decides which typed texts count as
 * colours, and derives a colour from a moment in time. Reading goes through parse_color; each text
 * made here leaves through hex_text, which has no place for alpha. rgb_to_hsv does no acceptance
 * check, so a caller holding typed text asks is_color_text or normalized_color_text first.
 */
#include "app/ui/color_hsv.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "app/theme/color.h"

namespace kestrova {
namespace {

constexpr float kEpsilon = 1.1920929e-7f;  // 2^-23

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string hex_text(unsigned r, unsigned g, unsigned b) {
  return fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
}

bool is_functional(std::string_view text, std::string_view name) {
  // The size test rejects "rgb(" and keeps the index in range. The "(" must follow the name
  // directly, so "rgba(...)" does not match "rgb".
  return text.size() > name.size() + 1 && text.substr(0, name.size()) == name && text[name.size()] == '(' &&
         text.back() == ')';
}

}  // namespace

Hsv rgb_to_hsv(std::string_view color_text) {
  const Rgba c = parse_color(color_text);
  const float max = std::max({c.r, c.g, c.b});
  const float min = std::min({c.r, c.g, c.b});
  const float delta = max - min;
  float hue = 0;
  // A difference this small counts as grey and leaves the hue at 0, which also avoids dividing by
  // zero.
  if (delta > kEpsilon) {
    if (max == c.r) {
      hue = 60.0f * std::fmod((c.g - c.b) / delta, 6.0f);
    } else if (max == c.g) {
      hue = 60.0f * ((c.b - c.r) / delta + 2.0f);
    } else {
      hue = 60.0f * ((c.r - c.g) / delta + 4.0f);
    }
    // Only the red branch can be negative: for "#ff0080" it gives about -30.1, which becomes
    // 329.9.
    if (hue < 0) hue += 360.0f;
  }
  return Hsv{hue, max <= kEpsilon ? 0.0f : delta / max, max};
}

std::string hsv_to_rgb(Hsv hsv) {
  float sector = std::fmod(hsv.hue / 60.0f, 6.0f);
  if (sector < 0) sector += 6.0f;
  const float c = hsv.saturation * hsv.value;
  const float x = c * (1.0f - std::fabs(std::fmod(sector, 2.0f) - 1.0f));
  const float m = hsv.value - c;
  float r = 0, g = 0, b = 0;
  switch (static_cast<int>(sector)) {
    case 0:
      r = c, g = x;
      break;
    case 1:
      r = x, g = c;
      break;
    case 2:
      g = c, b = x;
      break;
    case 3:
      g = x, b = c;
      break;
    case 4:
      r = x, b = c;
      break;
    // Sector 5, and also 6, which a tiny negative hue can reach when adding 6 rounds up; x is then
    // 0, so the result is still that of hue 0.
    default:
      r = c, b = x;
      break;
  }
  const auto channel = [m](float v) {
    const float scaled = std::round((v + m) * 255.0f);
    return static_cast<unsigned>(std::clamp(scaled, 0.0f, 255.0f));
  };
  return hex_text(channel(r), channel(g), channel(b));
}

bool is_color_text(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '#') {
    const std::string_view digits = text.substr(1);
    return (digits.size() == 6 || digits.size() == 8) &&
           std::ranges::all_of(digits, [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
  }
  return text == "white" || text == "black" || text == "transparent" || text == "none" ||
         is_functional(text, "rgb") || is_functional(text, "rgba") || is_functional(text, "oklch");
}

std::optional<std::string> normalized_color_text(std::string_view text) {
  if (!is_color_text(text)) return std::nullopt;
  const Rgba c = parse_color(trimmed(text));
  const auto byte = [](float v) {
    return static_cast<unsigned>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
  };
  return hex_text(byte(c.r), byte(c.g), byte(c.b));
}

std::string random_color(std::chrono::system_clock::time_point now) {
  constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
          now.time_since_epoch())
          .count();
  std::uint64_t x = kGolden;
  if (ticks >= 0) {
    const auto d = static_cast<std::uint64_t>(ticks);
    // Nanoseconds within the second plus the whole seconds in nanoseconds: 10,000,001 ticks give
    // 100 + 1,000,000,000, before the constant is added.
    x = (d % 10'000'000) * 100 + (d / 10'000'000) * 1'000'000'000 + kGolden;  // wraps
  }
  std::uint64_t z = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  const std::uint64_t w = z ^ (z >> 31);
  // The last shift changes only bits 0 to 32, so red, taken from bits 40 to 47, is the same in z
  // as in w.
  return hex_text(static_cast<unsigned>((z >> 40) & 0xFF), static_cast<unsigned>((w >> 24) & 0xFF),
                  static_cast<unsigned>((w >> 8) & 0xFF));
}

}  // namespace kestrova
