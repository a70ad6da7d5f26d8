#pragma once
// Text of annotations drawn from the annotation font set's files (FreeType, unhinted, fractional sizes),
// not through the UI's text system: one line, no kerning, one glyph per character. Same thread rules as
// the canvas; the fonts themselves are shared read-only.

#include <cstdint>
#include <memory>
#include <string_view>

#include "app/render/canvas.h"

namespace kestrova::render {

// Canvas units at the requested size.
struct TextMetrics {
  float width = 0;
  float ascent = 0;
  float descent = 0;  // positive below the baseline
};

// From the font's advances and line metrics; without a font (or metrics) an estimate: 0.55 × size a
// character, ascent 0.8 × size, descent 0.2 × size.
[[nodiscard]] TextMetrics measure_text(std::string_view text, std::string_view family, float size, bool bold);

inline constexpr std::uint64_t kTextRasterBudget = std::uint64_t{16} << 20;

// Rasterised labels (the glyph coverage of a whole text run) by font, size, text and pixel scale, least
// recently used out past the byte budget: the frame composer draws the same subtitle and shortcut labels
// frame after frame, and a zoom or an output size is a new scale. A label above a quarter of the budget is
// made for its draw and not kept. Any thread: one lock, not held while a label is rasterised (two threads
// may then make the same one; both are equal). Its owner is `RenderCaches`.
class TextRasterCache {
 public:
  TextRasterCache();
  ~TextRasterCache();
  TextRasterCache(const TextRasterCache&) = delete;
  TextRasterCache& operator=(const TextRasterCache&) = delete;

  struct State;  // text.cpp
  [[nodiscard]] State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct TextRasterStats {
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t peak_bytes = 0;  // the most the labels ever held at once
  std::uint64_t rasterised = 0;  // labels made for the cache (misses)
};
[[nodiscard]] TextRasterStats text_raster_stats(const TextRasterCache& cache);
void clear_text_raster_cache(TextRasterCache& cache);

// The baseline starts at (x, y) unless centred; the glyphs are rasterised at the canvas's own pixel size
// (at most 800 px), overlapping glyphs keep the larger coverage, and the label is drawn through the canvas
// transform, casting its shadow. Only the part of the label that can reach the canvas and holds ink is
// drawn. With `cache`, the label's coverage is kept there for the next draw of the same run at the same
// scale; the pixels are the same either way.
void draw_text(Canvas& canvas, std::string_view text, std::string_view family, bool bold, float size, float x,
               float y, Color color, bool center_x, bool center_y, TextRasterCache* cache = nullptr);

}  // namespace kestrova::render
