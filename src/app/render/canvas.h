#pragma once
// The raster canvas on which every still image is composed: one owned pixmap drawn by QPainter (paths,
// anti-aliasing, blend modes, image filters) plus what QPainter lacks here: a save stack of drawing state, a
// global opacity, an intersecting byte clip mask (a clipped draw goes through a scratch layer multiplied by
// the mask), a drop shadow that every fill, stroke and image draw casts, a small shadow cache and
// row-parallel image drawing.
//
// A canvas is used by one thread at a time. Image draws fan out to scoped workers over disjoint rows; all
// have ended when the call returns. Failures to allocate skip the step silently.

#include <QBrush>
#include <QPainterPath>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/render/pixmap.h"
#include "app/theme/color.h"

namespace kestrova::render {

// Straight RGBA, each channel 0..1.
using Color = Rgba;

// Maps (x, y) to (sx x + kx y + tx, ky x + sy y + ty).
struct Transform {
  float sx = 1, kx = 0, ky = 0, sy = 1, tx = 0, ty = 0;

  [[nodiscard]] static Transform from_translate(float dx, float dy) { return {1, 0, 0, 1, dx, dy}; }
  [[nodiscard]] static Transform from_scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }
  // this × other: `other` applies to coordinates first.
  [[nodiscard]] Transform pre_concat(const Transform& other) const;
  // other × this: `other` applies last.
  [[nodiscard]] Transform post_concat(const Transform& other) const { return other.pre_concat(*this); }
  [[nodiscard]] Transform pre_translate(float dx, float dy) const {
    return pre_concat(from_translate(dx, dy));
  }
  [[nodiscard]] Transform post_translate(float dx, float dy) const {
    return post_concat(from_translate(dx, dy));
  }
  [[nodiscard]] Transform pre_scale(float x, float y) const { return pre_concat(from_scale(x, y)); }
  [[nodiscard]] bool is_identity() const { return *this == Transform{}; }
  // (|(sx, ky)| + |(kx, sy)|) / 2, never below 2^-23.
  [[nodiscard]] float average_scale() const;
  friend bool operator==(const Transform&, const Transform&) = default;
};

enum class BlendMode : std::uint8_t {
  Clear,
  Source,
  Destination,
  SourceOver,
  DestinationOver,
  SourceIn,
  DestinationIn,
  SourceOut,
  DestinationOut,
  SourceAtop,
  DestinationAtop,
  Xor,
  Plus,
  Multiply,
  Screen,
  Overlay,
  Darken,
  Lighten,
  ColorDodge,
  ColorBurn,
  HardLight,
  SoftLight,
  Difference,
  Exclusion
};
enum class FillRule : std::uint8_t { NonZero, EvenOdd };
// 0 nearest, 1 bilinear, 2 bicubic (QPainter has none: a cover picture is resampled by libswscale first,
// everything else is drawn bilinear).
enum class FilterQuality : std::uint8_t { Nearest = 0, Bilinear = 1, Bicubic = 2 };
enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

struct Stroke {
  float width = 1;
  float miter_limit = 4;  // miter length over stroke width, as SVG counts it
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  std::vector<float> dash;  // alternating on and off lengths in canvas units; empty: solid
  float dash_offset = 0;
};

struct CanvasShadow {
  Color color;
  float blur = 0;  // canvas units
  float offset_x = 0;
  float offset_y = 0;
};

// Pixmap pixels, edges exclusive on the right and bottom.
struct IntRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const IntRect&, const IntRect&) = default;
};

// A rectangle of pixmap pixels that a draw leaves untouched (the caller covers it with an opaque image).
struct SkipRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// The last two shadows a caller rendered, newest first; owned by a caller that draws the same shadowed
// shapes repeatedly (a video frame compositor). One thread at a time.
class ShadowCache {
 public:
  struct Entry {
    QPainterPath path;
    std::shared_ptr<const Pixmap> shadow;
    Color color;
    Transform transform;
    std::uint32_t width = 0, height = 0;
    float sigma = 0;
    FillRule fill_rule = FillRule::NonZero;
    // An image's shadow: the image it was cast by (held, so its address names it) and how it was drawn.
    std::shared_ptr<const Pixmap> image;
    Transform image_transform;
    FilterQuality quality = FilterQuality::Bilinear;
  };
  [[nodiscard]] const std::deque<Entry>& entries() const { return entries_; }
  // Counts shadows rendered into this cache (misses).
  [[nodiscard]] std::size_t renders() const { return renders_; }

