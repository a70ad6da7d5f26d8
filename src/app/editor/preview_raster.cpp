/*
 * Paints one preview frame of the marks over a screenshot, from cached rasters where they still
 * fit and from vectors where a mark is changing. A PreviewFrame is made per call and its run()
 * fixes the order: list the marks, work out what lies beneath them, paint the groups and the
 * selected or dragged marks, paint the mark being drawn, then release old images. The caches
 * outlive the frame and hold rasters under hashes of what they depend on, so a change shows up as
 * a missing key. Geometry is kept in image units, with the screenshot's pixel (0, 0) as origin,
 * until a raster box or the screen mapping converts it.
 */
#include "app/editor/preview_raster.h"

#include <QPainter>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>

#include "app/editor/preview_live_paint.h"
#include "app/render/annotations.h"
#include "app/render/arrow_geometry.h"
#include "app/render/color_text.h"
#include "app/render/decoration.h"
#include "app/render/freehand.h"
#include "app/render/redaction.h"
#include "app/render/wallpaper.h"
#include "app/render/window_frame.h"
#include "app/util/siphash.h"
#include "common/numeric/saturating_cast.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

using render::Canvas;
using render::Color;
using render::DisplayImage;
using render::Pixmap;

constexpr double kMaxRasterArea = 8388608;
constexpr double kMaxRasterSide = 16383;
constexpr double kMaxDragTile = 131072;  // pixels of a blur tile while dragging
// Frames a full-quality effect raster may go unused before it is dropped; the coarser drag rasters
// go after one.
constexpr std::uint64_t kRedactionAge = 4;
constexpr std::uint64_t kRasterAge = 4;  // frames unused before a single or group raster goes

