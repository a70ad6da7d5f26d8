/*
 * Draws the shadows, rounded pictures, coloured bands and corner overlays of a framed image, and
 * works out where layers attached to its edges go. For shadows, shadow_geometry measures the job
 * and road_of picks either the canvas's own shadow or a small proxy shadow cut in nine and
 * stretched; draw_rect_shadow carries out that choice. The framing functions reach it through
 * cast_rect_shadow, which falls back to an ordinary shadowed fill when it returns false. Shadows
 * go down before the rounded clip is set, since the clip would cut them off. The layout functions
 * and inner_opaque_rect only compute numbers and touch no canvas.
 */
#include "app/render/decoration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "app/render/blur.h"
#include "app/render/color_detection.h"
#include "app/render/color_text.h"
#include "app/render/path_shapes.h"
#include "app/video/frame_pixels.h"
#include "common/numeric/saturating_cast.h"

namespace kestrova::render {
namespace {

// Filling with this while a shadow is set puts down the shadow alone, which is how a shadow is
// cast without painting its shape.
constexpr Color kTransparent{0, 0, 0, 0};
// Longest side, blur margins included, that shadow_geometry accepts as fitting the canvas's own
// shadow.
constexpr double kMaxShadowSide = 16384;

// Cut positions along one axis: slice i runs from entry i to entry i + 1, in the proxy and in the
// place it is drawn to.
struct SliceEdges {
  std::array<std::uint64_t, 4> proxy;
  std::array<std::uint64_t, 4> target;
};

// The outer slices keep their size and only the middle one stretches. With proxy 30, target 100
// and corner 10 the cuts are 0, 10, 20, 30 and 0, 10, 90, 100. Halving the proxy caps the corner,
// so the two outer slices never overlap in it; a target shorter than that wraps around, which the
// caller has to check before using a slice.
SliceEdges slice_edges(std::uint64_t proxy, std::uint64_t target, std::uint64_t corner) {
  const std::uint64_t c = std::min(proxy / 2, corner);
  return {{0, c, proxy - c, proxy}, {0, c, target - c, target}};
}

// `cell` stretched to `tw` × `th` when it is stretched one way only and every pixel along that way is the
// same (an edge between corners): its pixels repeated, so it is drawn unscaled, which gives the bytes the
// stretched draw gives at a fraction of the cost. None otherwise.
std::optional<Pixmap> repeated_cell(const Pixmap& cell, std::uint64_t tw, std::uint64_t th) {
  const std::uint32_t w = cell.width(), h = cell.height();
  const bool across = tw != w && th == h, down = th != h && tw == w;
  // A cell stretched both ways, or not at all, is left to the caller's ordinary draw.
  if (!(across || down) || tw > UINT32_MAX || th > UINT32_MAX) return std::nullopt;
  const auto same = [](const std::uint8_t* p, std::size_t count, std::size_t step) {
    for (std::size_t i = 1; i < count; ++i)
      if (std::memcmp(p, p + i * step, 4) != 0) return false;
    return true;
  };
  // One line is tested per step: a row when stretching across, a column when stretching down,
  // where the step from pixel to pixel is a whole row of w * 4 bytes.
  for (std::uint32_t k = 0; k < (across ? h : w); ++k) {
    const bool alike = across ? same(cell.row(k), w, 4) : same(cell.row(0) + std::size_t{k} * 4, h, w * 4);
    if (!alike) return std::nullopt;
  }
  auto out = Pixmap::create(static_cast<std::uint32_t>(tw), static_cast<std::uint32_t>(th));
  if (!out) return std::nullopt;
  for (std::uint32_t y = 0; y < out->height(); ++y) {
    std::uint8_t* row = out->row(y);
    if (across) {
      for (std::uint32_t x = 0; x < out->width(); ++x) std::memcpy(row + std::size_t{x} * 4, cell.row(y), 4);
    } else {
      std::memcpy(row, cell.row(0), std::size_t{w} * 4);
    }
  }
  return out;
}

// Whether the sw × sh cell of `proxy` at (sx, sy) reads the same along every axis it is stretched on (all
// its columns alike when `across`, all its rows alike when `down`): then any sampling of it gives the same
// pixels.
bool uniform_cell(const Pixmap& proxy, std::uint64_t sx, std::uint64_t sy, std::uint64_t sw, std::uint64_t sh,
                  bool across, bool down) {
  for (std::uint64_t j = 0; j < sh; ++j) {
    const std::uint8_t* row = proxy.row(static_cast<std::uint32_t>(sy + j)) + sx * 4;
    // Comparing with the cell's first row is enough for the down direction, because rows that all
    // equal the first also equal one another.
    if (down && std::memcmp(row, proxy.row(static_cast<std::uint32_t>(sy)) + sx * 4, sw * 4) != 0)
      return false;
    // With neither axis stretched both tests are skipped and the cell passes, so corner cells can
    // be copied directly as well.
    for (std::uint64_t i = 1; across && i < sw; ++i)
      if (std::memcmp(row + i * 4, row, 4) != 0) return false;
  }
  return true;
}

// The cell stretched to tw × th at device pixel (x, y) of a plain canvas, source-over: each target pixel
// takes the cell pixel at its offset, or the first one along a stretched axis (the cell is uniform there).
// The bytes a nearest-neighbour draw through the painter gives, without its conversions of every pixel.
void stretch_cell_over(Pixmap& canvas, const Pixmap& proxy, std::uint64_t sx, std::uint64_t sy,
                       std::uint64_t sw, std::uint64_t sh, std::int64_t x, std::int64_t y, std::uint64_t tw,
                       std::uint64_t th) {
  const bool across = tw != sw, down = th != sh;
  // Clip to the canvas first: x and y can be negative when the shadow hangs over the top or left
  // edge. If nothing is left vertically, the row loop simply does not run.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(x + static_cast<std::int64_t>(tw), canvas.width());
  const std::int64_t y1 = std::min<std::int64_t>(y + static_cast<std::int64_t>(th), canvas.height());
  if (x1 <= x0) return;
  const auto count = static_cast<std::size_t>(x1 - x0);
  std::vector<std::uint8_t> repeated(across ? count * 4 : 0);  // a row of one cell pixel
  for (std::int64_t row = y0; row < y1; ++row) {
    // A cell stretched down is uniform that way, so its first row serves for every target row;
    // otherwise the row offset from the unclipped y picks the source row.
    const std::uint64_t j = down ? 0 : static_cast<std::uint64_t>(row - y);
    const std::uint8_t* src = proxy.row(static_cast<std::uint32_t>(sy + j)) + sx * 4;
    if (across) {
      for (std::size_t i = 0; i < count; ++i) std::memcpy(&repeated[i * 4], src, 4);
      src = repeated.data();
    } else {
      // Skip the source pixels that fell left of the canvas. The repeated row needs no such shift,
      // as its pixels are all alike.
      src += static_cast<std::size_t>(x0 - x) * 4;
    }
    source_over_span(canvas.row(static_cast<std::uint32_t>(row)) + x0 * 4, src, count);
  }
}

// Renders the shadow of a shortened rectangle into a small proxy, then lays its nine cells over
// the full area, corners unscaled and edges stretched. Coordinates are taken as device pixels, so
// the canvas must be untransformed; road_of sees to that. It paints only the shadow, and the
// caller fills the shape afterwards.
bool nine_slice_shadow(Canvas& canvas, RectF rect, float radius, const CanvasShadow& shadow, std::uint64_t m,
                       std::uint64_t d, std::uint64_t e, ShadowCover cover, ShadowCache* proxies) {
  const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  // The proxy keeps the fractions of the position and of the size, so its antialiased edges fall
  // on pixels just as the full shape's would. For w = 800.5 and e = 40, pw is min(800.5, 0.5 + 81)
  // = 81.5. A rectangle already that short keeps its own size, and then nothing stretches on that
  // axis.
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  const double pw = std::min(w, w - std::trunc(w) + 2.0 * double(e) + 1);
  const double ph = std::min(h, h - std::trunc(h) + 2.0 * double(e) + 1);
  const std::uint64_t md = 2 * (m + d);
  // u × r is the proxy's size and s × v the area it stands for. Both hold the shape plus m + d + 4
  // pixels on each side; shadow_geometry repeats these sums for its areas, so the two must change
  // together.
  const auto u = md + saturating_cast<std::uint64_t>(std::ceil(fx + pw)) + 8;
  const auto r = md + saturating_cast<std::uint64_t>(std::ceil(fy + ph)) + 8;
  const auto s = md + saturating_cast<std::uint64_t>(std::ceil(w + fx)) + 8;
  const auto v = md + saturating_cast<std::uint64_t>(std::ceil(h + fy)) + 8;
  if (u > UINT32_MAX || r > UINT32_MAX) return false;
  auto proxy = Canvas::create(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(r));
  if (!proxy) return false;
  // The shape's offset inside the proxy: room for the blur and the offset, plus four spare pixels.
  const double inner = double(m + d + 4);
  auto shape = build_rounded_rect_path(static_cast<float>(fx + inner), static_cast<float>(fy + inner),
                                       static_cast<float>(pw), static_cast<float>(ph), radius);
  if (!shape) return false;
  proxy->shadow = shadow;
  proxy->fill_path_with(*shape, kTransparent, BlendMode::SourceOver, proxies);  // only the shadow is drawn

  // This is inner + e, so the cuts lie e pixels inside the shape's edges. As e exceeds blur
  // margin, offset and radius together, the rounding no longer affects the shadow there and the
  // middle slices can be stretched.
  const std::uint64_t corner = m + d + e + 4;
  const SliceEdges cols = slice_edges(u, s, corner);
  const SliceEdges rows = slice_edges(r, v, corner);
  // Device position of the proxy's top left pixel. It is a whole number because the fractions
  // already went into the shape.
  const float ox = static_cast<float>(std::floor(x) - inner), oy = static_cast<float>(std::floor(y) - inner);
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t sx = cols.proxy[i], sw = cols.proxy[i + 1] - sx;
      const std::uint64_t sy = rows.proxy[j], sh = rows.proxy[j + 1] - sy;
      const std::uint64_t tx = cols.target[i], tw = cols.target[i + 1] - tx;
      const std::uint64_t ty = rows.target[j], th = rows.target[j + 1] - ty;
      // Besides empty slices, this drops those whose unsigned end wrapped below their start.
      if (sw == 0 || sh == 0 || tw == 0 || th == 0 || cols.target[i + 1] < tx || rows.target[j + 1] < ty)
        continue;
      // The middle starts e >= radius + 4 pixels inside each edge: an opaque cover hides all of it.
      if (i == 1 && j == 1 && cover == ShadowCover::Opaque) continue;
      // The direct route writes pixels itself, so it needs a plain canvas and a cell that reads
      // the same along its stretched axes. Other cells are copied out and go through the painter.
      if (canvas.is_plain() && uniform_cell(proxy->pixmap(), sx, sy, sw, sh, tw != sw, th != sh)) {
        stretch_cell_over(canvas.pixmap(), proxy->pixmap(), sx, sy, sw, sh,
                          static_cast<std::int64_t>(ox) + static_cast<std::int64_t>(tx),
                          static_cast<std::int64_t>(oy) + static_cast<std::int64_t>(ty), tw, th);
        continue;
      }
      auto cell = proxy->copy_region(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy),
                                     static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh));
      if (!cell) return false;
      if (auto edge = repeated_cell(*cell, tw, th)) cell = std::move(edge);
      canvas.draw_image_nearest(cell->view(), ox + static_cast<float>(tx), oy + static_cast<float>(ty),
                                static_cast<float>(tw), static_cast<float>(th));
    }
  }
  return true;
}

}  // namespace

