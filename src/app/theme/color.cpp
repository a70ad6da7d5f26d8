/*
 * Reads colour texts into sRGB and mixes colours in Oklab. `parse_color` picks the notation by
 * prefix, and the reader for each notation falls back to opaque black when its text has too few
 * usable parts. The oklch notation and mixes that keep some alpha both end in `oklab_to_rgba`,
 * which brings a colour that sRGB cannot show back into range. The text views passed between the
 * helpers point into the caller's text and are not kept after the call.
 */
#include "app/theme/color.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

constexpr float kEpsilon = 1.0f / 8388608.0f;  // 2^-23

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Takes off every closing parenthesis at the end, and a missing one is accepted too, so the
// readers need not check for it.
std::string_view strip_trailing_parens(std::string_view text) {
  while (!text.empty() && text.back() == ')') text.remove_suffix(1);
  return text;
}

// A whole finite decimal number, nothing before or after it.
std::optional<float> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text such as "12px"; the finite check is needed because
  // from_chars also reads "inf" and "nan".
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// oklch() component: "none" (any case) is 0; "N%" is N * scale / 100.
std::optional<float> read_oklch_token(std::string_view token, float scale) {
  if (token.size() == 4) {
    std::string lower(token);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "none") return 0.0f;
  }
  if (!token.empty() && token.back() == '%') {
    auto number = read_number(token.substr(0, token.size() - 1));
    if (!number) return std::nullopt;
    // With a scale of 0.4, "50%" gives 50 * 0.4 / 100 = 0.2.
    return *number * scale / 100.0f;
  }
  return read_number(token);
}

// Keeps empty pieces, so the callers must drop or reject them. The loop runs one step past the
// last character to close the final piece, which means even an empty text yields one piece;
// `parse_oklch` relies on that when it takes the first element unchecked.
std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

constexpr Rgba kOpaqueBlack{0, 0, 0, 1};

Rgba parse_oklch(std::string_view body) {
  body = strip_trailing_parens(body);
  auto slash_pieces = split_any(body, "/");
  std::vector<std::string_view> tokens;
  for (auto piece : split_any(slash_pieces[0], " \t\n\r\f\v")) {
    if (!piece.empty()) tokens.push_back(piece);
  }
  if (tokens.size() < 3) return kOpaqueBlack;
  auto l = read_oklch_token(tokens[0], 1.0f);
  auto c = read_oklch_token(tokens[1], 0.4f);
  auto h = read_oklch_token(tokens[2], 1.0f);
  if (!l || !c || !h) return kOpaqueBlack;
  float alpha = 1.0f;
  if (slash_pieces.size() > 1) alpha = read_oklch_token(slash_pieces[1], 1.0f).value_or(1.0f);
  // The hue is in degrees, while cos and sin take radians. Chroma and hue are polar coordinates
  // that become Oklab's a and b.
  const float radians = *h * (std::numbers::pi_v<float> / 180.0f);
  return oklab_to_rgba(Oklab{*l, *c * std::cos(radians), *c * std::sin(radians), alpha});
}

Rgba parse_rgb(std::string_view text) {
  auto open = text.find('(');
  if (open == std::string_view::npos) return kOpaqueBlack;
  std::vector<float> numbers;
  // Splitting "255, 0, 0" leaves empty pieces between comma and space; `read_number` rejects
  // those, so just 255, 0 and 0 are collected.
  for (auto piece : split_any(strip_trailing_parens(text.substr(open + 1)), ",/ ")) {
    if (auto number = read_number(trim(piece))) numbers.push_back(*number);
  }
  if (numbers.size() < 3) return kOpaqueBlack;
  auto channel = [](float v) { return std::clamp(v / 255.0f, 0.0f, 1.0f); };
  return Rgba{channel(numbers[0]), channel(numbers[1]), channel(numbers[2]),
              numbers.size() > 3 ? std::clamp(numbers[3], 0.0f, 1.0f) : 1.0f};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs at least two characters, which the length check in `parse_hex_color` ensures. "80" gives 8
// * 16 + 0 = 128, and 128 / 255 is about 0.502.
float hex_pair(std::string_view pair) {
  int high = hex_digit(pair[0]), low = hex_digit(pair[1]);
  if (high < 0 || low < 0) return 0.0f;
  return static_cast<float>(high * 16 + low) / 255.0f;
}

float linearize(float x) {
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}
float encode_srgb(float x) {
  // Negative input takes the linear branch, so pow is not given a negative base and the result
  // stays negative, which `in_gamut` must see to notice the colour does not fit.
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

// Oklab to unclamped sRGB (may lie outside 0..1).
Rgba oklab_to_srgb_unclamped(float l, float a, float b) {
  const float l_ = l + 0.3963377774f * a + 0.2158037573f * b;
  const float m_ = l - 0.1055613458f * a - 0.0638541728f * b;
  const float s_ = l - 0.0894841775f * a - 1.2914855480f * b;
  // Cubing undoes the cube roots taken in `rgba_to_oklab`; the two matrices there and here must be
  // changed together or round trips drift.
  const float lc = l_ * l_ * l_, mc = m_ * m_ * m_, sc = s_ * s_ * s_;
  return Rgba{encode_srgb(4.0767416621f * lc - 3.3077115913f * mc + 0.2309699292f * sc),
              encode_srgb(-1.2684380046f * lc + 2.6097574011f * mc - 0.3413193965f * sc),
              encode_srgb(-0.0041960863f * lc - 0.7034186147f * mc + 1.7076147010f * sc), 1.0f};
}

bool in_gamut(const Rgba& c) {
  // The small tolerance lets through colours that miss the range by float rounding alone, such as
  // pure white. Callers clip afterwards to remove the excess.
  auto ok = [](float v) { return v >= -0.00001f && v <= 1.00001f; };
  return ok(c.r) && ok(c.g) && ok(c.b);
}

Rgba clip(Rgba c) {
  return Rgba{std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f), c.a};
}

}  // namespace

