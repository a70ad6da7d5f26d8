/*
 * Parses colour texts into straight RGBA floats. The entry point checks and trims the text,
 * matches the few named colours, and hands the rest to the hexadecimal or the rgb parser by its
 * prefix. Both parsers reduce their channels to whole bytes before dividing by 255, so equal
 * colours written in different notations come out as equal floats. A piece that fails to parse
 * makes the whole text fail, and the caller's fallback then applies.
 */
#include "app/render/color_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "common/text/utf8.h"

namespace kestrova {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Changes only the ASCII letters, so the result does not depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// A decimal floating-point number as a piece of a colour text: an optional sign, digits with an optional
// fraction and exponent, or the words inf, infinity and nan in any case. Nothing else (no white space, no
// hexadecimal).
std::optional<float> parse_float(std::string_view s) {
  bool negative = false;
  // The sign is taken off here because std::from_chars does not accept a leading plus. It is put
  // back at the end, and a second sign fails for want of digits.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string lower = ascii_lower(s);
  float value = 0;
  if (lower == "inf" || lower == "infinity") {
    value = INFINITY;
  } else if (lower == "nan") {
    value = NAN;
  } else {
    // The shape is checked by hand before the conversion. Digits on both sides of the point share
    // one counter, so "5." and ".5" pass while "." alone does not.
    std::size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      std::size_t exponent_digits = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent_digits;
      if (exponent_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Out of range: from_chars leaves the value alone; the nearest float is 0 or an infinity.
    if (ec == std::errc::result_out_of_range) {
      bool tiny = lower.find("e-") != std::string::npos;
      value = tiny ? 0.0f : INFINITY;
    } else if (ec != std::errc() || end != s.data() + s.size()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

std::string_view trim(std::string_view s) {
  return trim_unicode_whitespace(s);
}

// Clamped to 0..255 and rounded half away from zero; NaN gives 0.
int to_byte(float v) {
  // NaN would pass through std::clamp, and converting it to int is undefined, so it is caught
  // first. Infinities are clamped to 0 or 255.
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::round(std::clamp(v, 0.0f, 255.0f)));
}

// "50%" gives 0.5 * 255 = 127.5, which rounds to 128. The inner trim also allows white space
// before the percent sign.
std::optional<int> channel(std::string_view piece) {
  if (piece.ends_with('%')) {
    auto v = parse_float(trim(piece.substr(0, piece.size() - 1)));
    if (!v) return std::nullopt;
    return to_byte(*v / 100.0f * 255.0f);
  }
  auto v = parse_float(piece);
  if (!v) return std::nullopt;
  return to_byte(*v);
}

// Unlike a colour channel, a bare number here is a fraction: 0.75 gives 191.25 and so 191, and 2
// is held at 255.
std::optional<int> alpha_channel(std::string_view piece) {
  bool percent = piece.ends_with('%');
  auto v = parse_float(percent ? trim(piece.substr(0, piece.size() - 1)) : piece);
  if (!v) return std::nullopt;
  return to_byte((percent ? *v / 100.0f : *v) * 255.0f);
}

Rgba from_bytes(int r, int g, int b, int a) {
  return Rgba{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
              static_cast<float>(a) / 255.0f};
}

std::optional<Rgba> parse_hex(std::string_view digits) {
  std::vector<int> d;
  for (char c : digits) {
    int v = hex_digit(c);
    if (v < 0) return std::nullopt;
    d.push_back(v);
  }
  switch (d.size()) {
    case 3:
    case 4:
      // Multiplying by 17 repeats the digit: 3 becomes 0x33, or 51, and f becomes 255. Without a
      // fourth digit the colour is opaque.
      return from_bytes(d[0] * 17, d[1] * 17, d[2] * 17, d.size() == 4 ? d[3] * 17 : 255);
    case 6:
    case 8:
      return from_bytes(d[0] * 16 + d[1], d[2] * 16 + d[3], d[4] * 16 + d[5],
                        d.size() == 8 ? d[6] * 16 + d[7] : 255);
    default:
      return std::nullopt;
  }
}

std::optional<Rgba> parse_rgb(std::string_view s) {
  std::size_t open = s.find('('), close = s.rfind(')');
  // Rejecting a closing bracket that stands before the opening one keeps the length below from
  // wrapping.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  std::string_view inner = s.substr(open + 1, close - open - 1);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The index runs one past the end so that the last piece is closed without a separator. Empty
  // pieces are dropped, and a space does not separate, so "rgb(1 2 3)" is one piece and fails the
  // count below.
  for (std::size_t i = 0; i <= inner.size(); ++i) {
    if (i == inner.size() || inner[i] == ',' || inner[i] == '/') {
      std::string_view piece = trim(inner.substr(start, i - start));
      if (!piece.empty()) pieces.push_back(piece);
      start = i + 1;
    }
  }
  if (pieces.size() < 3) return std::nullopt;
  auto r = channel(pieces[0]), g = channel(pieces[1]), b = channel(pieces[2]);
  if (!r || !g || !b) return std::nullopt;
  int a = 255;
  if (pieces.size() > 3) {
    auto parsed = alpha_channel(pieces[3]);
    if (!parsed) return std::nullopt;
    a = *parsed;
  }
  return from_bytes(*r, *g, *b, a);
}

}  // namespace

std::optional<Rgba> parse_color_text(std::string_view text) {
  // Checked before the trim, which works on Unicode white space.
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string_view s = trim_unicode_whitespace(text);
  if (s.empty()) return std::nullopt;
  if (s == "transparent" || s == "none") return Rgba{0, 0, 0, 0};
  if (s == "black") return Rgba{0, 0, 0, 1};
  if (s == "white") return Rgba{1, 1, 1, 1};
  if (s.starts_with('#')) return parse_hex(s.substr(1));
  // Takes in "rgba" as well; the number of pieces decides whether there is an alpha, not the
  // prefix.
  if (s.starts_with("rgb")) return parse_rgb(s);
  return std::nullopt;
}

Rgba parse_color_or(std::string_view text, Rgba fallback) {
  return parse_color_text(text).value_or(fallback);
}

Rgba scale_color_alpha(Rgba color, float factor) {
  float a = color.a * factor;
  // The finite test comes first because a positive infinity would otherwise be clamped to 1. A
  // product of 1.5 is held at 1.
  color.a = std::isfinite(a) ? std::min(1.0f, std::max(0.0f, a)) : 0.0f;
  return color;
}

}  // namespace kestrova