namespace {

// The sizes both roads are chosen by: the blur margin m, the offset D and the slice extent E.
struct ShadowGeometry {
  std::uint64_t m = 0, d = 0, e = 0;
  bool fits = false;
  double proxy_area = 0, full_area = 0;
};

// Nothing is drawn here; the result only decides the road and feeds nine_slice_shadow. None means
// that the blur margin or the offset is too large for either road.
std::optional<ShadowGeometry> shadow_geometry(const QPainterPath& path, RectF rect, float radius,
                                              const CanvasShadow& shadow) {
  ShadowGeometry g;
  g.m = 3 * std::uint64_t{box_kernel_extent(shadow.blur * 0.5f)};
  const QRectF bounds = path.boundingRect();
  // Two extra pixels per side go on top of the blur margin: with m = 30, a path 16320 wide gives
  // 16384 and still fits, while 16321 does not.
  g.fits = std::ceil(bounds.width() + 2.0 * double(g.m + 2)) <= kMaxShadowSide &&
           std::ceil(bounds.height() + 2.0 * double(g.m + 2)) <= kMaxShadowSide;
  // The larger of the two offsets, without its sign, is used on all four sides, so one margin
  // covers a shadow thrown in any direction.
  const double offset = std::max(std::abs(double{shadow.offset_x}), std::abs(double{shadow.offset_y}));
  g.d = saturating_cast<std::uint64_t>(std::ceil(offset));
  // A radius beyond half the shorter side counts as that half, and NaN counts as zero, so the
  // slice extent does not grow past what the rounding can use.
  const double clamped = std::clamp(std::isnan(radius) ? 0.0 : double{radius}, 0.0,
                                    std::min(double{rect.width}, double{rect.height}) / 2);
  const auto c = saturating_cast<std::uint64_t>(std::ceil(clamped));
  if (g.m > UINT32_MAX || g.d > UINT32_MAX) return std::nullopt;
  g.e = g.m + g.d + c + 4;
  const double fx = rect.x - std::floor(rect.x), fy = rect.y - std::floor(rect.y);
  const double pw = std::min(double{rect.width}, rect.width - std::trunc(rect.width) + 2.0 * double(g.e) + 1);
  const double ph =
      std::min(double{rect.height}, rect.height - std::trunc(rect.height) + 2.0 * double(g.e) + 1);
  const double md = 2.0 * double(g.m + g.d);
  g.proxy_area = (md + std::ceil(fx + pw) + 8) * (md + std::ceil(fy + ph) + 8);
  g.full_area = (md + std::ceil(rect.width + fx) + 8) * (md + std::ceil(rect.height + fy) + 8);
  return g;
}

// The proxy pays off only when it has less than half the full area: 400 × 400 against 800 × 600 is
// 320000 < 480000 and is sliced, 600 × 500 is 600000 and is not. A shadow too large to fit is
// sliced whatever the areas. Under a transform or a shadow scale the canvas road is taken even
// then, because the slices are placed in device pixels.
ShadowRoad road_of(const Canvas& canvas, const ShadowGeometry& g) {
  const bool untransformed = canvas.transform.is_identity() && canvas.shadow_scale == 1.0f;
  return untransformed && (!g.fits || g.proxy_area * 2 < g.full_area) ? ShadowRoad::NineSlice
                                                                      : ShadowRoad::Canvas;
}

}  // namespace