 private:
  friend class Canvas;
  std::deque<Entry> entries_;
  std::size_t renders_ = 0;
};

// Premultiplied `s` source-over `d`, `pixels` of them, with the painter's rounding of d × (255 - alpha) /
// 255: the bytes an unscaled draw at a whole pixel gives.
void source_over_span(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t pixels);

class Canvas {
 public:
  // A transparent canvas of max(width, 1) × max(height, 1); none when the pixmap cannot be made (above
  // 2 GiB of pixels, or no memory).
  [[nodiscard]] static std::optional<Canvas> create(std::uint32_t width, std::uint32_t height);
  // Wraps an existing pixmap in the initial state.
  [[nodiscard]] static Canvas init_state(Pixmap pixmap);
  [[nodiscard]] Pixmap into_pixmap() &&;

  [[nodiscard]] const Pixmap& pixmap() const { return pixmap_; }
  [[nodiscard]] Pixmap& pixmap() { return pixmap_; }
  [[nodiscard]] std::uint32_t width() const { return pixmap_.width(); }
  [[nodiscard]] std::uint32_t height() const { return pixmap_.height(); }
  [[nodiscard]] const std::shared_ptr<const Mask>& clip_mask() const { return clip_mask_; }

  void save();
  // Pops the newest saved state; nothing on an empty stack.
  void restore();
  void translate(float dx, float dy) { transform = transform.pre_translate(dx, dy); }
  void scale(float x, float y) { transform = transform.pre_scale(x, y); }
  // The average scale of the transform, at least 2^-23.
  [[nodiscard]] float transform_scale() const { return transform.average_scale(); }

  void clip_path(const QPainterPath& path, FillRule rule);
  // `clip_path` that also clips out every device row outside `rows` ([first, last) each): the mask is
  // rasterised in those rows only, so a clip for draws near a few rows costs no canvas-sized fill.
  void clip_path_in_rows(const QPainterPath& path, FillRule rule,
                         std::span<const std::pair<std::uint32_t, std::uint32_t>> rows);

  void fill_path(const QPainterPath& path, Color color) {
    fill_path_blend(path, color, BlendMode::SourceOver);
  }
  void fill_path_blend(const QPainterPath& path, Color color, BlendMode mode) {
    fill_path_with(path, color, mode, nullptr);
  }
  void fill_path_with(const QPainterPath& path, Color color, BlendMode mode, ShadowCache* cache);
  void fill_rect(float x, float y, float w, float h, Color color);
  // Fills the path with a brush (a gradient) through the transform, clip and opacity; casts no shadow.
  void fill_path_brush(const QPainterPath& path, const QBrush& brush);
  void stroke_path(const QPainterPath& path, Color color, const Stroke& stroke);

  void draw_image(PixmapView image, float x, float y, float w, float h) {
    draw_image_with(image, x, y, w, h, FilterQuality::Bilinear, std::nullopt);
  }
  void draw_image_with(PixmapView image, float x, float y, float w, float h, FilterQuality quality,
                       std::optional<SkipRect> skip);
  void draw_image_transform(PixmapView image, const Transform& image_transform, FilterQuality quality);
  // As `draw_image`, its shadow kept in `cache` for the next draw of the same image at the same place.
  void draw_shared_image(const std::shared_ptr<const Pixmap>& image, float x, float y, float w, float h,
                         ShadowCache* cache);
  // Bilinear, no shadow, one thread.
  void draw_image_blend(PixmapView image, float x, float y, float w, float h, BlendMode mode);
  // Nearest neighbour, source-over, no shadow, one thread (enlarges pixelation cells).
  void draw_image_nearest(PixmapView image, float x, float y, float w, float h);
  // Scaled into the rectangle with the canvas opacity, shadow, transform and clip; bicubic when
  // `high_quality`, else bilinear.
  void draw_pixmap(PixmapView image, float x, float y, float w, float h, bool high_quality) {
    draw_image_with(image, x, y, w, h, high_quality ? FilterQuality::Bicubic : FilterQuality::Bilinear,
                    std::nullopt);
  }

