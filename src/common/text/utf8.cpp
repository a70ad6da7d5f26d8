/*
 * Functions that accept arbitrary bytes (the check, the replacement and the lossy decoding) step
 * through the text with `valid_sequence_length`, which alone decides what is well formed. The
 * trimming, splitting and cutting functions instead take the length from the lead byte and rely on
 * their input being valid already. Those that return views point into the caller's bytes, so the
 * text must outlive the result.
 */
#include "common/text/utf8.h"

#include "common/text/code_points.h"

#include <cstdint>

namespace kestrova {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character starting at `i` of valid UTF-8; returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    out = b;
    return 1;
  }
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // The mask keeps the lead byte's payload bits, and each following byte adds six more. For E2 82
  // AC `len` is 3, the mask 0x0F leaves 2, and the two steps give 0x82 and then 0x20AC.
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  out = c;
  return len;
}

}  // namespace

namespace {

// The length of the well-formed sequence that starts at p[i] (i < n), or 0 when none starts there.
std::size_t valid_sequence_length(const unsigned char* p, std::size_t i, std::size_t n) {
  const unsigned char b = p[i];
  if (b < 0x80) return 1;
  std::size_t len;
  // Bounds for the second byte only. Narrowing them refuses overlong forms (E0 80.., F0 80..),
  // surrogates (ED A0..) and values above U+10FFFF (F4 90..).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0 and C1 (which could only start overlong forms) and F5 to FF start
    // nothing.
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end on a cut-off
  // sequence.
  if (i + len > n) return 0;
  if (p[i + 1] < lo || p[i + 1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, p + i, 8);
      // A set high bit means that one of the eight bytes is not ASCII. The check below then takes
      // one character, and the fast path is tried again after it.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const std::size_t len = valid_sequence_length(p, i, n);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    const std::size_t len = valid_sequence_length(p, i, n);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Skips one byte, not the whole broken sequence, so a cut-off E2 82 at the end yields two
      // U+FFFD.
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view cut_to_utf16_units(std::string_view text, std::size_t max_units) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::size_t width = len == 4 ? 2 : 1;  // characters above U+FFFF take a surrogate pair
    // With a limit of 2, an ASCII letter followed by a character above U+FFFF stops here at 1 + 2
    // > 2, and only the letter is kept.
    if (units + width > max_units) break;
    units += width;
    i += len;
  }
  return text.substr(0, i);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    std::size_t len = decode_at(text, begin, c);
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    decode_at(text, start, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t need = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + need > text.size()) break;  // a cut-off last character is not white space
    char32_t c;
    std::size_t len = decode_at(text, i, c);
    if (is_white_space(c)) {
      // Between adjacent white-space characters `i` equals `start`, so no empty piece is added.
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

std::string_view strip_line_ending(std::string_view line) {
  // The order matters: "a\r\n" loses both characters, but "a\n\r" only its "\r". A final "\r"
  // without "\n" goes too.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  // Each byte yields at most one character, so this is enough for the whole result.
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = valid_sequence_length(p, i, bytes.size());
    if (len == 0) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    char32_t c = 0;
    decode_at(bytes, i, c);
    out.push_back(c);
    i += len;
  }
  return out;
}

// Expects a Unicode scalar value and does not check it: a surrogate would come out as three bytes
// that `is_valid_utf8` refuses.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace kestrova