// Tells the road without drawing. It goes through the same geometry and choice as
// draw_rect_shadow, so the two agree for the same canvas state and arguments.
std::optional<ShadowRoad> rect_shadow_road(const Canvas& canvas, RectF rect, float radius,
                                           const CanvasShadow& shadow) {
  auto path = build_rounded_rect_path(rect.x, rect.y, rect.width, rect.height, radius);
  if (!path) return std::nullopt;
  auto g = shadow_geometry(*path, rect, radius, shadow);
  if (!g) return std::nullopt;
  return road_of(canvas, *g);
}

// Casts the shadow and fills the shape over it; a transparent fill leaves the shadow alone. False
// asks the caller to fall back to another way of drawing. The cover and the proxy cache matter
// only on the nine-slice road.
bool draw_rect_shadow(Canvas& canvas, RectF rect, float radius, const CanvasShadow& shadow, Color fill,
                      ShadowCover cover, ShadowCache* proxies) {
  auto path = build_rounded_rect_path(rect.x, rect.y, rect.width, rect.height, radius);
  if (!path) return false;
  auto g = shadow_geometry(*path, rect, radius, shadow);
  if (!g) return false;
  if (road_of(canvas, *g) == ShadowRoad::NineSlice) {
    if (!nine_slice_shadow(canvas, rect, radius, shadow, g->m, g->d, g->e, cover, proxies)) return false;
    canvas.save();
    // The slices have already laid the shadow down, so a shadow still set on the canvas would be
    // cast a second time by this fill.
    canvas.shadow.reset();
    canvas.fill_path(*path, fill);
    canvas.restore();
    return true;
  }
  canvas.save();
  canvas.shadow = shadow;
  canvas.fill_path(*path, fill);
  canvas.restore();
  return true;
}