  // Scaled to cover (0, 0, w, h), centred, aspect ratio kept; what overflows the box is drawn too (callers
  // size the canvas to the box). Nothing when a side is not positive.
  void draw_image_cover(PixmapView image, float w, float h, FilterQuality quality = FilterQuality::Bilinear,
                        std::optional<SkipRect> skip = std::nullopt);

  // Every pixel becomes the premultiplied colour, whatever the transform, clip and opacity.
  void clear(Color color = Color{0, 0, 0, 0});
  void fill_color(Color color) { clear(color); }

  // A w × h pixmap of the canvas pixels from (x, y); parts outside the canvas are transparent. None for a
  // zero side or no memory.
  [[nodiscard]] std::optional<Pixmap> copy_region(std::int32_t x, std::int32_t y, std::uint32_t w,
                                                  std::uint32_t h) const;
  [[nodiscard]] IntRect visible_rect() const;
  void set_visible_rect(std::optional<IntRect> rect) { visible_rect_ = rect; }
  [[nodiscard]] bool is_plain() const;
  // Whether an image of that size drawn through `image_transform` would cast the shadow (one is set, it
  // shows, and its pixmap is within the size limit).
  [[nodiscard]] bool casts_image_shadow(std::uint32_t width, std::uint32_t height,
                                        const Transform& image_transform) const;

  // Drawing state the caller sets directly between save and restore.
  std::optional<std::pair<double, double>> document_origin;  // set by the preview, read by redactions
  std::optional<CanvasShadow> shadow;
  Transform transform;
  float opacity = 1.0f;
  // (a, b, c, d): strokes round their outline as in a document whose origin is (a + c, b + d) away.
  std::optional<std::array<float, 4>> stroke_alignment;
  float shadow_scale = 1.0f;  // multiplies the shadow's blur and offsets

 private:
  struct SavedState {
    std::optional<CanvasShadow> shadow;
    Transform transform;
    std::shared_ptr<const Mask> clip_mask;
    float opacity;
  };
  struct ShadowShape;
  // The shadow pixmap of a shape with these device bounds: its corner, size and blur.
  struct ShadowFrame {
    double x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    float sigma = 0;
  };
  [[nodiscard]] std::optional<ShadowFrame> shadow_frame(std::optional<QRectF> bounds) const;

  explicit Canvas(Pixmap pixmap) : pixmap_(std::move(pixmap)) {}
  void cast_shadow(const ShadowShape& shape, ShadowCache* cache);
  void draw_image_plain(PixmapView image, const Transform& full, FilterQuality quality, float alpha,
                        BlendMode mode);
  void draw_image_skipping(PixmapView image, const Transform& full, FilterQuality quality, SkipRect skip);
  void draw_image_single(PixmapView image, float x, float y, float w, float h, FilterQuality quality,
                         BlendMode mode);

  Pixmap pixmap_;
  std::vector<SavedState> save_stack_;
  std::shared_ptr<const Mask> clip_mask_;
  std::optional<IntRect> visible_rect_;
};

// The worker count of row-parallel pixel work: 1 under 64 rows or 262144 pixels, else rows / 32 within
// 1 .. available parallelism.
[[nodiscard]] unsigned render_thread_count(std::uint32_t width, std::uint32_t rows);

// Colour bytes (r, g, b, a), each the integer part of clamp(c × 255 + 0.5, 0, 255); NaN gives 0.
[[nodiscard]] std::array<std::uint8_t, 4> color_bytes(Color color);

}  // namespace kestrova::render
