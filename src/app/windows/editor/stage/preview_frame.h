#pragma once
// The parts of one preview frame (`prepare_preview_raster`), shared by the files that implement it: what lies
// beneath the marks (`preview_detail::PreviewBase`), the raster helpers, and `PreviewFrame`, which paints one
// frame with the caches it borrows. Internal to src/app/windows/editor/stage/preview_*.cpp.
//
// UI thread only, like the caches.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <QImage>

#include "app/util/siphash.h"
#include "app/windows/editor/stage/preview_live_paint.h"
#include "app/windows/editor/stage/preview_raster.h"

namespace kestrova {
namespace preview_detail {

using render::Canvas;
using render::Color;
using render::DisplayImage;
using render::Pixmap;

inline constexpr double kMaxRasterArea = 8388608;
inline constexpr double kMaxRasterSide = 16383;
inline constexpr double kMaxDragTile = 131072;  // pixels of a blur tile while dragging
inline constexpr std::uint64_t kRedactionAge = 4;
inline constexpr std::uint64_t kRasterAge = 4;  // frames unused before a single or group raster goes

struct Entry {
  bool fill_only = false;
  const Annotation* annotation = nullptr;
};

// Where the marks lie over the pixels beneath them, for one frame.
struct PreviewBase {
  const PreviewPixels* pixels = nullptr;  // the screenshot, or the composed output when it is ready
  std::uint32_t pixel_width = 0, pixel_height = 0;
  double image_offset_x = 0, image_offset_y = 0;  // screenshot pixel (0, 0) within `pixels`
  const PreviewPixels* composite = nullptr;       // the composed output, behind `pixels`
  double composite_offset_x = 0, composite_offset_y = 0;
  const std::vector<PlacedLayerImage>* layer_images = nullptr;  // painted over the marks
  std::int64_t content_left = 0, content_top = 0;               // the screenshot in the output
  std::uint32_t image_width = 0, image_height = 0;
  std::optional<Rgb> backdrop;
  bool composite_ready = false;
  bool framed = false;
  bool inset_applies = false;
  PreviewRect visible;  // in image coordinates
  double scale = 1;