// Maps the rectangle and its shadow to device pixels and draws with an identity transform, which
// opens the nine-slice road to a scaled canvas. Only a positive scale with a move can be mapped
// this way; rotation, skew or mirroring returns false with nothing drawn.
bool cast_rect_shadow_on_device(Canvas& canvas, RectF rect, float radius, const CanvasShadow& shadow,
                                ShadowCover cover, ShadowCache* proxies) {
  const Transform t = canvas.transform;
  if (!(t.kx == 0 && t.ky == 0 && t.sx > 0 && t.sy > 0)) return false;
  const float k = canvas.shadow_scale;
  const CanvasShadow on_device{shadow.color, shadow.blur * k, shadow.offset_x * k, shadow.offset_y * k};
  // With sx = 2 and tx = 10, a rectangle at x = 5 of width 100 lands at 20 with width 200.
  const RectF box{t.sx * rect.x + t.tx, t.sy * rect.y + t.ty, t.sx * rect.width, t.sy * rect.height};
  canvas.save();
  canvas.transform = Transform{};
  canvas.shadow_scale = 1;
  const bool cast =
      draw_rect_shadow(canvas, box, radius * (t.sx + t.sy) / 2, on_device, kTransparent, cover, proxies);
  canvas.restore();
  // The shadow scale is put back by hand, on success and failure alike.
  canvas.shadow_scale = k;
  return cast;
}