// Channels are brought into 0 to 1, the range QColor::fromRgbF accepts, and infinite or undefined
// values become 0.
QColor to_qcolor(Color c) {
  auto ch = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
  return QColor::fromRgbF(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

bool is_redaction(const Annotation& a, std::string_view style) {
  const auto* r = a.as<Annotation::Redact>();
  return r != nullptr && r->style == style;
}

bool is_effect_redaction(const Annotation& a) {
  return is_redaction(a, "blur") || is_redaction(a, "pixelate");
}

// Marks whose look depends on the pixels beneath them. A redaction of an unknown style counts as
// well, since everything but blackout does.
bool needs_pixels(const Annotation& a) {
  return a.kind() == AnnotationKind::Highlight ||
         (a.kind() == AnnotationKind::Redact && !is_redaction(a, "blackout"));
}

// Feeds a JSON value to the hash by content, with nested values in turn. Sizes are written before
// strings, objects and arrays so that neighbouring items cannot run together: "ab" then "c" hashes
// differently from "a" then "bc".
void hash_json(SipHasher13& h, const Json& value) {
  if (value.is_number()) {
    const double v = value.get<double>();
    // Rounded to 1/1024 so that tiny differences left by moving a mark to the origin do not change
    // its key: 10.0001 and 10 both give 10240.
    h.write_u64(static_cast<std::uint64_t>(saturating_cast<std::int64_t>(std::round(v * 1024))));
  } else if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    h.write_u64(s.size());
    h.write(s);
  } else if (value.is_boolean()) {
    h.write_u64(value.get<bool>() ? 3 : 2);
  } else if (value.is_object()) {
    h.write_u64(value.size());
    for (const auto& [key, item] : value.items()) {
      h.write(key);
      hash_json(h, item);
    }
  } else if (value.is_array()) {
    h.write_u64(value.size());
    for (const auto& item : value) hash_json(h, item);
  } else {
    h.write_u64(1);
  }
}

// Every field, id and coordinates included, as their bit patterns: what a redaction is keyed by.
std::uint64_t full_key(const Annotation& a, bool fill_only) {
  SipHasher13 h;
  h.write_u64(fill_only ? 1 : 0);
  h.write_u64(static_cast<std::uint64_t>(a.kind()) + 1);
  const Json json = serialize_annotation(a);
  h.write(json.dump());
  return h.finish();
}

// One step of painting. The pointer refers into the frame's render state, so an entry must not
// outlive it. A blackout contributes two entries, the second with `fill_only` set.
struct Entry {
  bool fill_only = false;
  const Annotation* annotation = nullptr;
};

// Rectangles that do not meet give an inverted result, as 0 to 10 and 20 to 30 give left 20 and
// right 10; callers have to ask empty() before using it.
PreviewRect intersect(const PreviewRect& a, const PreviewRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// Does not look for empty inputs, which would still stretch the result; callers leave those out
// beforehand.
PreviewRect unite(const PreviewRect& a, const PreviewRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// The negated form also treats a rectangle with undefined coordinates as empty.
bool empty(const PreviewRect& r) {
  return !(r.right > r.left && r.bottom > r.top);
}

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
    // The composed output reaches further than the screenshot, but it counts as ground to draw on
    // just when the frame insets the screenshot or layers are attached.
    if (composite != nullptr && composite->image && (inset_applies || layer_images != nullptr))
      return {-composite_offset_x, -composite_offset_y, composite->image->width - composite_offset_x,
              composite->image->height - composite_offset_y};
    // The offset is where the screenshot starts within the pixels: offset 40 in an image 880 wide
    // gives -40 to 840.
    return {-image_offset_x, -image_offset_y, pixel_width - image_offset_x, pixel_height - image_offset_y};
  }
  // With attached layers the marks' content is the screenshot alone, although rect() may then
  // cover the whole composed output.
  [[nodiscard]] PreviewRect content() const {
    if (layer_images != nullptr)
      return {0, 0, static_cast<double>(image_width), static_cast<double>(image_height)};
    return rect();
  }
};

// Hashes what a raster depends on besides its marks. Something new that influences drawing has to
// be added here, or stale rasters will go on being shown. Optional parts are preceded by 1 or 0,
// so that their absence cannot look like a value.
std::uint64_t preview_base_key(const PreviewBase& b, bool final_pass, bool needs_base, double scale) {
  SipHasher13 h;
  auto bits = [&](double v) { h.write_u64(std::bit_cast<std::uint64_t>(v)); };
  h.write_u64(final_pass ? 1 : 0);
  h.write_u64(needs_base ? 1 : 0);
  bits(scale);
  // Layers count even when no mark reads pixels, because their coverage is cut out of the display
  // image of plain marks too.
  if (b.layer_images != nullptr) {
    h.write_u64(1);
    h.write_u64(b.image_width);
    h.write_u64(b.image_height);
    h.write_u64(static_cast<std::uint64_t>(b.content_left));
    h.write_u64(static_cast<std::uint64_t>(b.content_top));
    for (const PlacedLayerImage& l : *b.layer_images) {
      h.write_u64(l.id);
      for (std::uint32_t v : {l.x, l.y, l.width, l.height, l.source_x, l.source_y}) h.write_u64(v);
    }
  } else {
    h.write_u64(0);
  }
  // Ids and offsets of the pixels beneath are left out for marks that do not read them, which
  // keeps those rasters usable when the base changes.
  if (needs_base) {
    h.write_u64(b.pixels != nullptr ? b.pixels->id : 0);
    h.write_u64(b.pixels != nullptr ? 1 : 0);
    h.write_u64(b.pixel_width);
    h.write_u64(b.pixel_height);
    bits(b.image_offset_x);
    bits(b.image_offset_y);
    h.write_u64(b.composite_ready ? 1 : 0);
    if (b.backdrop) {
      h.write_u64(1);
      for (std::uint8_t c : *b.backdrop) h.write_u64(c);
    } else {
      h.write_u64(0);
    }
    h.write_u64(b.inset_applies ? 1 : 0);
    if (b.composite != nullptr) {
      h.write_u64(b.composite->id);
      bits(b.composite_offset_x);
      bits(b.composite_offset_y);
    }
  }
  return h.finish();
}

// Straight pixels of `source` within `clip` (image coordinates, the source's pixel (0, 0) at -offset),
// premultiplied, drawn behind what the canvas holds. `k` rounds the premultiplication.
void draw_source_beneath(Canvas& canvas, const PreviewPixels* source, double offset_x, double offset_y,
                         const PreviewRect& clip, unsigned k) {
  if (source == nullptr || !source->image) return;
  const render::RgbaImage& img = *source->image;
  // A buffer shorter than its stated size is not drawn, since the loop below would read past its
  // end. The product is taken in size_t so that large images do not wrap in 32 bits.
  if (img.pixels.size() < std::size_t{img.width} * img.height * 4) return;
  // Takes one pixel more on each side so that scaling has neighbours to blend with, and stays
  // inside the image: with no offset, a clip from 10.4 to 20.2 reads columns 9 up to but not
  // including 22.
  const double left = std::max(std::floor(std::max(clip.left + offset_x, 0.0)) - 1, 0.0);
  const double top = std::max(std::floor(std::max(clip.top + offset_y, 0.0)) - 1, 0.0);
  const double right = std::min(std::ceil(clip.right + offset_x) + 1, static_cast<double>(img.width));
  const double bottom = std::min(std::ceil(clip.bottom + offset_y) + 1, static_cast<double>(img.height));
  if (!(right > left && bottom > top)) return;
  const auto x0 = static_cast<std::uint32_t>(left), y0 = static_cast<std::uint32_t>(top);
  const auto w = static_cast<std::uint32_t>(right - left), h = static_cast<std::uint32_t>(bottom - top);
  auto converted = Pixmap::create(w, h);
  if (!converted) return;
  for (std::uint32_t j = 0; j < h; ++j) {
    const std::uint8_t* s = img.pixels.data() + ((std::size_t{y0} + j) * img.width + x0) * 4;
    std::uint8_t* d = converted->row(j);
    for (std::uint32_t i = 0; i < w; ++i, s += 4, d += 4) {
      const unsigned a = s[3];
      if (a == 255) {
        std::memcpy(d, s, 4);
      } else if (a != 0) {
        // Integer division drops the fraction, and `k` decides the rounding: 201 at alpha 128 is
        // 25728 / 255, giving 100 with k 0 and 101 with k 127.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((unsigned{s[c]} * a + k) / 255);
        d[3] = static_cast<std::uint8_t>(a);
      }
    }
  }
  // Placed in image units, so the canvas transform scales it. DestinationOver leaves what is
  // already opaque untouched and fills in behind the rest.
  canvas.draw_image_blend(converted->view(), static_cast<float>(left - offset_x),
                          static_cast<float>(top - offset_y), static_cast<float>(w), static_cast<float>(h),
                          render::BlendMode::DestinationOver);
}

// The screenshot (or composed output), then the composed output around it, behind what the canvas holds.
void draw_base_beneath(Canvas& canvas, const PreviewBase& base, const PreviewRect& clip) {
  // Each draw goes behind the previous one, so the first source wins where both have pixels;
  // swapping the calls would put the composed output in front of the screenshot.
  draw_source_beneath(canvas, base.pixels, base.image_offset_x, base.image_offset_y, clip,
                      base.composite_ready ? 127 : 0);
  draw_source_beneath(canvas, base.composite, base.composite_offset_x, base.composite_offset_y, clip, 127);
}

// An opaque backdrop behind the pixmap's transparent and translucent pixels.
void lay_over_backdrop(Pixmap& pixmap, const std::optional<Rgb>& backdrop) {
  if (!backdrop) return;
  for (std::uint32_t y = 0; y < pixmap.height(); ++y) {
    std::uint8_t* p = pixmap.row(y);
    for (std::uint32_t x = 0; x < pixmap.width(); ++x, p += 4) {
      // The share the pixel leaves uncovered. A premultiplied 100 at alpha 155 leaves 100, so a
      // backdrop of 255 adds 100 and the channel becomes 200. Opaque pixels are skipped.
      const unsigned rest = 255 - p[3];
      if (rest == 0) continue;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(p[c] + ((*backdrop)[c] * rest + 127) / 255);
      p[3] = 255;
    }
  }
}

// Where an attached layer image lies over a raster pixel, the mark shows only as much as the layer lets
// through: the pixel is multiplied by 255 minus the layer's alpha there. Applied to the display pixels of
// [x0, x1) × [y0, y1), converted again from the premultiplied pixmap.
void apply_layer_coverage(const Pixmap& pixmap, QImage& image, std::int64_t origin_x, std::int64_t origin_y,
                          double scale, const PreviewBase& base, std::uint32_t x0, std::uint32_t y0,
                          std::uint32_t x1, std::uint32_t y1) {
  // Without layers the display pixels stay as the conversion left them.
  if (base.layer_images == nullptr || base.layer_images->empty() || !(scale > 0)) return;
  // How much of a mark shows at an image position, 255 meaning wholly. Positions outside the
  // screenshot are not covered by layers.
  auto coverage_at = [&](double ix, double iy) -> unsigned {
    if (ix < 0 || iy < 0 || ix >= base.image_width || iy >= base.image_height) return 255;
    const double ox = ix + static_cast<double>(base.content_left),
                 oy = iy + static_cast<double>(base.content_top);
    // The first layer in the list that contains the point decides; the ones after it are not
    // asked.
    for (const PlacedLayerImage& layer : *base.layer_images) {
      if (ox < layer.x || oy < layer.y || ox >= static_cast<double>(layer.x) + layer.width ||
          oy >= static_cast<double>(layer.y) + layer.height)
        continue;
      // A layer whose image is absent, too small or reports a short buffer hides nothing, which
      // also keeps the pixel lookup below within bounds.
      if (!layer.image) return 255;
      const double px = ox - layer.x + layer.source_x, py = oy - layer.y + layer.source_y;
      const render::RgbaImage& img = *layer.image;
      if (px >= img.width || py >= img.height || img.pixels.size() < std::size_t{img.width} * img.height * 4)
        return 255;
      // A layer pixel of alpha 200 lets 55 of 255 through.
      return 255u -
             img.pixels[(static_cast<std::size_t>(py) * img.width + static_cast<std::size_t>(px)) * 4 + 3];
    }
    return 255;
  };
  for (std::uint32_t y = y0; y < y1; ++y) {
    // Goes from the middle of the raster row back to an image row: row 0 of a raster starting at
    // 10 with scale 0.5 is (0 + 0.5 + 10) / 0.5 = 21.
    const double iy = std::floor((y + 0.5 + static_cast<double>(origin_y)) / scale);
    const std::uint8_t* s = pixmap.row(y) + std::size_t{x0} * 4;
    std::uint8_t* d = image.scanLine(static_cast<int>(y)) + std::size_t{x0} * 4;
    for (std::uint32_t x = x0; x < x1; ++x, s += 4, d += 4) {
      if (s[3] == 0) continue;
      const unsigned cover = coverage_at(std::floor((x + 0.5 + static_cast<double>(origin_x)) / scale), iy);
      // Full coverage leaves the converted pixel alone, sparing it a second rounding.
      if (cover == 255) continue;
      const unsigned a = s[3] * cover / 255;
      // Handled apart because the division below would be by zero.
      if (a == 0) {
        std::memset(d, 0, 4);
        continue;
      }
      // Scales the premultiplied colour, divides the new alpha out again and swaps red and blue
      // through 2 - c. Colour 100 at alpha 200 under coverage 128 gives alpha 100 and colour 50,
      // hence (50 * 255 + 50) / 100 = 128. The minimum catches results that rounding pushes over
      // 255.
      for (int c = 0; c < 3; ++c)
        d[2 - c] = static_cast<std::uint8_t>(std::min(255u, ((s[c] * cover / 255) * 255 + a / 2) / a));
      d[3] = static_cast<std::uint8_t>(a);
    }
  }
}

// The pixmap as the window's straight BGRA image, with the layers' coverage.
std::shared_ptr<QImage> raster_to_image(const Pixmap& pixmap, const PreviewBase& base, std::int64_t origin_x,
                                        std::int64_t origin_y, double scale) {
  auto image = std::make_shared<QImage>(static_cast<int>(pixmap.width()), static_cast<int>(pixmap.height()),
                                        QImage::Format_ARGB32);
  // A failed allocation is handed back as a null image, which paint_image skips.
  if (image->isNull()) return image;
  // The whole image is converted first; the coverage step rewrites just the pixels that a layer
  // partly or wholly hides.
  render::demultiply_region_into(pixmap, *image, 0, 0, pixmap.width(), pixmap.height());
  apply_layer_coverage(pixmap, *image, origin_x, origin_y, scale, base, 0, 0, pixmap.width(),
                       pixmap.height());
  return image;
}

// A rectangle of whole raster pixels. Its origin counts from the image origin times the scale, so
// it can be negative for marks that reach out to the left or above.
struct RasterBox {
  std::int64_t x = 0, y = 0;
  std::uint32_t width = 1, height = 1;
};

// Rounds outwards so that no touched pixel is lost: 1.3 to 4.2 at scale 1 gives x 1 and width 4.
// The size is at least 1, so a box does not show that its rectangle was empty; callers check that
// first.
RasterBox raster_box(const PreviewRect& r, double scale) {
  RasterBox b;
  b.x = saturating_cast<std::int64_t>(std::floor(r.left * scale));
  b.y = saturating_cast<std::int64_t>(std::floor(r.top * scale));
  b.width = std::max<std::uint32_t>(saturating_cast<std::uint32_t>(static_cast<double>(
                                        saturating_cast<std::int64_t>(std::ceil(r.right * scale)) - b.x)),
                                    1);
  b.height = std::max<std::uint32_t>(saturating_cast<std::uint32_t>(static_cast<double>(
                                         saturating_cast<std::int64_t>(std::ceil(r.bottom * scale)) - b.y)),
                                     1);
  return b;
}

// 1 raster pixel per image pixel, reduced to at most 8388608 pixels and 16383 a side.
double capped_scale(double start, double width, double height) {
  double s = start;
  // An area of 10000 by 2000 is 20000000 pixels, so the scale becomes sqrt(8388608 / 20000000),
  // about 0.648. The limits per side come afterwards and can lower it further, not raise it.
  const double area = width * height * s * s;
  if (area > kMaxRasterArea) s *= std::sqrt(kMaxRasterArea / area);
  if (width > 0) s = std::min(s, kMaxRasterSide / width);
  if (height > 0) s = std::min(s, kMaxRasterSide / height);
  // Zero stands for no usable scale; callers test for it and make no raster.
  return std::isfinite(s) ? s : 0;
}

// Sets a canvas up so that drawing in image units lands in a tile whose top left is raster pixel
// (origin_x, origin_y). A canvas continued from a kept pixmap needs this as well, because the
// transform is not part of the pixmap.
void prepare_tile_canvas(Canvas& canvas, const PreviewBase& base, double origin_x, double origin_y,
                         double scale) {
  // The translation comes before the scaling because the origin is already in raster pixels; after
  // it, the origin would be scaled a second time.
  canvas.translate(static_cast<float>(-origin_x), static_cast<float>(-origin_y));
  canvas.scale(static_cast<float>(scale), static_cast<float>(scale));
  auto edge = [](double v) { return saturating_cast<std::int32_t>(v); };
  const PreviewRect c = base.content();
  // The content's edges in the tile's own pixels, rounded outwards. They may lie outside the tile
  // when it shows just a part of the content.
  canvas.set_visible_rect(render::IntRect{
      edge(std::floor(c.left * scale - origin_x)), edge(std::floor(c.top * scale - origin_y)),
      edge(std::ceil(c.right * scale - origin_x)), edge(std::ceil(c.bottom * scale - origin_y))});
  // Where the screenshot starts in whichever image serves as the document: the composed output for
  // an inset frame, else the base pixels.
  const bool on_composite = base.inset_applies && base.composite != nullptr;
  const double dx = on_composite ? base.composite_offset_x : base.image_offset_x;
  const double dy = on_composite ? base.composite_offset_y : base.image_offset_y;
  canvas.document_origin = std::make_pair(dx, dy);
  // Framed documents align strokes to the whole output, as the export draws them.
  if (base.framed)
    canvas.stroke_alignment =
        std::array<float, 4>{static_cast<float>(dx * scale), static_cast<float>(dy * scale),
                             static_cast<float>(origin_x), static_cast<float>(origin_y)};
}

// Copies the overlap of the source placed at (sx, sy) into the destination placed at (dx, dy).
void blit_pixmap(Pixmap& dst, std::int64_t dx, std::int64_t dy, const Pixmap& src, std::int64_t sx,
                 std::int64_t sy) {
  // Pixels are overwritten, not blended, so both pixmaps must share one scale. For a source at 6
  // that is 8 wide and a destination starting at 10, columns 10 to 13 are copied, from source
  // column 4 on.
  const std::int64_t left = std::max(dx, sx), top = std::max(dy, sy);
  const std::int64_t right = std::min(dx + dst.width(), sx + src.width());
  const std::int64_t bottom = std::min(dy + dst.height(), sy + src.height());
  if (right <= left || bottom <= top) return;
  for (std::int64_t y = top; y < bottom; ++y)
    std::memcpy(dst.row(static_cast<std::uint32_t>(y - dy)) + (left - dx) * 4,
                src.row(static_cast<std::uint32_t>(y - sy)) + (left - sx) * 4,
                static_cast<std::size_t>(right - left) * 4);
}

// Width and height may be negative, depending on the direction of the drag; the corners are put in
// order here.
PreviewRect redaction_rect(const Annotation::Redact& r) {
  return {std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height), std::max(r.x, r.x + r.width),
          std::max(r.y, r.y + r.height)};
}

