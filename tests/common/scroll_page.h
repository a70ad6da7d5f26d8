#pragma once
// A known tall page and grabs cut from it, the way a scrolled window shows it: a window of `h` rows at a
// given offset, optionally with a fixed header or footer painted over its top or bottom rows.

#include <cstdint>
#include <vector>

#include "common/scroll/scroll_png.h"

namespace kestrova::test {

struct Page {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<std::uint8_t> rgba;

  [[nodiscard]] const std::uint8_t* row(std::uint64_t y) const { return rgba.data() + y * width * 4; }
};

// Every row different: noise from a hash of (x, y, seed).
inline std::uint32_t mix(std::uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  v *= 0xc4ceb9fe1a85ec53ull;
  v ^= v >> 33;
  return static_cast<std::uint32_t>(v);
}

// `period` > 0 repeats the rows with that period (a striped page), from row `stripes_from` to row
// `stripes_to` (the whole page by default).
inline Page make_page(std::uint64_t width, std::uint64_t height, std::uint64_t seed, std::uint64_t period = 0,
                      std::uint64_t stripes_from = 0, std::uint64_t stripes_to = UINT64_MAX) {
  Page p{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::uint64_t y = 0; y < height; ++y) {
    const bool striped = period && y >= stripes_from && y < stripes_to;
    const std::uint64_t source_row = striped ? (1ull << 40) + y % period : y;
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint32_t v = mix(seed * 0x9E3779B97F4A7C15ull + source_row * 1000003 + x);
      std::uint8_t* px = p.rgba.data() + (y * width + x) * 4;
      px[0] = static_cast<std::uint8_t>(v);
      px[1] = static_cast<std::uint8_t>(v >> 8);
      px[2] = static_cast<std::uint8_t>(v >> 16);
      px[3] = 255;
    }
  }
  return p;
}

// What text views show: a plain white page with a line of dark "glyphs" every 20 rows (12 rows of ink,
// 8 blank), each line different, so only the true scroll joins every row while blank bands fit anywhere.
inline Page make_text_page(std::uint64_t width, std::uint64_t height, std::uint64_t seed) {
  Page p{width, height, std::vector<std::uint8_t>(width * height * 4, 255)};
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t line = y / 20, in_line = y % 20;
    if (in_line < 4 || in_line >= 16) continue;
    const std::uint64_t line_width = 40 + mix(seed + line) % (width > 60 ? width - 60 : 1);
    for (std::uint64_t x = 10; x < std::min(width, 10 + line_width); ++x) {
      if (mix(seed * 31 + line * 7919 + (x / 3) * 131 + in_line) % 3 != 0) continue;
      std::uint8_t* px = p.rgba.data() + (y * width + x) * 4;
      px[0] = px[1] = px[2] = 20;
    }
  }
  return p;
}

// Rows [offset, offset + h) of `page`, then `header` rows over the top and `footer` rows over the bottom.
inline std::vector<std::uint8_t> grab(const Page& page, std::uint64_t offset, std::uint64_t h,
                                      const Page* header = nullptr, const Page* footer = nullptr) {
  const std::uint64_t row_bytes = page.width * 4;
  std::vector<std::uint8_t> out(page.row(offset), page.row(offset) + h * row_bytes);
  if (header) std::copy(header->rgba.begin(), header->rgba.end(), out.begin());
  if (footer)
    std::copy(footer->rgba.begin(), footer->rgba.end(),
              out.end() - static_cast<std::ptrdiff_t>(footer->rgba.size()));
  return out;
}

// The stitched image of the frames, row by row.
inline std::vector<std::uint8_t> stitch(const std::vector<ScrollFrame>& frames) {
  std::vector<std::uint8_t> out;
  if (frames.empty()) return out;
  const std::uint64_t row_bytes = frames.front().width * 4;
  for_each_stitched_row(frames, [&](const std::uint8_t* row) {
    out.insert(out.end(), row, row + row_bytes);
    return true;
  });
  return out;
}

}  // namespace kestrova::test