// The path must be the one built from the same rectangle and radius, since the fallback fills it
// directly. That fallback leaves the canvas with no shadow set, so callers here wrap the call in
// save and restore.
void cast_rect_shadow(Canvas& canvas, const QPainterPath& path, RectF rect, float radius,
                      const std::optional<CanvasShadow>& shadow) {
  if (!shadow) return;
  if (draw_rect_shadow(canvas, rect, radius, *shadow, kTransparent)) return;
  canvas.shadow = shadow;
  canvas.fill_path(path, kTransparent);
  canvas.shadow.reset();
}

// Nothing is drawn, not even the shadow, when the rounded path cannot be built.
void draw_rounded_image(Canvas& canvas, PixmapView image, RectF rect, float radius,
                        const std::optional<CanvasShadow>& shadow, OpaqueCopy opaque_copy) {
  auto path = build_rounded_rect_path(rect.x, rect.y, rect.width, rect.height, radius);
  if (!path) return;
  canvas.save();
  cast_rect_shadow(canvas, *path, rect, radius, shadow);
  if (radius > 0) {
    canvas.clip_path(*path, FillRule::NonZero);
    canvas.draw_image(image, rect.x, rect.y, rect.width, rect.height);
  } else if (opaque_copy == OpaqueCopy::Allowed && canvas.transform.is_identity() && rect.x >= 0 &&
             rect.y >= 0 && rect.x == std::floor(rect.x) && rect.y == std::floor(rect.y) &&
             canvas.opacity >= 1 && rect.width == static_cast<float>(image.width) &&
             rect.height == static_cast<float>(image.height)) {
    // An opaque, unscaled image replaces the pixels row by row instead of being blended.
    const auto x = saturating_cast<std::uint32_t>(rect.x), y = saturating_cast<std::uint32_t>(rect.y);
    Pixmap& target = canvas.pixmap();
    if (x < target.width() && y < target.height()) {
      // Cut to the target: an image 1920 wide at x = 100 on a canvas 1280 wide copies 1180 pixels,
      // or 4720 bytes, per row.
      const std::uint32_t rows = std::min(image.height, target.height() - y);
      const std::size_t bytes = std::size_t{std::min(image.width, target.width() - x)} * 4;
      for (std::uint32_t j = 0; j < rows; ++j) {
        // Source rows are read as tightly packed, width * 4 bytes apart.
        const std::uint8_t* from = image.data + std::size_t{j} * image.width * 4;
        std::uint8_t* to = target.row(y + j) + std::size_t{x} * 4;
        if (image.order == PixelOrder::Bgra) {
          swap_red_blue({from, bytes}, {to, bytes});
        } else {
          std::memcpy(to, from, bytes);
        }
      }
    }
  } else {
    canvas.draw_image(image, rect.x, rect.y, rect.width, rect.height);
  }
  canvas.restore();
}