// A raster of `bounds` (image units, at least 1 a side) at `raster_scale`, capped like every preview raster;
// `draw` paints in image units and learns the scale it got.
template <class Draw>
std::optional<PreviewRaster> draw_single_raster(PreviewRect bounds, double raster_scale, Draw draw) {
  // Gives flat or empty bounds, as of a perfectly horizontal line, an area to work with.
  bounds.right = std::max(bounds.right, bounds.left + 1);
  bounds.bottom = std::max(bounds.bottom, bounds.top + 1);
  const double scale = capped_scale(raster_scale, bounds.right - bounds.left, bounds.bottom - bounds.top);
  if (!(scale > 0)) return std::nullopt;
  const RasterBox box = raster_box(bounds, scale);
  auto canvas = Canvas::create(box.width, box.height);
  if (!canvas) return std::nullopt;
  // Unlike prepare_tile_canvas this sets no document origin, visible rectangle or stroke
  // alignment: the raster stands on its own.
  canvas->translate(static_cast<float>(-box.x), static_cast<float>(-box.y));
  canvas->scale(static_cast<float>(scale), static_cast<float>(scale));
  draw(*canvas, scale);
  // The placement comes from the box, not from `bounds`, since the box was rounded outwards; using
  // the bounds would squeeze the image slightly.
  return PreviewRaster{render::demultiply_rgba_to_bgra_parallel(canvas->pixmap()), box.x / scale,
                       box.y / scale, box.width / scale, box.height / scale};
}

// Removes every entry unused for `limit` frames or more; its image joins `release`.
template <class Map, class ImageOf>
void evict_cache_by_age(Map& map, std::uint64_t now, std::uint64_t limit, std::vector<DisplayImage>& release,
                        ImageOf image_of) {
  for (auto it = map.begin(); it != map.end();) {
    // An entry stamped later than `now` counts as age 0, where the unsigned subtraction would give
    // a huge age.
    const std::uint64_t age = now >= it->second.last_frame ? now - it->second.last_frame : 0;
    // Entries used in this frame have age 0, so a limit of 1 keeps just those.
    if (age >= limit) {
      // The image has to be taken before the erase, which destroys the entry.
      if (DisplayImage image = image_of(it->second); image.image) release.push_back(std::move(image));
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

// A mark on its own, without what lies beneath: a highlight is laid on plainly (source-over), since there
// is nothing under it to multiply with; every other mark as the rasteriser draws it.
void draw_annotation_plain(Canvas& canvas, const Annotation& a) {
  const auto* h = a.as<Annotation::Highlight>();
  if (h == nullptr) {
    render::render_annotation(canvas, a);
    return;
  }
  const render::Outline outline = render::highlight_outline(h->points, h->stroke_width);
  if (outline.empty()) return;
  QPainterPath path(outline[0]);
  for (std::size_t i = 1; i < outline.size(); ++i) path.lineTo(outline[i]);
  path.closeSubpath();
  canvas.save();
  // std::clamp passes an undefined value through, so that case is turned into 0 beforehand.
  const double opacity = std::isnan(h->opacity) ? 0.0 : std::clamp(h->opacity, 0.0, 1.0);
  // Multiplies into the canvas's opacity instead of setting it; restore() below puts the old value
  // back for whatever is drawn next.
  canvas.opacity *= static_cast<float>(opacity);
  canvas.fill_path(path, parse_color_or(h->fill, Color{0, 0, 0, 1}));
  canvas.restore();
}

}  // namespace

// ---- Painter

void QPainterPreviewPainter::paint_image(const DisplayImage& image, const QRectF& target) {
  if (image.image && !image.image->isNull()) painter_.drawImage(target, *image.image);
}

void QPainterPreviewPainter::paint_quad(const QRectF& rect, Color fill, double border_width, Color border,
                                        double radius) {
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing);
  painter_.setBrush(to_qcolor(fill));
  // A QPen of width 0 is a hairline in Qt, not an absent border, so borderless quads need NoPen.
  painter_.setPen(border_width > 0 ? QPen(to_qcolor(border), border_width) : QPen(Qt::NoPen));
  painter_.drawRoundedRect(rect, radius, radius);
  painter_.restore();
}

void QPainterPreviewPainter::paint_path(const QPainterPath& path, Color color) {
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing);
  painter_.fillPath(path, to_qcolor(color));
  painter_.restore();
}

// QPainter draws straight from the QImage and keeps nothing to free, so releases are merely
// counted.
void QPainterPreviewPainter::release_image(const DisplayImage&) {
  ++released_;
}

// Empties the caches. `release` may be null, in which case the images are dropped without telling
// a window and the counter stays as it is. The frame counter runs on.
void PreviewRasterCaches::clear_preview_caches(WindowImageRelease* release) {
  auto drop = [&](const DisplayImage& image) {
    if (release != nullptr && image.image) {
      release->release_image(image);
      ++counters_.released;
    }
  };
  for (auto* map : {&annotation_raster_cache_, &redaction_raster_cache_, &redaction_drag_cache_}) {
    for (auto& [key, e] : *map) drop(e.raster.image);
    map->clear();
  }
  for (auto& [key, e] : group_raster_cache_) drop(e.image());
  for (auto& image : retired_images_) drop(image);
  group_raster_cache_.clear();
  retired_images_.clear();
}

// ---- Keys and bounds

std::uint64_t annotation_key(const Annotation& annotation) {
  if (annotation.kind() == AnnotationKind::Redact) return full_key(annotation, false);
  // The key of a mark's look. The mark is moved so that its anchor is the origin and its id is
  // taken out, so a dragged mark, or two alike, share one raster. Redactions are excluded above,
  // as their result depends on where they lie.
  Annotation moved = annotation;
  const Point anchor = annotation.anchor();
  moved.translate(-anchor.x, -anchor.y);
  Json json = serialize_annotation(moved);
  if (json.is_object()) json.erase("id");
  SipHasher13 h;
  h.write_u64(static_cast<std::uint64_t>(annotation.kind()) + 1);
  hash_json(h, json);
  return h.finish();
}