  [[nodiscard]] PreviewRect rect() const {
    if (composite != nullptr && composite->image && (inset_applies || layer_images != nullptr))
      return {-composite_offset_x, -composite_offset_y, composite->image->width - composite_offset_x,
              composite->image->height - composite_offset_y};
    return {-image_offset_x, -image_offset_y, pixel_width - image_offset_x, pixel_height - image_offset_y};
  }
  [[nodiscard]] PreviewRect content() const {
    if (layer_images != nullptr)
      return {0, 0, static_cast<double>(image_width), static_cast<double>(image_height)};
    return rect();
  }
};

struct RasterBox {
  std::int64_t x = 0, y = 0;
  std::uint32_t width = 1, height = 1;
};

bool is_redaction(const Annotation& a, std::string_view style);
bool is_effect_redaction(const Annotation& a);
bool needs_pixels(const Annotation& a);
void hash_json(SipHasher13& h, const Json& value);

// Every field, id and coordinates included, as their bit patterns: what a redaction is keyed by.
std::uint64_t full_key(const Annotation& a, bool fill_only);

PreviewRect intersect(const PreviewRect& a, const PreviewRect& b);
PreviewRect unite(const PreviewRect& a, const PreviewRect& b);
bool empty(const PreviewRect& r);
std::uint64_t preview_base_key(const PreviewBase& b, bool final_pass, bool needs_base, double scale);

// The screenshot (or composed output), then the composed output around it, behind what the canvas holds.
void draw_base_beneath(Canvas& canvas, const PreviewBase& base, const PreviewRect& clip);

// An opaque backdrop behind the pixmap's transparent and translucent pixels.
void lay_over_backdrop(Pixmap& pixmap, const std::optional<Rgb>& backdrop);

// Where an attached layer image lies over a raster pixel, the mark shows only as much as the layer lets
// through: the pixel is multiplied by 255 minus the layer's alpha there. Applied to the display pixels
// (premultiplied) of [x0, x1) × [y0, y1), converted again from the pixmap.
void apply_layer_coverage(const Pixmap& pixmap, QImage& image, std::int64_t origin_x, std::int64_t origin_y,
                          double scale, const PreviewBase& base, std::uint32_t x0, std::uint32_t y0,
                          std::uint32_t x1, std::uint32_t y1);

// The pixmap as the window's premultiplied BGRA image (Qt draws and scales that format without converting
// it first), with the layers' coverage.
std::shared_ptr<QImage> raster_to_image(const Pixmap& pixmap, const PreviewBase& base, std::int64_t origin_x,
                                        std::int64_t origin_y, double scale);

RasterBox raster_box(const PreviewRect& r, double scale);

// 1 raster pixel per image pixel, reduced to at most 8388608 pixels and 16383 a side.
double capped_scale(double start, double width, double height);

void prepare_tile_canvas(Canvas& canvas, const PreviewBase& base, double origin_x, double origin_y,
                         double scale);

// Copies the overlap of the source placed at (sx, sy) into the destination placed at (dx, dy).
void blit_pixmap(Pixmap& dst, std::int64_t dx, std::int64_t dy, const Pixmap& src, std::int64_t sx,
                 std::int64_t sy);

PreviewRect redaction_rect(const Annotation::Redact& r);

// A mark on its own, without what lies beneath: a highlight is laid on plainly (source-over), since there
// is nothing under it to multiply with; every other mark as the rasteriser draws it.
void draw_annotation_plain(Canvas& canvas, const Annotation& a);

// A raster of `bounds` (image units, at least 1 a side) at `raster_scale`, capped like every preview raster;
// `draw` paints in image units and learns the scale it got.
template <class Draw>
std::optional<PreviewRaster> draw_single_raster(PreviewRect bounds, double raster_scale, Draw draw) {
  bounds.right = std::max(bounds.right, bounds.left + 1);
  bounds.bottom = std::max(bounds.bottom, bounds.top + 1);
  const double scale = capped_scale(raster_scale, bounds.right - bounds.left, bounds.bottom - bounds.top);
  if (!(scale > 0)) return std::nullopt;
  const RasterBox box = raster_box(bounds, scale);
  auto canvas = Canvas::create(box.width, box.height);
  if (!canvas) return std::nullopt;
  canvas->translate(static_cast<float>(-box.x), static_cast<float>(-box.y));
  canvas->scale(static_cast<float>(scale), static_cast<float>(scale));
  draw(*canvas, scale);
  return PreviewRaster{render::demultiply_rgba_to_bgra_parallel(canvas->pixmap()), box.x / scale,
                       box.y / scale, box.width / scale, box.height / scale};
}

// Removes every entry unused for `limit` frames or more; its image joins `release`.
template <class Map, class ImageOf>
void evict_cache_by_age(Map& map, std::uint64_t now, std::uint64_t limit, std::vector<DisplayImage>& release,
                        ImageOf image_of) {
  for (auto it = map.begin(); it != map.end();) {
    const std::uint64_t age = now >= it->second.last_frame ? now - it->second.last_frame : 0;
    if (age >= limit) {
      if (DisplayImage image = image_of(it->second); image.image) release.push_back(std::move(image));
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace preview_detail

// ---- One frame

class PreviewFrame {
 public:
  using Canvas = render::Canvas;
  using Color = render::Color;
  using Pixmap = render::Pixmap;
  using Entry = preview_detail::Entry;
  using PreviewBase = preview_detail::PreviewBase;
  using RasterBox = preview_detail::RasterBox;

  PreviewFrame(PreviewPainter& painter, PreviewRasterCaches& caches, double ox, double oy,
               const CanvasRenderState& state, Color selection, double device_scale,
               const PreviewBackdrops& backdrops, bool use_composite_size)
      : painter_(painter),
        caches_(caches),
        ox_(ox),
        oy_(oy),
        state_(state),
        selection_(selection),
        device_scale_(device_scale),
        backdrops_(backdrops),
        use_composite_size_(use_composite_size) {}

  void run();

 private:
  using GroupKey = std::tuple<bool, std::uint64_t, int>;
  GroupKey group_key(int mode) const {
    return {state_.image_pixels.has_value(), state_.image_pixels ? state_.image_pixels->id : 0, mode};
  }
  void paint_preview_image(const PreviewRaster& r) {
    const double z = state_.zoom;
    painter_.paint_image(r.image, QRectF(ox_ + r.x * z, oy_ + r.y * z, r.width * z, r.height * z));
  }
  // A group's raster, made or kept; marks appended whose raster is still being made join `live_tail_`.
  std::optional<PreviewRaster> render_annotation_group(const std::vector<Entry>& entries, int mode,
                                                       bool final_pass);
  // The group's raster, then its live tail over it.
  void paint_group(const std::vector<Entry>& entries, int mode, bool final_pass);
  bool append_aside(PreviewRasterCaches::GroupEntry& g, const GroupKey& gk, const std::vector<Entry>& entries,
                    const std::vector<PreviewRect>& reach, const RasterBox& box, double scale,
                    bool final_pass, const std::vector<std::uint64_t>& keys);
  static std::uint64_t combined_key(std::uint64_t base_key, const std::vector<std::uint64_t>& keys);
  // Paints a mark as it is painted while being drawn; false for a kind without a live look.
  bool paint_live_mark(const Annotation& a);
  std::shared_ptr<QImage> update_display(std::shared_ptr<QImage> shown, bool unshared,
                                         const RasterBox& shown_box, const Pixmap& pixels,
                                         const RasterBox& box, double scale,
                                         const std::optional<PreviewRect>& dirty, QRect& changed);
  std::optional<PreviewRaster> rasterize_annotation_cached(const Annotation& a);
  std::optional<PreviewRaster> rasterize_outline(const Annotation& a);
  template <class Make>
  std::optional<PreviewRaster> anchored_raster(const Annotation& a, std::uint64_t key, Make make);
  void paint_outline(const Annotation& a, bool ring);
  std::optional<PreviewRaster> render_redaction_raster(const Annotation& a, std::optional<int> below,
                                                       bool prefer_vectors);
  void paint_annotation_live(const Annotation& a, std::optional<int> below, bool prefer_vectors);
  ScreenMap screen() const { return {ox_, oy_, state_.zoom}; }
  void paint_in_progress(const Annotation& p, bool nothing_beneath);
  void end_of_frame();
  void build_base(const std::vector<Entry>& working);

  PreviewPainter& painter_;
  PreviewRasterCaches& caches_;
  double ox_, oy_;
  const CanvasRenderState& state_;
  Color selection_;
  double device_scale_;
  PreviewBackdrops backdrops_;
  bool use_composite_size_;
  PreviewBase base_;
  std::vector<const Annotation*> live_tail_;
};

}  // namespace kestrova
