/*
 * Supports the raster preview of annotations with cache keys, rectangle and scale arithmetic, and
 * the pixel work between a drawn pixmap and a window image. The functions keep no state of their
 * own; what they need comes in through the arguments, mostly a PreviewBase describing the
 * screenshot, the composed output and the attached layers. Image coordinates become raster pixels
 * by multiplying with a scale and subtracting an origin that is itself in raster pixels. The base
 * is blended behind what a canvas already holds, so it goes in after the marks. Conversion to a
 * QImage comes before layer coverage, which rewrites only some of the converted pixels.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "app/render/annotations.h"
#include "app/render/color_text.h"
#include "app/render/freehand.h"
#include "app/windows/editor/stage/preview_frame.h"
#include "common/numeric/saturating_cast.h"

namespace kestrova::preview_detail {

bool is_redaction(const Annotation& a, std::string_view style) {
  const auto* r = a.as<Annotation::Redact>();
  return r != nullptr && r->style == style;
}

bool is_effect_redaction(const Annotation& a) {
  return is_redaction(a, "blur") || is_redaction(a, "pixelate");
}

// Wider than is_effect_redaction: a redaction in any style other than blackout counts, not just
// blur and pixelate.
bool needs_pixels(const Annotation& a) {
  return a.kind() == AnnotationKind::Highlight ||
         (a.kind() == AnnotationKind::Redact && !is_redaction(a, "blackout"));
}

void hash_json(SipHasher13& h, const Json& value) {
  if (value.is_number()) {
    const double v = value.get<double>();
    // Numbers are rounded to steps of 1/1024, so 10.0002 gives 10240.2, hashes as 10240 and
    // matches 10 exactly.
    h.write_u64(static_cast<std::uint64_t>(saturating_cast<std::int64_t>(std::round(v * 1024))));
  } else if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // The length goes in ahead of the bytes so that neighbouring strings keep their borders: "ab",
    // "c" and "a", "bc" feed the hash differently.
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
    // Null, and whatever kind is left, hashes as 1, next to 2 for false and 3 for true.
    h.write_u64(1);
  }
}

// Every field, id and coordinates included, as their bit patterns: what a redaction is keyed by.
std::uint64_t full_key(const Annotation& a, bool fill_only) {
  SipHasher13 h;
  h.write_u64(fill_only ? 1 : 0);
  h.write_u64(static_cast<std::uint64_t>(a.kind()) + 1);
  const Json json = serialize_annotation(a);
  // The serialised text is hashed as it stands, without the 1/1024 rounding of hash_json, so
  // smaller changes in that text still give a new key.
  h.write(json.dump());
  return h.finish();
}

// Rectangles that do not meet give an inverted result rather than a zero one: 0 to 10 with 20 to
// 30 yields left 20, right 10. Pass the result to empty() before using its size.
PreviewRect intersect(const PreviewRect& a, const PreviewRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// An empty rectangle is not ignored here: uniting 5 to 8 with 0 to 0 gives 0 to 8. Callers
// gathering an area must start from a real rectangle.
PreviewRect unite(const PreviewRect& a, const PreviewRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// Written as a negated test so that a NaN edge, which fails every comparison, counts as empty.
bool empty(const PreviewRect& r) {
  return !(r.right > r.left && r.bottom > r.top);
}

std::uint64_t preview_base_key(const PreviewBase& b, bool final_pass, bool needs_base, double scale) {
  SipHasher13 h;
  // Doubles go in bit for bit, so the smallest change of scale or offset makes a new key.
  auto bits = [&](double v) { h.write_u64(std::bit_cast<std::uint64_t>(v)); };
  h.write_u64(final_pass ? 1 : 0);
  h.write_u64(needs_base ? 1 : 0);
  bits(scale);
  // Layers are hashed whether or not the base is needed, because apply_layer_coverage lets them
  // dim a mark that has no base beneath it. The leading 1 or 0 separates an empty layer list from
  // none.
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
  // Without needs_base nothing about the screenshot enters the key, so a new screenshot alone does
  // not change it.
  if (needs_base) {
    h.write_u64(b.pixels != nullptr ? b.pixels->id : 0);
    // This flag tells missing pixels apart from pixels whose id is 0.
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

namespace {

// Straight pixels of `source` within `clip` (image coordinates, the source's pixel (0, 0) at -offset),
// premultiplied, drawn behind what the canvas holds. `k` rounds the premultiplication.
void draw_source_beneath(Canvas& canvas, const PreviewPixels* source, double offset_x, double offset_y,
                         const PreviewRect& clip, unsigned k) {
  if (source == nullptr || !source->image) return;
  const render::RgbaImage& img = *source->image;
  // The row reads below index straight into the buffer, so an image with fewer bytes than its
  // dimensions promise is not drawn at all.
  if (img.pixels.size() < std::size_t{img.width} * img.height * 4) return;
  // The clip is moved into source pixels, rounded outwards, widened by one pixel and cut to the
  // image. With clip.left 10.4 and offset 5, floor(15.4) - 1 gives column 14.
  const double left = std::max(std::floor(std::max(clip.left + offset_x, 0.0)) - 1, 0.0);
  const double top = std::max(std::floor(std::max(clip.top + offset_y, 0.0)) - 1, 0.0);
  const double right = std::min(std::ceil(clip.right + offset_x) + 1, static_cast<double>(img.width));
  const double bottom = std::min(std::ceil(clip.bottom + offset_y) + 1, static_cast<double>(img.height));
  // Besides clips that miss the image, this stops NaN and negative spans before the unsigned casts
  // below, which could not represent them.
  if (!(right > left && bottom > top)) return;
  const auto x0 = static_cast<std::uint32_t>(left), y0 = static_cast<std::uint32_t>(top);
  const auto w = static_cast<std::uint32_t>(right - left), h = static_cast<std::uint32_t>(bottom - top);
  auto converted = Pixmap::create(w, h);
  if (!converted) return;
  for (std::uint32_t j = 0; j < h; ++j) {
    const std::uint8_t* s = img.pixels.data() + ((std::size_t{y0} + j) * img.width + x0) * 4;
    std::uint8_t* d = converted->row(j);
    for (std::uint32_t i = 0; i < w; ++i, s += 4, d += 4) {
      // Opaque pixels are the same in straight and premultiplied form and are copied. Fully
      // transparent ones are not written, so this relies on create returning zeroed pixels.
      const unsigned a = s[3];
      if (a == 255) {
        std::memcpy(d, s, 4);
      } else if (a != 0) {
        // With k = 0 the division truncates, with k = 127 it rounds to nearest: value 201 at alpha
        // 128 is 25728 / 255, which gives 100 or 101.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((unsigned{s[c]} * a + k) / 255);
        d[3] = static_cast<std::uint8_t>(a);
      }
    }
  }
  // Subtracting the offset returns the cut-out to image coordinates: source column 14 with offset
  // 5 is drawn at 9.
  canvas.draw_image_blend(converted->view(), static_cast<float>(left - offset_x),
                          static_cast<float>(top - offset_y), static_cast<float>(w), static_cast<float>(h),
                          render::BlendMode::DestinationOver);
}

}  // namespace

// The screenshot (or composed output), then the composed output around it, behind what the canvas holds.
void draw_base_beneath(Canvas& canvas, const PreviewBase& base, const PreviewRect& clip) {
  // Each draw goes behind the one before it, so the order puts the screenshot in front and leaves
  // the composite only the places still see-through. Swapping the calls would let the composite
  // cover the screenshot.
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
      const unsigned rest = 255 - p[3];
      if (rest == 0) continue;
      // Adds the backdrop's share to the premultiplied channel: 100 at alpha 128 over 200 is 100 +
      // (200 * 127 + 127) / 255 = 200. A channel no larger than its alpha cannot pass 255 here.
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
  // Also refuses a scale of 0, which capped_scale returns for unusable sizes and which would be a
  // divisor below.
  if (base.layer_images == nullptr || base.layer_images->empty() || !(scale > 0)) return;
  auto coverage_at = [&](double ix, double iy) -> unsigned {
    if (ix < 0 || iy < 0 || ix >= base.image_width || iy >= base.image_height) return 255;
    // Layers are placed in a space where the image starts at (content_left, content_top), so the
    // point is shifted there before it is compared with them.
    const double ox = ix + static_cast<double>(base.content_left),
                 oy = iy + static_cast<double>(base.content_top);
    // The first layer in the list that contains the point decides alone; later ones overlapping it
    // are not consulted.
    for (const PlacedLayerImage& layer : *base.layer_images) {
      if (ox < layer.x || oy < layer.y || ox >= static_cast<double>(layer.x) + layer.width ||
          oy >= static_cast<double>(layer.y) + layer.height)
        continue;
      if (!layer.image) return 255;
      const double px = ox - layer.x + layer.source_x, py = oy - layer.y + layer.source_y;
      const render::RgbaImage& img = *layer.image;
      if (px >= img.width || py >= img.height || img.pixels.size() < std::size_t{img.width} * img.height * 4)
        return 255;
      // A layer alpha of 255 returns 0 and hides the mark, an alpha of 55 returns 200, and a
      // transparent layer pixel leaves the mark whole.
      return 255u -
             img.pixels[(static_cast<std::size_t>(py) * img.width + static_cast<std::size_t>(px)) * 4 + 3];
    }
    return 255;
  };
  for (std::uint32_t y = y0; y < y1; ++y) {
    // The pixel's centre is mapped back to an image row: y = 3 with origin 10 and scale 2 is 13.5
    // / 2 = 6.75, so row 6.
    const double iy = std::floor((y + 0.5 + static_cast<double>(origin_y)) / scale);
    const std::uint8_t* s = pixmap.row(y) + std::size_t{x0} * 4;
    std::uint8_t* d = image.scanLine(static_cast<int>(y)) + std::size_t{x0} * 4;
    for (std::uint32_t x = x0; x < x1; ++x, s += 4, d += 4) {
      if (s[3] == 0) continue;
      const unsigned cover = coverage_at(std::floor((x + 0.5 + static_cast<double>(origin_x)) / scale), iy);
      // Pixels with full cover keep what the image already holds, so the region must have been
      // converted before this runs.
      if (cover == 255) continue;
      // Reads R, G, B from the pixmap and writes B, G, R. Because the source is the pixmap and not
      // the image, running over the same region twice does not dim it twice. Value 200 at cover
      // 128 becomes 100.
      for (int c = 0; c < 3; ++c) d[2 - c] = static_cast<std::uint8_t>(s[c] * cover / 255);
      d[3] = static_cast<std::uint8_t>(s[3] * cover / 255);
    }
  }
}

// The pixmap as the window's premultiplied BGRA image, with the layers' coverage.
std::shared_ptr<QImage> raster_to_image(const Pixmap& pixmap, const PreviewBase& base, std::int64_t origin_x,
                                        std::int64_t origin_y, double scale) {
  auto image = std::make_shared<QImage>(static_cast<int>(pixmap.width()), static_cast<int>(pixmap.height()),
                                        QImage::Format_ARGB32_Premultiplied);
  // When the image could not be allocated the caller still gets a non-null pointer, but to a null
  // QImage, so it has to test isNull().
  if (image->isNull()) return image;
  render::convert_region_into(pixmap, *image, 0, 0, pixmap.width(), pixmap.height());
  apply_layer_coverage(pixmap, *image, origin_x, origin_y, scale, base, 0, 0, pixmap.width(),
                       pixmap.height());
  return image;
}

// Rounds outwards so that the box holds every pixel the rectangle touches: 1.2 to 3.1 at scale 2
// is 2.4 to 6.2, giving x = 2 and width 5. A rectangle without area still gets one pixel each way.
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
  const double area = width * height * s * s;
  // Area grows with the square of the scale, hence the root: 4096 by 8192 at scale 1 is four times
  // the limit, so the scale halves.
  if (area > kMaxRasterArea) s *= std::sqrt(kMaxRasterArea / area);
  // Long, thin images pass the area test and are caught here: 40000 by 10 comes down to 16383 /
  // 40000, about 0.41.
  if (width > 0) s = std::min(s, kMaxRasterSide / width);
  if (height > 0) s = std::min(s, kMaxRasterSide / height);
  return std::isfinite(s) ? s : 0;
}

void prepare_tile_canvas(Canvas& canvas, const PreviewBase& base, double origin_x, double origin_y,
                         double scale) {
  // Translation comes before scaling, so a point p lands at p * scale - origin, the same formula
  // the visible rectangle below uses. In the other order the origin would be scaled as well.
  canvas.translate(static_cast<float>(-origin_x), static_cast<float>(-origin_y));
  canvas.scale(static_cast<float>(scale), static_cast<float>(scale));
  auto edge = [](double v) { return saturating_cast<std::int32_t>(v); };
  const PreviewRect c = base.content();
  canvas.set_visible_rect(render::IntRect{
      edge(std::floor(c.left * scale - origin_x)), edge(std::floor(c.top * scale - origin_y)),
      edge(std::ceil(c.right * scale - origin_x)), edge(std::ceil(c.bottom * scale - origin_y))});
  // The document's origin follows the composed output only if the inset applies and that output
  // exists; otherwise it follows the screenshot's offset.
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
  // Both placements share one coordinate space: a destination at 100 and a source at 120, each 50
  // wide, overlap from 120 to 150, so 30 pixels go from source column 0 to destination column 20.
  // The two pixmaps must be different, since memcpy does not allow overlapping memory.
  const std::int64_t left = std::max(dx, sx), top = std::max(dy, sy);
  const std::int64_t right = std::min(dx + dst.width(), sx + src.width());
  const std::int64_t bottom = std::min(dy + dst.height(), sy + src.height());
  if (right <= left || bottom <= top) return;
  for (std::int64_t y = top; y < bottom; ++y)
    std::memcpy(dst.row(static_cast<std::uint32_t>(y - dy)) + (left - dx) * 4,
                src.row(static_cast<std::uint32_t>(y - sy)) + (left - sx) * 4,
                static_cast<std::size_t>(right - left) * 4);
}

// Width and height may be negative, as after a drag to the left or up: x = 50 with width -20
// becomes 30 to 50.
PreviewRect redaction_rect(const Annotation::Redact& r) {
  return {std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height), std::max(r.x, r.x + r.width),
          std::max(r.y, r.y + r.height)};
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
  // Without points there is no outline[0] to start the path from.
  if (outline.empty()) return;
  QPainterPath path(outline[0]);
  for (std::size_t i = 1; i < outline.size(); ++i) path.lineTo(outline[i]);
  path.closeSubpath();
  // Opacity is multiplied into the canvas state, so save and restore keep it from reaching the
  // marks drawn next.
  canvas.save();
  // clamp would let NaN through, so it is turned into fully transparent first.
  const double opacity = std::isnan(h->opacity) ? 0.0 : std::clamp(h->opacity, 0.0, 1.0);
  canvas.opacity *= static_cast<float>(opacity);
  canvas.fill_path(path, parse_color_or(h->fill, Color{0, 0, 0, 1}));
  canvas.restore();
}

}  // namespace kestrova::preview_detail