// The area a mark can touch when drawn, in image units, which is wider than its geometric bounds.
// It decides raster sizes and repainted regions, so a margin too small would cut marks off.
// `raster_scale` and `content` matter just for blurs.
PreviewRect render_bounds(const Annotation& a, double raster_scale, const PreviewRect& content,
                          double scale) {
  const Bounds b = a.bounds();
  PreviewRect r{b.min_x, b.min_y, b.max_x, b.max_y};
  auto pad = [&](double p) { r.left -= p, r.top -= p, r.right += p, r.bottom += p; };
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Annotation::Pen>) {
          pad(2 * k.stroke_width + 2);
        } else if constexpr (std::is_same_v<K, Annotation::Highlight> ||
                             std::is_same_v<K, Annotation::Line> ||
                             std::is_same_v<K, Annotation::Rectangle> ||
                             std::is_same_v<K, Annotation::Circle>) {
          pad(k.stroke_width / 2 + 2);
        } else if constexpr (std::is_same_v<K, Annotation::Arrow>) {
          // A quadratic curve stays within the triangle of its ends and control point, so
          // including that point is enough to contain the bend.
          if (auto c = arrow_control_point(k.points[0], k.points[1], k.points[2], k.points[3], k.arrow_style,
                                           k.bend_offset)) {
            r.left = std::min(r.left, c->x), r.top = std::min(r.top, c->y);
            r.right = std::max(r.right, c->x), r.bottom = std::max(r.bottom, c->y);
          }
          // Room for the heads, whichever way they point: stroke width 4 gives 2 + max(20, 16) + 2
          // = 24.
          pad(k.stroke_width / 2 + std::max(5 * k.stroke_width, 16.0) + 2);
        } else if constexpr (std::is_same_v<K, Annotation::Text>) {
          if (auto box = a.text_box()) {
            // The upright box around a rotated one: 100 by 20 turned by 90 degrees has half
            // extents 10 and 50. It replaces the plain bounds before the padding is added.
            const double t = box->rotation * M_PI / 180;
            const double hx = (box->height * std::abs(std::sin(t)) + box->width * std::abs(std::cos(t))) / 2;
            const double hy = (box->height * std::abs(std::cos(t)) + box->width * std::abs(std::sin(t))) / 2;
            r = {box->center_x - hx, box->center_y - hy, box->center_x + hx, box->center_y + hy};
          }
          pad(k.font_size / 2 + 4);
        } else if constexpr (std::is_same_v<K, Annotation::Number>) {
          pad(badge_radius(k.size));
        } else if constexpr (std::is_same_v<K, Annotation::Redact>) {
          // Pixelation and blackout stay within their rectangle apart from edge rounding, so one
          // unit is enough.
          if (k.style != "blur") {
            pad(1);
            return;
          }
          const double blur = render::redaction_strength(k.intensity).second;
          // Twice the blur's rounded radius in output scale, plus two raster pixels expressed in
          // image units. A radius of 8 at scale 1 and raster scale 1 gives 18; at raster scale 0.5
          // it gives 20.
          const double p = 2 / raster_scale + 2 * std::max(std::round(blur * scale), 1.0);
          // What a blur cannot reach beyond the content's edge it takes from the other side.
          auto far_edge = [p](double lo, double hi, double content_lo, double content_hi) {
            // For 10 to 50 in content from 0 to 200 with p 18, the near side can give just 10
            // units. The second term is 0 + 40 + 36 = 76 against 50 + 18 = 68, so the far edge
            // moves out to 76.
            const double clamped = std::clamp(std::floor(lo), content_lo, std::max(content_lo, content_hi));
            return std::max(
                hi + p, std::min(content_hi, std::max(clamped - p, content_lo) +
                                                 (std::min(std::ceil(hi), content_hi) - clamped) + 2 * p));
          };
          const double right = far_edge(r.left, r.right, content.left, content.right);
          const double bottom = far_edge(r.top, r.bottom, content.top, content.bottom);
          // The near edges may run past the content here; callers intersect the result with what
          // exists.
          r.left -= p, r.top -= p, r.right = right, r.bottom = bottom;
        }
      },
      a.value);
  return r;
}

// ---- One frame

class PreviewFrame {
 public:
  // Made for a single run(). Painter, caches and state are held by reference and must outlive the
  // object, and base_ keeps its defaults until build_base() fills it, so nothing may be rendered
  // before that.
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
  // One slot per screenshot and mode: run() uses 0 for the whole list, 1 for what lies below the
  // selected marks and 2 for what lies above. The flag separates having no screenshot from one
  // whose id is 0.
  GroupKey group_key(int mode) const {
    return {state_.image_pixels.has_value(), state_.image_pixels ? state_.image_pixels->id : 0, mode};
  }
  // Rasters carry their place in image units, so a change of zoom or scroll position moves and
  // stretches them without drawing them again.
  void paint_preview_image(const PreviewRaster& r) {
    const double z = state_.zoom;
    painter_.paint_image(r.image, QRectF(ox_ + r.x * z, oy_ + r.y * z, r.width * z, r.height * z));
  }
  std::optional<PreviewRaster> render_annotation_group(const std::vector<Entry>& entries, int mode,
                                                       bool final_pass);
  std::shared_ptr<QImage> update_display(std::shared_ptr<QImage> shown, bool unshared,
                                         const RasterBox& shown_box, const Pixmap& pixels,
                                         const RasterBox& box, double scale,
                                         const std::optional<PreviewRect>& dirty);
  void paint_annotation_group_entry(Canvas& canvas, const Entry& e, std::int64_t origin_x,
                                    std::int64_t origin_y, double scale, bool final_pass);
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
};

// Draws one entry into the group raster. What it does for a highlight or a blur depends on the
// entries before it, since the canvas already holds them; entries therefore have to be painted in
// list order and cannot be redrawn one by one.
void PreviewFrame::paint_annotation_group_entry(Canvas& canvas, const Entry& e, std::int64_t origin_x,
                                                std::int64_t origin_y, double scale, bool final_pass) {
  const Annotation& a = *e.annotation;
  if (e.fill_only) {
    render::fill_blackout_entry(canvas, true, a, state_.scale);
    return;
  }
  if (final_pass && a.kind() == AnnotationKind::Redact && !is_redaction(a, "blackout")) return;
  if (final_pass && a.kind() == AnnotationKind::Highlight) {
    // In the final pass the marks form a layer of their own with no base under it, so the
    // highlight is laid on as plain colour.
    draw_annotation_plain(canvas, a);
    return;
  }
  // False when no screenshot has arrived, too; highlights and effects then go to the general
  // drawing call at the end.
  const bool has_pixels = base_.pixels != nullptr && !final_pass;
  const PreviewRect bounds = render_bounds(a, scale, base_.content(), state_.scale);
  if (has_pixels && a.kind() == AnnotationKind::Highlight) {
    const PreviewRect clip = intersect(bounds, base_.rect());
    if (!empty(clip)) draw_base_beneath(canvas, base_, clip);
    render::render_annotation(canvas, a);
    return;
  }
  // The effect runs in a tile of its own because the base must be in the picture while it is
  // computed but must not be left in the group raster around the redaction.
  if (has_pixels && is_effect_redaction(a)) {
    // The effect needs what lies beneath: the group so far and the screenshot, in a tile of its own.
    const PreviewRect clip = intersect(bounds, base_.rect());
    const PreviewRect crop = intersect(clip, redaction_rect(*a.as<Annotation::Redact>()));
    if (empty(clip) || empty(crop)) return;
    const RasterBox tb = raster_box(clip, scale);
    auto tile = Canvas::create(tb.width, tb.height);
    if (!tile) return;
    prepare_tile_canvas(*tile, base_, static_cast<double>(tb.x), static_cast<double>(tb.y), scale);
    // The marks so far go in by overwriting, then the base slides in behind them; reversed, the
    // copy would erase the base.
    blit_pixmap(tile->pixmap(), tb.x, tb.y, canvas.pixmap(), origin_x, origin_y);
    draw_base_beneath(*tile, base_, clip);
    render::apply_redaction_effect(*tile, a, state_.scale);
    const RasterBox cb = raster_box(crop, scale);
    auto cut = tile->copy_region(static_cast<std::int32_t>(cb.x - tb.x),
                                 static_cast<std::int32_t>(cb.y - tb.y), cb.width, cb.height);
    if (!cut) return;
    // Where both marks and base are translucent, the cut is filled up with the backdrop, if there
    // is one, before it replaces the canvas pixels.
    lay_over_backdrop(*cut, base_.backdrop);
    blit_pixmap(canvas.pixmap(), origin_x, origin_y, *cut, cb.x, cb.y);
    return;
  }
  render::fill_blackout_entry(canvas, false, a, state_.scale);
}

