#pragma once
// The recorded pointer drawn again on a composed video frame: its shape from an SVG template in the
// style's colours (or a custom picture), pulsing on clicks, fading out when idle and smeared along its
// motion. Glyph rasters are shared through a cache that its owner keeps (`RenderCaches`), bounded by a
// byte budget: the pixel size changes on every frame of a zoom transition, so an unbounded cache would
// grow for the whole of a long export. Any thread; each cache has its own lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/canvas.h"
#include "app/render/images.h"
#include "app/video/project/recording_data.h"
#include "app/video/project/style_records.h"
#include "app/video/timeline_map.h"

namespace kestrova::render {

struct CursorTemplate {
  std::string_view view_box;
  std::string_view body;        // SVG markup with "{fill}" and "{stroke}"
  double hot_x = 0, hot_y = 0;  // fractions of the glyph size where the tip sits
};

// Any shape the table does not name is the arrow.
[[nodiscard]] const CursorTemplate& cursor_template_for(std::string_view shape);
// "&", "<", ">" and the double quote as entities, in that order; the apostrophe is kept.
[[nodiscard]] std::string xml_escape_attr(std::string_view text);
// The template in these colours as a whole SVG document.
[[nodiscard]] std::string cursor_glyph_svg(std::string_view shape, std::string_view color,
                                           std::string_view border_color);
// The template in these colours as an n × n pixmap; none when it does not render.
[[nodiscard]] std::optional<Pixmap> rasterize_cursor_glyph(std::string_view shape, std::string_view color,
                                                           std::string_view border_color, std::uint32_t n);

inline constexpr std::uint64_t kCursorGlyphBudget = std::uint64_t{16} << 20;

// Glyph rasters by "{shape}:{color}:{border}:{n}", least recently used out past the budget; a failed
// render is kept as absent and not retried. (A custom pointer picture is shared through `ImageCache`.)
class CursorGlyphCache {
 public:
  CursorGlyphCache();
  ~CursorGlyphCache();
  CursorGlyphCache(const CursorGlyphCache&) = delete;
  CursorGlyphCache& operator=(const CursorGlyphCache&) = delete;

  struct State;  // cursor_glyph.cpp
  [[nodiscard]] State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct CursorGlyphStats {
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t peak_bytes = 0;  // the most the glyphs ever held at once
  std::uint64_t rendered = 0;
};
[[nodiscard]] CursorGlyphStats cursor_glyph_stats(const CursorGlyphCache& cache);
void clear_cursor_glyph_cache(CursorGlyphCache& cache);

// The glyph for the key, rendered on a miss; null when it cannot be rendered.
[[nodiscard]] std::shared_ptr<const Pixmap> cursor_glyph(CursorGlyphCache& cache, std::string_view shape,
                                                         std::string_view color,
                                                         std::string_view border_color, std::uint32_t n);

struct CursorRenderArgs {
  const CursorData& data;
  const CursorStyle& style;
  const std::vector<SegmentTimeEntry>& segment_table;
  double scale_x = 1, scale_y = 1;    // canvas units per normalised unit
  double offset_x = 0, offset_y = 0;  // canvas units
};

// The pointer for content time `content_t`, or nothing (a gap in the edit, idle, no glyph).
void render_cursor(Canvas& canvas, double content_t, const CursorRenderArgs& args, CursorGlyphCache& glyphs,
                   ImageCache& images);

// A box of canvas units that holds every pixel `render_cursor` can draw at `content_t` (the glyph at its
// size, the click pulse, the motion blur's trail); none when it draws nothing for want of a position.
struct PointerReach {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
[[nodiscard]] std::optional<PointerReach> cursor_reach(double content_t, const CursorRenderArgs& args);

void draw_cursor_glyph(Canvas& canvas, PixmapView image, double x, double y, double size, double pulse,
                       double hot_x, double hot_y, double opacity);

}  // namespace kestrova::render
