#pragma once
// A font file parsed once (FreeType): its bytes, line metrics and glyph advances.
//
// A `FontFile` is immutable after `load` and may be shared by any number of threads. FreeType objects are
// not thread-safe, so each thread that measures gets its own FreeType face over the shared bytes, made on
// its first call and kept until the thread ends.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

// Horizontal line metrics in font units (the "hhea" table).
struct FontLineMetrics {
  int units_per_em = 0;
  int ascender = 0;
  int descender = 0;  // negative below the baseline
};

// Where an unhinted glyph's coverage bitmap lies, in whole pixels: its left edge right of the pen and its
// bottom edge above the baseline (up is positive), and how far the pen moves after it.
struct GlyphBox {
  int xmin = 0;
  int ymin = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double advance = 0;  // pixels, fractional
};

// One glyph's 8-bit coverage, `box.width` × `box.height` bytes, rows top to bottom; none when the caller
// did not want the pixels (the box is then the outline's, a pixel wider on every side than its bitmap).
struct GlyphBitmap {
  GlyphBox box;
  std::optional<std::vector<std::uint8_t>> coverage;
};

class FontFile {
 public:
  // Parses `bytes` as a TrueType or OpenType font, or face `face_index` of a collection.
  [[nodiscard]] static std::expected<std::shared_ptr<const FontFile>, std::string> load(std::string bytes,
                                                                                        int face_index);
  ~FontFile();
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;

  // Null when the font has no horizontal metrics (or no units per em).
  [[nodiscard]] const FontLineMetrics* line_metrics() const { return has_metrics_ ? &metrics_ : nullptr; }

  // The sum of the advance widths, in font units, of the characters of the UTF-8 `text` (one glyph per
  // character, no kerning; a character the font lacks counts with the advance of its missing-glyph box;
  // an invalid byte counts as U+FFFD).
  [[nodiscard]] double advance_sum(std::string_view text) const;

  // Whether the font maps `c` to a glyph of its own (not the missing-glyph box).
  [[nodiscard]] bool has_glyph(char32_t c) const;

  // Character `c` at `pixel_size` pixels to the em (fractional sizes kept, no hinting). The outline is
  // measured first and rendered only when `wanted` (when given) accepts its box, so a caller skips the
  // glyphs that land nowhere it draws. None when the face cannot load the glyph or the size is not a
  // positive number of at most 16384.
  [[nodiscard]] std::optional<GlyphBitmap> rasterize_glyph(
      char32_t c, float pixel_size, const std::function<bool(const GlyphBox&)>& wanted = {}) const;

 private:
  struct Shared;
  explicit FontFile(std::shared_ptr<const Shared> shared);

  std::shared_ptr<const Shared> shared_;  // bytes and face index; the per-thread faces hold it too
  std::uint64_t serial_ = 0;              // keys this font's faces in each thread's cache
  FontLineMetrics metrics_;
  bool has_metrics_ = false;
};

}  // namespace kestrova::platform
