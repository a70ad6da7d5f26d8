#pragma once
// Text of annotations drawn from the annotation font set's files (FreeType, unhinted, fractional sizes),
// not through the UI's text system: one line, no kerning, one glyph per character. Same thread rules as
// the canvas; the fonts themselves are shared read-only.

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

// The baseline starts at (x, y) unless centred; the glyphs are rasterised at the canvas's own pixel size
// (at most 800 px), overlapping glyphs keep the larger coverage, and the label is drawn through the canvas
// transform, casting its shadow. Only the part of the label that can reach the canvas is rasterised.
void draw_text(Canvas& canvas, std::string_view text, std::string_view family, bool bold, float size, float x,
               float y, Color color, bool center_x, bool center_y);

}  // namespace kestrova::render