void paint_framed_image(Canvas& canvas, PixmapView image, RectF outer, float radius,
                        const std::optional<CanvasShadow>& shadow, float inset,
                        const std::optional<std::string>& band_color) {
  // Written as a negation so that a NaN inset, like zero or a negative one, means no band.
  if (!(inset > 0)) {
    draw_rounded_image(canvas, image, outer, radius, shadow, OpaqueCopy::Forbidden);
    return;
  }
  auto path = build_rounded_rect_path(outer.x, outer.y, outer.width, outer.height, radius);
  if (!path) return;
  // An inset of more than half the size gives an empty picture instead of a negative one: 100 - 2
  // * 60 becomes 0.
  const float iw = std::max(outer.width - 2 * inset, 0.0f), ih = std::max(outer.height - 2 * inset, 0.0f);
  canvas.save();
  if (band_color) {
    // A colour text that cannot be parsed gives a white band.
    const Color color = parse_color_or(*band_color, Color{1, 1, 1, 1});
    std::optional<Canvas> card;
    // Only when the radius exceeds the inset does the picture's corner lie within the rounded
    // corner's square, as with radius 20 and inset 12. If the card cannot be created, the direct
    // drawing below takes over.
    if (radius > inset)
      card =
          Canvas::create(std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::ceil(outer.width)), 1),
                         std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::ceil(outer.height)), 1));
    if (card) {
      // The band and the image as one card, so the outer rounding cuts the image's corners too.
      card->clear(color);
      card->draw_image(image, inset, inset, iw, ih);
      cast_rect_shadow(canvas, *path, outer, radius, shadow);
      canvas.clip_path(*path, FillRule::NonZero);
      const Pixmap& pixels = card->pixmap();
      // The card is drawn at its own pixel size, so it is not rescaled: an outer width of 300.4
      // makes a card 301 wide, and the clip trims the surplus.
      canvas.draw_image(pixels.view(), outer.x, outer.y, static_cast<float>(pixels.width()),
                        static_cast<float>(pixels.height()));
      canvas.restore();
      return;
    }
    if (shadow) {
      // Band and shadow come from one call here, with the band's colour as the fill; the fallback
      // does the same through the canvas's own shadow.
      if (!draw_rect_shadow(canvas, outer, radius, *shadow, color)) {
        canvas.shadow = shadow;
        canvas.fill_path(*path, color);
        canvas.shadow.reset();
      }
    } else {
      canvas.fill_path(*path, color);
    }
  } else {
    // Without a band colour the inset strip is left as it is, showing the shadow and whatever was
    // on the canvas.
    cast_rect_shadow(canvas, *path, outer, radius, shadow);
  }
  canvas.clip_path(*path, FillRule::NonZero);
  canvas.draw_image(image, outer.x + inset, outer.y + inset, iw, ih);
  canvas.restore();
}

void draw_framed_layer(Canvas& canvas, PixmapView image, RectF outer, float radius,
                       const std::optional<CanvasShadow>& shadow, float inset) {
  std::optional<std::string> band;
  // The edge colour is sampled only when there is a band to paint, as paint_framed_image does not
  // read it otherwise.
  if (inset > 0) band = sample_edge_color(image);
  paint_framed_image(canvas, image, outer, radius, shadow, inset, band);
}

// Rounds inwards, so partly covered edge pixels and the corner squares stay out. For x = 10.3,
// width 100 and radius 7.5, g is 8, left is ceil(18.3) = 19 and right is floor(102.3) = 102,
// giving a width of 83. None when nothing remains on the canvas.
std::optional<SkipRect> inner_opaque_rect(RectF rect, float radius, std::uint32_t canvas_width,
                                          std::uint32_t canvas_height) {
  const double g = radius > 0 ? std::ceil(double{radius}) : 0;
  // NaN becomes 0 and the rest is limited to 32 bits, which keeps the casts below defined.
  auto clamp_u32 = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 4294967295.0); };
  const double left = clamp_u32(std::ceil(rect.x + g)), top = clamp_u32(std::ceil(rect.y + g));
  const double right =
      std::min(clamp_u32(std::floor(double{rect.x} + rect.width - g)), static_cast<double>(canvas_width));
  const double bottom =
      std::min(clamp_u32(std::floor(double{rect.y} + rect.height - g)), static_cast<double>(canvas_height));
  if (!(left < right && top < bottom) || left > INT32_MAX || top > INT32_MAX) return std::nullopt;
  return SkipRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                  static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