Rgba parse_hex_color(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // The substr calls below depend on this check for their bounds.
  if (text.size() != 6 && text.size() != 8) return kOpaqueBlack;
  return Rgba{hex_pair(text.substr(0, 2)), hex_pair(text.substr(2, 2)), hex_pair(text.substr(4, 2)),
              text.size() == 8 ? hex_pair(text.substr(6, 2)) : 1.0f};
}

// Matching is case-sensitive and goes by prefix after trimming. "rgb" also covers "rgba(", because
// `parse_rgb` looks for the parenthesis itself, while `parse_oklch` is given just the text behind
// its own.
Rgba parse_color(std::string_view text) {
  text = trim(text);
  if (text.starts_with("#")) return parse_hex_color(text);
  if (text.starts_with("oklch(")) return parse_oklch(text.substr(6));
  if (text.starts_with("rgb")) return parse_rgb(text);
  if (text == "white") return Rgba{1, 1, 1, 1};
  if (text == "transparent" || text == "none") return Rgba{0, 0, 0, 0};
  return kOpaqueBlack;  // "black" and everything unrecognised
}

Oklab rgba_to_oklab(Rgba color) {
  const float r = linearize(color.r), g = linearize(color.g), b = linearize(color.b);
  const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return Oklab{0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
               1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
               0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s, color.a};
}

Rgba oklab_to_rgba(Oklab color) {
  const float alpha = std::clamp(color.alpha, 0.0f, 1.0f);
  Rgba direct = oklab_to_srgb_unclamped(color.l, color.a, color.b);
  if (in_gamut(direct)) {
    direct = clip(direct);
    direct.a = alpha;
    return direct;
  }
  // These exits must come before the search, which assumes that the grey of this lightness fits
  // into sRGB; that does not hold at or beyond the two ends.
  if (color.l >= 1.0f) return Rgba{1, 1, 1, alpha};
  if (color.l <= 0.0f) return Rgba{0, 0, 0, alpha};

  const float chroma = std::hypot(color.a, color.b);
  const float hue = std::atan2(color.b, color.a);
  // Bisects the chroma at fixed lightness and hue. `lo` is a chroma that fits (zero, a grey, at
  // the start) and `hi` is one that does not. Each step halves the gap, so a chroma of 0.4 takes
  // at most 12 steps to get within 0.0001.
  float lo = 0.0f, hi = chroma;
  while (hi - lo > 0.0001f) {
    const float mid = (lo + hi) / 2.0f;
    const float a = mid * std::cos(hue), b = mid * std::sin(hue);
    Rgba candidate = oklab_to_srgb_unclamped(color.l, a, b);
    if (in_gamut(candidate)) {
      lo = mid;
      continue;
    }
    Rgba clipped = clip(candidate);
    Oklab back = rgba_to_oklab(clipped);
    // Measures in Oklab how far clipping moved the candidate. Below 0.02 the clipped colour is
    // taken at once, which keeps more chroma than searching on for an exact fit.
    if (std::hypot(back.l - color.l, back.a - a, back.b - b) < 0.02f) {
      clipped.a = alpha;
      return clipped;
    }
    hi = mid;
  }
  // `lo` rather than `hi`, since it is the side known to fit; the clip removes what the tolerance
  // let through.
  Rgba result = clip(oklab_to_srgb_unclamped(color.l, lo * std::cos(hue), lo * std::sin(hue)));
  result.a = alpha;
  return result;
}

Rgba mix_colors(Rgba a, float weight_a, Rgba b, float weight_b) {
  const Oklab la = rgba_to_oklab(a), lb = rgba_to_oklab(b);
  float wa = weight_a / 100.0f, wb = weight_b / 100.0f;
  const float sum = wa + wb;
  // Weights that add up to nothing would divide by zero. Setting both to zero makes the alpha
  // below zero as well, so the result is transparent.
  if (sum <= kEpsilon) {
    wa = wb = 0.0f;
  } else {
    wa /= sum;
    wb /= sum;
  }
  const float alpha = wa * la.alpha + wb * lb.alpha;
  if (alpha <= kEpsilon) return Rgba{0, 0, 0, 0};
  // Weighting by alpha keeps a transparent colour from tinting the other. Opaque white and
  // transparent at 50 each give alpha 0.5 and lightness (0.5 * 1 * L) / 0.5 = L, so white stays
  // white at half opacity. The division needs the alpha check above.
  auto channel = [&](float ca, float cb) { return (wa * la.alpha * ca + wb * lb.alpha * cb) / alpha; };
  return oklab_to_rgba(Oklab{channel(la.l, lb.l), channel(la.a, lb.a), channel(la.b, lb.b), alpha});
}

Rgba mix_color_ratio(Rgba a, float percent_a, Rgba b) {
  return mix_colors(a, percent_a, b, 100.0f - percent_a);
}

Rgba mix_color_texts(std::string_view a, float percent_a, std::string_view b) {
  return mix_color_ratio(parse_color(a), percent_a, parse_color(b));
}

}  // namespace kestrova