// Gives one image for a run of marks, in three ways: the cached one if keys, base and box agree,
// the cached pixmap with new marks added if the list just grew, or a fresh raster. The result is
// stored under `mode`, where render_redaction_raster looks it up later in the same frame.
std::optional<PreviewRaster> PreviewFrame::render_annotation_group(const std::vector<Entry>& entries,
                                                                   int mode, bool final_pass) {
  if (entries.empty()) return std::nullopt;
  std::vector<std::uint64_t> keys;
  keys.reserve(entries.size());
  std::vector<PreviewRect> reach;  // each entry's visible render bounds, empty when it shows nothing
  reach.reserve(entries.size());
  std::optional<PreviewRect> area;
  bool base_needed = false;
  for (const Entry& e : entries) {
    SipHasher13 h;
    h.write_u64(e.fill_only ? 1 : 0);
    h.write_u64(e.annotation->kind() == AnnotationKind::Redact ? full_key(*e.annotation, e.fill_only)
                                                               : annotation_key(*e.annotation));
    // Position is not in the look's key, but the group raster holds the marks where they are.
    const Point anchor = e.annotation->anchor();
    h.write_u64(std::bit_cast<std::uint64_t>(anchor.x));
    h.write_u64(std::bit_cast<std::uint64_t>(anchor.y));
    keys.push_back(h.finish());
    if (!final_pass && !e.fill_only && needs_pixels(*e.annotation)) base_needed = true;
    // Clipped to the visible output, so marks outside it take no raster space. If this leaves
    // nothing of the group, there is no image and the cached group is left untouched.
    const PreviewRect r =
        intersect(render_bounds(*e.annotation, 1, base_.content(), state_.scale), base_.visible);
    reach.push_back(r);
    if (empty(r)) continue;
    area = area ? unite(*area, r) : r;
  }
  if (!area) return std::nullopt;
  const double scale = capped_scale(1.0, area->right - area->left, area->bottom - area->top);
  if (!(scale > 0)) return std::nullopt;
  const RasterBox box = raster_box(*area, scale);

  const std::uint64_t base_key = preview_base_key(base_, final_pass, base_needed, scale);

  auto& groups = caches_.group_raster_cache_;
  const GroupKey gk = group_key(mode);
  std::optional<Pixmap> start;
  std::size_t drawn_from = 0;
  // What was shown before appending, to be updated where the new marks lie instead of converted whole.
  std::shared_ptr<QImage> shown;
  bool shown_unshared = false;
  RasterBox shown_box;
  if (auto it = groups.find(gk); it != groups.end()) {
    auto& g = it->second;
    // A different scale or base makes the kept pixels useless even if the marks are the same.
    const bool same_frame = g.base_key == base_key && g.raster_scale == scale;
    const bool same_box = g.pixmap && g.origin_x == box.x && g.origin_y == box.y &&
                          g.pixmap->width() == box.width && g.pixmap->height() == box.height;
    if (same_frame && g.keys == keys && same_box) {
      // The stamp saves the entry from end_of_frame(), which drops groups that go unused for four
      // frames.
      g.last_frame = caches_.frame_counter_;
      return PreviewRaster{g.image(), box.x / scale, box.y / scale, box.width / scale, box.height / scale};
    }
    const RasterBox old_box{g.origin_x, g.origin_y, g.pixmap ? g.pixmap->width() : 0u,
                            g.pixmap ? g.pixmap->height() : 0u};
    // A strict prefix is needed, as drawn pixels cannot be taken back: {A, B} to {A, B, C}
    // continues, while undoing B or editing A draws everything again.
    if (same_frame && g.pixmap && g.keys.size() < keys.size() &&
        std::equal(g.keys.begin(), g.keys.end(), keys.begin())) {
      // Only appended: keep what is drawn and draw the new marks onto it.
      if (same_box) {
        // Takes the pixels out of the cache entry, which is erased a few lines below and not read
        // for its pixmap again.
        start = std::move(*g.pixmap);
      } else if (auto grown = Pixmap::create(box.width, box.height)) {
        // The raster has a new size or place, so the old pixels are moved to where they belong in
        // it. If it cannot be allocated, `start` stays empty and the group is drawn from the first
        // entry.
        blit_pixmap(*grown, box.x, box.y, *g.pixmap, g.origin_x, g.origin_y);
        start = std::move(*grown);
      }
      if (start) {
        drawn_from = g.keys.size();
        // Has to be read before `shown` takes its own reference, or the count would be at least 2.
        shown_unshared = g.display.use_count() == 1;
        shown = g.display;
        shown_box = old_box;
      }
    }
    // The painter may still hold this image, so it is set aside and reported in end_of_frame().
    if (g.display) caches_.retired_images_.push_back(g.image());
    groups.erase(it);
  }
  std::optional<Canvas> canvas;
  if (start)
    canvas = Canvas::init_state(std::move(*start));
  else
    canvas = Canvas::create(box.width, box.height);
  if (!canvas) return std::nullopt;
  // Also needed for a continued pixmap: the canvas made from it holds pixels but no transform for
  // this box.
  prepare_tile_canvas(*canvas, base_, static_cast<double>(box.x), static_cast<double>(box.y), scale);
  std::optional<PreviewRect> dirty;
  for (std::size_t i = drawn_from; i < entries.size(); ++i) {
    paint_annotation_group_entry(*canvas, entries[i], box.x, box.y, scale, final_pass);
    ++caches_.counters_.marks_drawn;
    if (!empty(reach[i])) dirty = dirty ? unite(*dirty, reach[i]) : reach[i];
  }
  ++caches_.counters_.groups_rasterised;
  Pixmap pixels = std::move(*canvas).into_pixmap();
  std::shared_ptr<QImage> display =
      shown ? update_display(std::move(shown), shown_unshared, shown_box, pixels, box, scale, dirty)
            : nullptr;
  // Reached for a fresh raster, or when the shown image could not be updated; the whole pixmap is
  // converted.
  if (!display) display = raster_to_image(pixels, base_, box.x, box.y, scale);
  SipHasher13 ch;
  // Base, count and keys together identify the group's content, so a redaction above can tell from
  // one number whether its background is still the same.
  ch.write_u64(base_key);
  ch.write_u64(keys.size());
  for (auto k : keys) ch.write_u64(k);
  PreviewRasterCaches::GroupEntry entry;
  entry.keys = std::move(keys);
  entry.pixmap = std::move(pixels);
  entry.display = std::move(display);
  entry.display_id = render::new_display_image_id();
  entry.origin_x = box.x;
  entry.origin_y = box.y;
  entry.raster_scale = scale;
  entry.base_key = base_key;
  entry.combined_key = ch.finish();
  entry.last_frame = caches_.frame_counter_;
  const DisplayImage image = entry.image();
  groups.insert_or_assign(gk, std::move(entry));
  return PreviewRaster{image, box.x / scale, box.y / scale, box.width / scale, box.height / scale};
}

// The display image of a group after marks were appended: the previous one (in place when nobody else holds
// it, else a copy, moved when the raster grew) with only the appended marks' pixels converted again.
std::shared_ptr<QImage> PreviewFrame::update_display(std::shared_ptr<QImage> shown, bool unshared,
                                                     const RasterBox& shown_box, const Pixmap& pixels,
                                                     const RasterBox& box, double scale,
                                                     const std::optional<PreviewRect>& dirty) {
  if (!shown || shown->isNull()) return nullptr;
  const bool same_box = shown_box.x == box.x && shown_box.y == box.y && shown_box.width == box.width &&
                        shown_box.height == box.height;
  std::shared_ptr<QImage> image;
  // Writing into the image is allowed just when nobody else holds it; otherwise another owner
  // would see its picture change.
  if (same_box && unshared) {
    image = std::move(shown);
  } else if (same_box) {
    image = std::make_shared<QImage>(shown->copy());
  } else {
    // The new box may start elsewhere, so the old display pixels are copied over at their new
    // place, and parts they do not reach stay transparent until converted.
    image = std::make_shared<QImage>(static_cast<int>(box.width), static_cast<int>(box.height),
                                     QImage::Format_ARGB32);
    if (image->isNull()) return nullptr;
    image->fill(0);
    const std::int64_t left = std::max(box.x, shown_box.x), top = std::max(box.y, shown_box.y);
    const std::int64_t right = std::min(box.x + box.width, shown_box.x + shown_box.width);
    const std::int64_t bottom = std::min(box.y + box.height, shown_box.y + shown_box.height);
    for (std::int64_t y = top; y < bottom; ++y)
      std::memcpy(image->scanLine(static_cast<int>(y - box.y)) + (left - box.x) * 4,
                  shown->constScanLine(static_cast<int>(y - shown_box.y)) + (left - shown_box.x) * 4,
                  static_cast<std::size_t>(std::max<std::int64_t>(right - left, 0)) * 4);
  }
  if (image->isNull()) return nullptr;
  // Without a dirty area the new marks showed nothing and the pixels are kept as they are.
  if (dirty) {
    // Antialiased edges may touch the pixel beyond the reach: two pixels of margin.
    const RasterBox d = raster_box(*dirty, scale);
    auto clamp_to = [](std::int64_t v, std::uint32_t size) {
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, size));
    };
    // The margin can reach past the raster: a mark starting at its left edge gives -2, which is
    // clamped to 0, and the far edges are clamped to the size.
    const std::uint32_t x0 = clamp_to(d.x - 2 - box.x, box.width), y0 = clamp_to(d.y - 2 - box.y, box.height);
    const std::uint32_t x1 = clamp_to(d.x + d.width + 2 - box.x, box.width),
                        y1 = clamp_to(d.y + d.height + 2 - box.y, box.height);
    render::demultiply_region_into(pixels, *image, x0, y0, x1, y1);
    // Comes after the conversion, which overwrites the region and with it the layers' coverage.
    apply_layer_coverage(pixels, *image, box.x, box.y, scale, base_, x0, y0, x1, y1);
  }
  return image;
}

// A raster kept relative to the mark's anchor, so a moved mark keeps it; `make` draws it for the mark moved
// to the origin.
template <class Make>
std::optional<PreviewRaster> PreviewFrame::anchored_raster(const Annotation& a, std::uint64_t key,
                                                           Make make) {
  const Point anchor = a.anchor();
  auto& cache = caches_.annotation_raster_cache_;
  std::optional<PreviewRaster> raster;
  if (auto it = cache.find(key); it != cache.end()) {
    it->second.last_frame = caches_.frame_counter_;
    raster = it->second.raster;
  } else {
    Annotation local = a;
    local.translate(-anchor.x, -anchor.y);
    raster = make(local);
    // A failure is not cached, so the next frame tries again.
    if (!raster) return std::nullopt;
    cache.insert_or_assign(key, PreviewRasterCaches::SingleEntry{*raster, caches_.frame_counter_});
  }
  // Changes the local copy; the cached raster stays relative to the anchor. An image at (-5, -5)
  // for a mark anchored at (100, 40) is placed at (95, 35).
  raster->x += anchor.x, raster->y += anchor.y;
  return raster;
}