// Places layers around a main picture at the origin, then shifts everything so that the top left
// of the whole is (0, 0). Layers on one edge stack outwards in list order, scaled to the main
// picture's side along that edge, and Self layers are skipped. With a main of 100 × 50, spacing 10
// and two left layers of 40 × 100, each becomes 20 × 50, at x = -30 and -60; the shift then puts
// the main at x = 60 in a total width of 160.
LayerLayout layout_layers(double width, double height, const std::vector<ImageLayer>& layers, double spacing,
                          double inset) {
  const double main_w = width + 2 * inset, main_h = height + 2 * inset;
  double left_off = 0, right_off = 0, top_off = 0, bottom_off = 0;
  double min_x = 0, min_y = 0, max_x = main_w, max_y = main_h;
  LayerLayout out;
  for (const ImageLayer& layer : layers) {
    if (layer.edge == LayerEdge::Self) continue;
    const double lw = layer.natural_width + 2 * inset, lh = layer.natural_height + 2 * inset;
    // Negated comparisons also reject NaN sizes.
    if (!(lw > 0) || !(lh > 0)) continue;
    LayerPlacement p{layer.id, 0, 0, 0, 0};
    const bool horizontal = layer.edge == LayerEdge::Top || layer.edge == LayerEdge::Bottom;
    if (horizontal) {
      p.width = main_w;
      p.height = std::round(lh * main_w / lw);
    } else {
      p.height = main_h;
      p.width = std::round(lw * main_h / lh);
    }
    // A tiny natural size scales to an infinite one: such a layer takes no place, like an empty one.
    if (!(p.width > 0) || !(p.height > 0) || !std::isfinite(p.width) || !std::isfinite(p.height)) continue;
    switch (layer.edge) {
      case LayerEdge::Left:
        // The running offset already holds the earlier layers on this edge with their spacing, so
        // it is read before this layer is added to it.
        p.x = -spacing - left_off - p.width;
        left_off += p.width + spacing;
        break;
      case LayerEdge::Right:
        p.x = main_w + spacing + right_off;
        right_off += p.width + spacing;
        break;
      case LayerEdge::Top:
        p.y = -spacing - top_off - p.height;
        top_off += p.height + spacing;
        break;
      case LayerEdge::Bottom:
        p.y = main_h + spacing + bottom_off;
        bottom_off += p.height + spacing;
        break;
      case LayerEdge::Self:
        break;
    }
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x + p.width);
    max_y = std::max(max_y, p.y + p.height);
    out.placements.push_back(std::move(p));
  }
  // The minimum is known only after the last layer, hence a second pass.
  for (auto& p : out.placements) {
    p.x -= min_x;
    p.y -= min_y;
  }
  out.main_x = -min_x;
  out.main_y = -min_y;
  out.main_width = main_w;
  out.main_height = main_h;
  out.total_width = max_x - min_x;
  out.total_height = max_y - min_y;
  return out;
}

// The title bar is added to the natural heights before scaling, so a layer's bar shrinks or grows
// with it. A 200 × 100 layer with a bar of 20 is laid out as 200 × 120.
LayerLayout layout_attached_layers(double width, double height, const std::vector<ImageLayer>& layers,
                                   double spacing, double inset, double title_bar) {
  std::vector<ImageLayer> framed = layers;
  for (auto& layer : framed) layer.natural_height += title_bar;
  return layout_layers(width, height + title_bar, framed, spacing, inset);
}