// A mark by itself at the screen's resolution, kept across moves. Redactions are refused, since
// they need the pixels beneath them and so cannot be moved as an image.
std::optional<PreviewRaster> PreviewFrame::rasterize_annotation_cached(const Annotation& a) {
  const double raster_scale = state_.zoom * device_scale_;
  if (!(raster_scale > 0) || a.kind() == AnnotationKind::Redact) return std::nullopt;
  SipHasher13 h;
  h.write_u64(annotation_key(a));
  // Part of the key because the raster is sharp for one zoom and device scale; changing either
  // draws it again.
  h.write_u64(std::bit_cast<std::uint64_t>(raster_scale));
  return anchored_raster(a, h.finish(), [&](const Annotation& local) {
    const PreviewRect b = render_bounds(local, raster_scale, base_.content(), state_.scale);
    auto raster =
        draw_single_raster(b, raster_scale, [&](Canvas& c, double) { draw_annotation_plain(c, local); });
    if (raster) ++caches_.counters_.singles_rasterised;
    return raster;
  });
}

// A freehand mark's selection outline while it is dragged: the same path as the vector outline, stroked 2
// (pen) or 3 (highlight) raster pixels wide once, then moved with the mark, since tracing a long stroke's
// outline every frame costs more than painting an image.
std::optional<PreviewRaster> PreviewFrame::rasterize_outline(const Annotation& a) {
  const double raster_scale = state_.zoom * device_scale_;
  const bool pen = a.kind() == AnnotationKind::Pen;
  if (!(raster_scale > 0) || !(pen || a.kind() == AnnotationKind::Highlight)) return std::nullopt;
  const double width = pen ? 2 : 3;  // raster pixels
  // The selection colour goes into the key in steps of 1/255, so that a new colour gives a new
  // outline.
  auto byte = [](float v) {
    return static_cast<std::uint64_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
  };
  SipHasher13 h;
  h.write_u64(annotation_key(a));
  h.write_u64(std::bit_cast<std::uint64_t>(raster_scale));
  h.write_u64(std::bit_cast<std::uint64_t>(width));
  for (float c : {selection_.r, selection_.g, selection_.b, selection_.a}) h.write_u64(byte(c));
  return anchored_raster(a, h.finish(), [&](const Annotation& local) -> std::optional<PreviewRaster> {
    QPainterPath path;
    if (const auto* p = local.as<Annotation::Pen>()) {
      auto outline = render::outline_to_path(render::pen_outline(p->points, p->stroke_width));
      if (!outline) return std::nullopt;
      path = *outline;
    } else if (const auto* hl = local.as<Annotation::Highlight>(); hl->points.size() >= 4) {
      path.moveTo(hl->points[0], hl->points[1]);
      for (std::size_t i = 2; i + 1 < hl->points.size(); i += 2)
        path.lineTo(hl->points[i], hl->points[i + 1]);
    } else {
      return std::nullopt;
    }
    // The pen's outline swells past its points: the path's own extent counts too.
    const Bounds ab = local.bounds();
    const QRectF pb = path.boundingRect();
    // Half the stroke lies outside the path; the rest is room for antialiasing. It is divided by
    // the scale because the bounds are in image units.
    const double pad = (width + 2) / raster_scale;
    const PreviewRect b{std::min(ab.min_x, pb.left()) - pad, std::min(ab.min_y, pb.top()) - pad,
                        std::max(ab.max_x, pb.right()) + pad, std::max(ab.max_y, pb.bottom()) + pad};
    auto raster = draw_single_raster(b, raster_scale, [&](Canvas& c, double scale) {
      render::Stroke stroke;
      // Uses the scale actually granted, so that the line keeps its width in raster pixels even if
      // the raster had to be reduced: 2 pixels at scale 4 are 0.5 image units.
      stroke.width = static_cast<float>(width / scale);
      stroke.cap = render::LineCap::Round;
      stroke.join = render::LineJoin::Round;
      c.stroke_path(path, selection_, stroke);
    });
    if (raster) ++caches_.counters_.outlines_rasterised;
    return raster;
  });
}

// The selected mark's outline (`ring`: the selection ring around shapes); a dragged freehand mark's from
// its cached raster.
void PreviewFrame::paint_outline(const Annotation& a, bool ring) {
  // While dragging, a freehand outline comes from the cache or not at all: if its raster cannot be
  // made, no vector outline is drawn in its place.
  if (state_.drag_in_progress && (a.kind() == AnnotationKind::Pen || a.kind() == AnnotationKind::Highlight)) {
    if (auto raster = rasterize_outline(a)) paint_preview_image(*raster);
    return;
  }
  if (ring)
    paint_selection_outline(painter_, screen(), a, selection_);
  else
    paint_annotation_outline(painter_, screen(), a, selection_);
}

// A highlight or effect redaction on its own, over the group beneath it and the screenshot.
std::optional<PreviewRaster> PreviewFrame::render_redaction_raster(const Annotation& a,
                                                                   std::optional<int> below,
                                                                   bool prefer_vectors) {
  const bool highlight = a.kind() == AnnotationKind::Highlight;
  // Between a quarter and one raster pixel per image unit: zoomed out, fewer are enough, and
  // zoomed in, the screenshot has no more detail to offer.
  const double device = std::clamp(double{state_.zoom} * device_scale_, 0.25, 1.0);
  // While dragging, a blur is rendered coarser so each frame stays small; the layers' cover is left out.
  PreviewBase base = base_;
  // Works on a copy, so base_ keeps its layers for the other marks of the frame.
  if (prefer_vectors) base.layer_images = nullptr;
  const PreviewRect bounds = render_bounds(a, 1, base.content(), state_.scale);
  double v = highlight ? device : 1.0;
  if (prefer_vectors && is_redaction(a, "blur")) {
    v = device;
    // Bounds of 1000 by 500 at v 1 are 500000 pixels, over the limit of 131072, so v becomes
    // sqrt(131072 / 500000) = 0.512. It does not go below 0.25, even if the tile then stays over
    // the limit.
    const double area =
        std::max(bounds.right - bounds.left, 1.0) * v * std::max(bounds.bottom - bounds.top, 1.0) * v;
    if (area > kMaxDragTile) v = std::max(v * std::sqrt(kMaxDragTile / area), 0.25);
  }
  std::uint64_t below_key = 0;
  const PreviewRasterCaches::GroupEntry* group = nullptr;
  // The group is looked up, not drawn, so run() must have rendered that mode earlier in the frame.
  // If nothing is cached for it, the key is 0 and the effect sees the base alone.
  if (below) {
    if (auto it = caches_.group_raster_cache_.find(group_key(*below));
        it != caches_.group_raster_cache_.end()) {
      group = &it->second;
      below_key = group->combined_key;
    }
  }
  SipHasher13 h;
  h.write_u64(201);
  // The full key includes the coordinates: a moved redaction covers other pixels and has to be
  // computed again.
  h.write_u64(full_key(a, false));
  h.write_u64(below_key);
  h.write_u64(preview_base_key(base, false, true, state_.scale));
  h.write_u64(std::bit_cast<std::uint64_t>(v));
  h.write_u64(prefer_vectors ? 1 : 0);
  const std::uint64_t key = h.finish();
  // Drag rasters change with nearly each movement, so they have a cache of their own that is
  // emptied of unused entries after every frame.
  auto& cache = prefer_vectors ? caches_.redaction_drag_cache_ : caches_.redaction_raster_cache_;
  if (auto it = cache.find(key); it != cache.end()) {
    it->second.last_frame = caches_.frame_counter_;
    return it->second.raster;
  }
  // Taken again at v because a blur's margin includes two raster pixels: 2 image units at v 1, but
  // 4 at v 0.5.
  const PreviewRect clip = intersect(render_bounds(a, v, base.content(), state_.scale), base.rect());
  // A highlight has no rectangle to cut to, so its whole clip is kept.
  const PreviewRect crop = highlight ? clip : intersect(clip, redaction_rect(*a.as<Annotation::Redact>()));
  if (empty(clip) || empty(crop)) return std::nullopt;
  const double scale = capped_scale(v, clip.right - clip.left, clip.bottom - clip.top);
  if (!(scale > 0)) return std::nullopt;
  const RasterBox tb = raster_box(clip, scale);
  auto tile = Canvas::create(tb.width, tb.height);
  if (!tile) return std::nullopt;
  prepare_tile_canvas(*tile, base, static_cast<double>(tb.x), static_cast<double>(tb.y), scale);
  if (group && group->pixmap) {
    // Equal scales allow an exact copy of pixels; otherwise the group has to be resampled.
    if (std::abs(group->raster_scale - scale) < 1e-6) {
      blit_pixmap(tile->pixmap(), tb.x, tb.y, *group->pixmap, group->origin_x, group->origin_y);
    } else {
      tile->save();
      // The positions below are already in tile pixels, so the prepared transform is set aside for
      // this draw. It must be back before the base is drawn, which works in image units.
      tile->transform = render::Transform{};
      tile->draw_image(
          group->pixmap->view(),
          static_cast<float>(group->origin_x / group->raster_scale * scale - static_cast<double>(tb.x)),
          static_cast<float>(group->origin_y / group->raster_scale * scale - static_cast<double>(tb.y)),
          static_cast<float>(group->pixmap->width() / group->raster_scale * scale),
          static_cast<float>(group->pixmap->height() / group->raster_scale * scale));
      tile->restore();
    }
  }
  // Goes behind the group, so it has to follow it; then the mark is applied to the two together.
  draw_base_beneath(*tile, base, clip);
  render::fill_blackout_entry(*tile, false, a, state_.scale);
  const RasterBox cb = raster_box(crop, scale);
  auto cut = tile->copy_region(static_cast<std::int32_t>(cb.x - tb.x), static_cast<std::int32_t>(cb.y - tb.y),
                               cb.width, cb.height);
  if (!cut) return std::nullopt;
  lay_over_backdrop(*cut, base.backdrop);
  // Converted from the cut, with its own origin, so that layer coverage is looked up at the right
  // image positions.
  PreviewRaster raster{
      DisplayImage{raster_to_image(*cut, base, cb.x, cb.y, scale), render::new_display_image_id()},
      cb.x / scale, cb.y / scale, cb.width / scale, cb.height / scale};
  cache.insert_or_assign(key, PreviewRasterCaches::SingleEntry{raster, caches_.frame_counter_});
  ++caches_.counters_.redactions_rasterised;
  return raster;
}

// Picks how to paint a mark outside a group. Blackouts are vectors in either case. With
// `prefer_vectors`, set while dragging, simple shapes are vectors and a highlight is a plain
// cached image that moves along; otherwise a highlight is blended with what lies beneath.
void PreviewFrame::paint_annotation_live(const Annotation& a, std::optional<int> below, bool prefer_vectors) {
  if (const auto* r = a.as<Annotation::Redact>(); r && r->style == "blackout") {
    paint_blackout_live(painter_, screen(), *r);
    return;
  }
  if (prefer_vectors) {
    if (const auto* r = a.as<Annotation::Rectangle>()) {
      paint_rectangle_live(painter_, screen(), *r);
      return;
    }
    if (a.kind() == AnnotationKind::Circle || a.kind() == AnnotationKind::Line ||
        a.kind() == AnnotationKind::Arrow) {
      paint_shape_live(painter_, screen(), a);
      return;
    }
  }
  std::optional<PreviewRaster> raster;
  if (is_effect_redaction(a) || (a.kind() == AnnotationKind::Highlight && !prefer_vectors))
    raster = render_redaction_raster(a, below, prefer_vectors);
  else
    raster = rasterize_annotation_cached(a);
  if (raster) paint_preview_image(*raster);
}

// The mark being drawn changes every frame: painted with vectors, or rendered over what lies beneath.
void PreviewFrame::paint_in_progress(const Annotation& p, bool nothing_beneath) {
  const ScreenMap at = screen();
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Annotation::Pen>) {
          paint_stroke_live(painter_, at, k.points, k.stroke, k.stroke_width, 1);
        } else if constexpr (std::is_same_v<K, Annotation::Highlight>) {
          paint_stroke_live(painter_, at, k.points, k.fill, k.stroke_width, k.opacity);
        } else if constexpr (std::is_same_v<K, Annotation::Rectangle>) {
          paint_rectangle_live(painter_, at, k);
        } else if constexpr (std::is_same_v<K, Annotation::Circle> || std::is_same_v<K, Annotation::Line> ||
                             std::is_same_v<K, Annotation::Arrow>) {
          paint_shape_live(painter_, at, p);
        } else if constexpr (std::is_same_v<K, Annotation::Redact>) {
          // A redaction without area yet shows nothing, not even its frame.
          if (k.width == 0 || k.height == 0) return;
          if (k.style == "blackout") {
            paint_blackout_live(painter_, at, k);
          } else if (auto raster = render_redaction_raster(
                         p, nothing_beneath ? std::nullopt : std::optional(0), false)) {
            paint_preview_image(*raster);
          } else {
            // Reached when no raster could be made, for example outside the base; a dark rectangle
            // then marks the place.
            paint_shape_live(painter_, at, p);
          }
          // The frame lies one image unit outside the redaction, with its corners put in order
          // first.
          const PreviewRect n = redaction_rect(k);
          painter_.paint_quad(at.map(n.left - 1, n.top - 1, n.right + 1, n.bottom + 1), Color{0, 0, 0, 0}, 1,
                              selection_, 2 * at.zoom);
        } else if (auto raster = rasterize_annotation_cached(p)) {
          paint_preview_image(*raster);
        }
      },
      p.value);
}

// Has to run after painting: images replaced or evicted in this frame are handed to the painter
// for release, and those still in use were stamped with the current frame number.
void PreviewFrame::end_of_frame() {
  std::vector<DisplayImage> release = std::move(caches_.retired_images_);
  // A moved-from vector has no promised content, so it is emptied explicitly before the next frame
  // adds to it.
  caches_.retired_images_.clear();
  const std::uint64_t now = caches_.frame_counter_;
  auto single_image = [](const PreviewRasterCaches::SingleEntry& e) { return e.raster.image; };
  auto group_image = [](const PreviewRasterCaches::GroupEntry& e) { return e.image(); };
  evict_cache_by_age(caches_.redaction_raster_cache_, now, kRedactionAge, release, single_image);
  // With a limit of 1, a drag raster that was not used in this very frame goes.
  evict_cache_by_age(caches_.redaction_drag_cache_, now, 1, release, single_image);
  evict_cache_by_age(caches_.annotation_raster_cache_, now, kRasterAge, release, single_image);
  evict_cache_by_age(caches_.group_raster_cache_, now, kRasterAge, release, group_image);
  for (const DisplayImage& image : release) {
    painter_.release_image(image);
    ++caches_.counters_.released;
  }
}

namespace {

bool frame_named(const WallpaperSettings& w) {
  return render::window_frame_theme(w.window_frame.style).has_value();
}

bool wallpaper_draws(const WallpaperSettings& w) {
  return w.gradient.has_value() || w.background_image.has_value();
}

// Whether the wallpaper settings change the output. Corners and shadow count just without balance;
// with balance, the absence of layers is enough by itself.
bool wallpaper_is_visible(const WallpaperSettings& w, bool has_layers) {
  return wallpaper_draws(w) || w.padding > 0 || w.inset > 0 || frame_named(w) ||
         (!w.balance && (w.corners > 0 || w.shadow > 0)) || (w.balance && !has_layers);
}

bool wallpaper_has_no_margin(const WallpaperSettings& w, bool has_layers) {
  // With layers the remaining settings do not matter: a named window frame alone decides.
  if (has_layers) return !frame_named(w);
  if (w.balance) return frame_named(w) && w.inset <= 0 && w.corners <= 0;
  if (!(w.inset <= 0)) return false;
  return frame_named(w) ? w.corners <= 0 : (w.corners > 0 || w.shadow > 0);
}

// Whether the frame sets the screenshot in from the card's edge (an inset band, rounded corners or a shadow
// drawn around it).
bool window_frame_inset(const WallpaperSettings& w, bool has_layers) {
  // The order of the tests carries the meaning: a drawn wallpaper is enough without balance,
  // before corners, shadow and frame are looked at.
  if (has_layers || !wallpaper_is_visible(w, has_layers)) return false;
  if (w.balance) return !frame_named(w) && (w.corners > 0 || w.shadow > 0);
  if (wallpaper_draws(w)) return true;
  if (w.corners > 0 || w.shadow > 0) return false;
  return !frame_named(w);
}

// Blurs and pixelations are the marks that would show what surrounds the screenshot; other kinds
// do not count, however far they reach.
bool reaches_outside(const Annotation& a, double width, double height) {
  if (!is_effect_redaction(a)) return false;
  const Bounds b = a.bounds();
  return b.min_x < 0 || b.min_y < 0 || b.max_x > width || b.max_y > height;
}

}  // namespace