// Builds overlays that, blended over a square-cornered picture, put the background back outside
// the rounding and add the outline. Inside the shape they are transparent. None when the area
// misses the background, a pixmap cannot be made, or a background pixel under a patch is not
// opaque.
std::optional<std::vector<CornerPatch>> build_corner_patches(const Pixmap& background, double x, double y,
                                                             double width, double height, double radius,
                                                             std::optional<PatchOutline> outline) {
  // The outline is centred on the shape's edge, so half its width reaches outside.
  const double o = outline ? outline->width : 0;
  const double bw = background.width(), bh = background.height();
  const double x0 = std::clamp(std::floor(x - o / 2), 0.0, bw),
               x1 = std::clamp(std::ceil(x + width + o / 2), 0.0, bw);
  const double y0 = std::clamp(std::floor(y - o / 2), 0.0, bh),
               y1 = std::clamp(std::ceil(y + height + o / 2), 0.0, bh);
  if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
  const auto bx = static_cast<std::uint32_t>(x0), by = static_cast<std::uint32_t>(y0);
  const auto W = static_cast<std::uint32_t>(x1 - x0), H = static_cast<std::uint32_t>(y1 - y0);
  const std::uint32_t q =
      std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::ceil(o + radius + 2)), 1);
  // The second of each pair takes only what the first left, so patches never overlap and blend
  // twice: W = 30 and q = 20 give 20 and 10.
  const std::uint32_t left = std::min(W, q), right = std::min(W - left, q);
  const std::uint32_t top = std::min(H, q), bottom = std::min(H - top, q);

  struct Area {
    std::uint32_t x, y, w, h;
  };
  std::vector<Area> areas;
  if (!outline) {
    areas = {{bx, by, left, top},
             {bx + W - right, by, right, top},
             {bx, by + H - bottom, left, bottom},
             {bx + W - right, by + H - bottom, right, bottom}};
  } else {
    // An outline runs along whole sides, so four strips replace the corners. The side strips cover
    // only the rows between top and bottom, and may be empty.
    const std::uint32_t middle = H - top - bottom;
    areas = {{bx, by, W, top},
             {bx, by + H - bottom, W, bottom},
             {bx, by + top, left, middle},
             {bx + W - right, by + top, right, middle}};
  }

  auto shape =
      build_rounded_rect_path(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                              static_cast<float>(height), static_cast<float>(radius));
  auto coverage = Canvas::create(background.width(), background.height());
  if (!coverage) return std::nullopt;
  if (shape) coverage->fill_path(*shape, Color{1, 1, 1, 1});
  std::optional<Canvas> stroke;
  std::array<std::uint8_t, 4> line{0, 0, 0, 0};
  if (outline) {
    stroke = Canvas::create(background.width(), background.height());
    if (!stroke) return std::nullopt;
    Stroke s;
    s.width = static_cast<float>(o);
    s.miter_limit = 4;
    if (shape) stroke->stroke_path(*shape, outline->color, s);
    line = color_bytes(outline->color);
  }
  const double col0 = std::floor(x), col1 = std::ceil(x + width), row0 = std::floor(y),
               row1 = std::ceil(y + height);

  std::vector<CornerPatch> out;
  for (const Area& a : areas) {
    if (a.w == 0 || a.h == 0) continue;
    auto patch = Pixmap::create(a.w, a.h);
    if (!patch) return std::nullopt;
    for (std::uint32_t j = 0; j < a.h; ++j) {
      const std::uint32_t py = a.y + j;
      for (std::uint32_t i = 0; i < a.w; ++i) {
        const std::uint32_t px = a.x + i;
        const std::uint8_t* bg = background.row(py) + std::size_t{px} * 4;
        // The mixing below counts the background as fully opaque, so a single translucent pixel
        // gives up the whole build.
        if (bg[3] != 255) return std::nullopt;
        const bool inside = px >= col0 && px < col1 && py >= row0 && py < row1;
        const unsigned c = inside ? coverage->pixmap().row(py)[std::size_t{px} * 4 + 3] : 0;
        const unsigned oa = stroke ? stroke->pixmap().row(py)[std::size_t{px} * 4 + 3] : 0;
        // The background gets what neither outline nor picture covers. Without an outline, c = 64
        // gives ba = 191, so a background value of 200 is stored as 150, and blending lets 64/255
        // of the picture through. At c = 255 the pixel is fully transparent.
        const unsigned ba = ((255 - oa) * (255 - c) + 127) / 255;
        const unsigned alpha = std::min(oa + ba, 255u);
        std::uint8_t* d = patch->row(j) + std::size_t{i} * 4;
        // Colours are stored multiplied by alpha; the cap keeps rounding from lifting one above
        // its alpha.
        for (int k = 0; k < 3; ++k)
          d[k] = static_cast<std::uint8_t>(
              std::min(alpha, (unsigned{line[k]} * oa + unsigned{bg[k]} * ba + 127) / 255));
        d[3] = static_cast<std::uint8_t>(alpha);
      }
    }
    out.push_back({std::move(*patch), a.x, a.y});
  }
  return out;
}

}  // namespace kestrova::render