// Where the screenshot lies in the output, what of the output is visible, and what lies beneath the marks:
// the composed output once the window has it, else the screenshot with the composed output around it.
void PreviewFrame::build_base(const std::vector<Entry>& working) {
  PreviewBase& b = base_;
  const WallpaperSettings& w = state_.wallpaper;
  const bool has_layers = !state_.layers.empty();
  const bool colours = frame_named(w);
  const double bar = render::window_frame_bar_height(w.window_frame.style, state_.scale);
  const double layer_inset = has_layers ? std::max(w.inset, 0.0) : 0.0;
  const double iw = std::max(0.0, double{state_.image_width}),
               ih = std::max(0.0, double{state_.image_height});
  const render::FrameInsets& insets = state_.frame_insets;
  b.scale = state_.scale;
  b.composite_ready = state_.composite_ready;
  // Gives 0 by 0 when pixels are absent; the callers then fall back on the stated image size.
  auto size_of = [](const PreviewPixels* p) {
    return std::pair(p != nullptr && p->image ? p->image->width : 0u,
                     p != nullptr && p->image ? p->image->height : 0u);
  };
  struct Placed {
    double x, y, width, height;
  };
  // The screenshot's offset in the laid-out output and the output's size; `centre_odd` keeps the layers'
  // half-pixel centring instead of rounding the offset.
  auto lay_out = [&](bool subtract_insets, bool round_offset, bool centre_odd) {
    const auto [cw, ch] = insets.inner_size(iw, ih, !subtract_insets);
    const bool trimmed = subtract_insets && insets.enabled;
    const render::LayerLayout layers = render::layout_attached_layers(cw, ch, state_.layers, state_.spacing,
                                                                      layer_inset, has_layers ? bar : 0);
    const render::WallpaperLayout wl = render::compute_wallpaper_layout(
        w, layers.total_width, layers.total_height, state_.scale, has_layers);
    double lx = wl.offset_x, ly = wl.offset_y;
    if (centre_odd) {
      // Moves by half of what rounding changes in the size, so the content stays centred: a width
      // of 101.4 is rounded to 101 and the offset shifts by -0.2.
      lx += (std::round(wl.width) - wl.width) / 2;
      ly += (std::round(wl.height) - wl.height) / 2;
    } else if (round_offset) {
      lx = std::round(lx), ly = std::round(ly);
    }
    // Adds up the steps from the output's corner to the screenshot. When insets were trimmed, its
    // pixel (0, 0) lies before the part that is shown, so they are subtracted: 40 with a left
    // inset of 8 gives 32.
    return Placed{lx + layers.main_x + layer_inset - (trimmed ? insets.left : 0),
                  ly + bar + layers.main_y + layer_inset - (trimmed ? insets.top : 0), wl.width, wl.height};
  };

  // The composed output takes the screenshot's place as the pixels beneath. `composite` stays
  // null, since there is nothing further behind it, and no layers are set because coverage applies
  // just in the other case.
  if (state_.composite_ready) {
    const Placed p = lay_out(true, true, has_layers && colours);
    b.pixels =
        state_.composite_primary && state_.composite_primary->image ? &*state_.composite_primary : nullptr;
    std::tie(b.pixel_width, b.pixel_height) = size_of(b.pixels);
    if (b.pixels == nullptr) {
      b.pixel_width = saturating_cast<std::uint32_t>(iw);
      b.pixel_height = saturating_cast<std::uint32_t>(ih);
    }
    b.image_offset_x = p.x, b.image_offset_y = p.y;
    // The whole output in image units: an output 880 wide with the screenshot at 40 is visible
    // from -40 to 840.
    b.visible = {-p.x, -p.y, b.pixel_width - p.x, b.pixel_height - p.y};
    b.backdrop = backdrops_.backdrop_a;
    b.framed = has_layers && colours;
    return;
  }

  b.pixels = state_.image_pixels && state_.image_pixels->image ? &*state_.image_pixels : nullptr;
  std::tie(b.pixel_width, b.pixel_height) = size_of(b.pixels);
  if (b.pixels == nullptr) {
    b.pixel_width = saturating_cast<std::uint32_t>(iw);
    b.pixel_height = saturating_cast<std::uint32_t>(ih);
  }
  const PreviewPixels* secondary = state_.composite_secondary && state_.composite_secondary->image
                                       ? &*state_.composite_secondary
                                       : nullptr;
  const PreviewPixels* primary =
      state_.composite_primary && state_.composite_primary->image ? &*state_.composite_primary : nullptr;
  const bool frame_inset = window_frame_inset(w, has_layers);
  bool from_composite = false;
  if (wallpaper_is_visible(w, has_layers)) {
    const bool subtract = !(has_layers && !wallpaper_has_no_margin(w, has_layers) && !colours);
    const bool round_offset = secondary != nullptr || frame_inset || (colours && !has_layers && !w.balance);
    const Placed p = lay_out(subtract, round_offset, false);
    double out_w = std::round(p.width), out_h = std::round(p.height);
    // The secondary output is preferred and the primary is the fallback. Its real size replaces
    // the computed one, so that the visible area matches the pixels at hand.
    if (const PreviewPixels* c = secondary != nullptr ? secondary : primary;
        use_composite_size_ && c != nullptr) {
      out_w = c->image->width, out_h = c->image->height;
      b.composite = c;
      from_composite = true;
    }
    b.visible = {-p.x, -p.y, out_w - p.x, out_h - p.y};
    b.composite_offset_x = p.x, b.composite_offset_y = p.y;
    // Layer images are placed in whole output pixels, so coverage lookups need a whole-number
    // offset; the exact one is kept above for drawing.
    b.content_left = saturating_cast<std::int64_t>(std::trunc(p.x));
    b.content_top = saturating_cast<std::int64_t>(std::trunc(p.y));
  } else {
    b.visible = {0, 0, iw, ih};
  }
  // Having a secondary output is what switches on the layers' coverage and makes content() the
  // bare screenshot.
  if (secondary != nullptr) {
    b.layer_images = &state_.layer_images;
    b.image_width = saturating_cast<std::uint32_t>(iw);
    b.image_height = saturating_cast<std::uint32_t>(ih);
  }
  // Needs some composed output to refer to, since rect() and the document origin switch to it when
  // this is set.
  b.inset_applies = (b.composite != nullptr || secondary != nullptr) && frame_inset;
  // Transparency shows through a blur or pixelation only where there is any: a transparent screenshot, the
  // composed output around it, or a redaction reaching beyond the screenshot.
  const bool reaching = std::any_of(working.begin(), working.end(),
                                    [&](const Entry& e) { return reaches_outside(*e.annotation, iw, ih); }) ||
                        (state_.in_progress && reaches_outside(*state_.in_progress, iw, ih));
  if (!(state_.image_opaque && secondary == nullptr && !frame_inset && !reaching))
    b.backdrop = from_composite ? backdrops_.backdrop_a : backdrops_.backdrop_b;
}

// The order is part of the result, as later paints cover earlier ones. A group that an effect
// reads from must be rendered before that effect.
void PreviewFrame::run() {
  // Advanced first, because the use stamps set during this frame and the ages at its end are both
  // measured against it.
  ++caches_.frame_counter_;
  std::vector<Entry> working;
  for (const Annotation& a : state_.annotations) {
    // The text being edited is left out of the marks for as long as its editor is open.
    if (state_.editing_text_id && a.id() == *state_.editing_text_id) continue;
    working.push_back({false, &a});
    // The fill entry directly follows its mark, so both keep their place in the stacking order.
    if (is_redaction(a, "blackout")) working.push_back({true, &a});
  }
  // Must precede the rendering calls, all of which read base_.
  build_base(working);
  const bool dragging = state_.drag_in_progress || state_.gesture_in_progress;

  if (state_.selected_ids.size() == 1) {
    const std::string& id = state_.selected_ids.front();
    std::vector<Entry> below, above;
    const Annotation* selected = nullptr;
    for (const Entry& e : working) {
      // The first full entry with the id is the selected mark. Its fill entry is dropped in the
      // next branch, since the live painting of a blackout covers that already.
      if (selected == nullptr && e.annotation->id() == id && !e.fill_only) {
        selected = e.annotation;
      } else if (e.annotation->id() == id) {
        continue;
      } else {
        (selected ? above : below).push_back(e);
      }
    }
    // A blur above the selected mark forces the split, so that it can be rendered separately and
    // on top.
    const bool effect_above = std::any_of(above.begin(), above.end(), [](const Entry& e) {
      return !e.fill_only && is_effect_redaction(*e.annotation);
    });
    if (selected != nullptr && (effect_above || dragging)) {
      // Shapes get their ring after everything; other marks an outline beneath themselves.
      const AnnotationKind kind = selected->kind();
      const bool vector_kind = kind == AnnotationKind::Highlight || kind == AnnotationKind::Rectangle ||
                               kind == AnnotationKind::Circle || kind == AnnotationKind::Redact;
      if (auto r = render_annotation_group(below, 1, false)) paint_preview_image(*r);
      // Names the group just rendered, so that effects find it in the cache; without marks below
      // there is none to find.
      const std::optional<int> below_mode = below.empty() ? std::nullopt : std::optional(1);
      if (!vector_kind) paint_outline(*selected, false);
      paint_annotation_live(*selected, below_mode, dragging);
      // Rendered as a final pass: these marks form a layer of their own over the selected one and
      // do not bring the screenshot along, which would hide it.
      if (auto r = render_annotation_group(above, 2, true)) paint_preview_image(*r);
      // The final pass left these out, so they follow here, each over the group below and the
      // base.
      for (const Entry& e : above)
        if (!e.fill_only && is_effect_redaction(*e.annotation))
          if (auto r = render_redaction_raster(*e.annotation, below_mode, false)) paint_preview_image(*r);
      if (vector_kind) paint_outline(*selected, true);
    } else {
      // With nothing moving and no effect above, one group for the whole list will do, and it
      // stays cached from frame to frame.
      if (auto r = render_annotation_group(working, 0, false)) paint_preview_image(*r);
      if (selected != nullptr) paint_outline(*selected, true);
    }
  } else if (state_.selected_ids.size() > 1 && dragging) {
    auto selected = [&](const Annotation& a) {
      return std::find(state_.selected_ids.begin(), state_.selected_ids.end(), a.id()) !=
             state_.selected_ids.end();
    };
    // Dragged marks are taken out of the group, so the rest keeps its raster while they move.
    // Until the drag ends they are painted above the others.
    std::vector<Entry> rest;
    std::vector<const Annotation*> taken;
    for (const Entry& e : working) {
      if (selected(*e.annotation)) {
        // A blackout's fill entry is skipped, as the mark itself is painted whole.
        if (!e.fill_only) taken.push_back(e.annotation);
      } else {
        rest.push_back(e);
      }
    }
    if (auto r = render_annotation_group(rest, 1, false)) paint_preview_image(*r);
    for (const Annotation* a : taken)
      paint_annotation_live(*a, rest.empty() ? std::nullopt : std::optional(1), true);
  } else if (auto r = render_annotation_group(working, 0, false)) {
    paint_preview_image(*r);
  }

  if (const auto& p = state_.in_progress;
      p && !(state_.editing_text_id && p->id() == *state_.editing_text_id))
    paint_in_progress(*p, state_.selected_ids.size() == 1 || working.empty());
  end_of_frame();
}

PreviewRasterCaches& ui_preview_caches() {
  // Checked on each call, because the one shared instance has no lock and relies on being used
  // from a single thread.
  KESTROVA_CHECK_UI_THREAD();
  static PreviewRasterCaches caches;
  return caches;
}

void prepare_preview_raster(PreviewPainter& painter, PreviewRasterCaches& caches, double origin_x,
                            double origin_y, const CanvasRenderState& state, Color selection_color,
                            double device_scale, const PreviewBackdrops& backdrops, bool use_composite_size) {
  // The frame object is a temporary; what has to last until the next call lives in `caches`.
  PreviewFrame(painter, caches, origin_x, origin_y, state, selection_color, device_scale, backdrops,
               use_composite_size)
      .run();
}

}  // namespace kestrova
