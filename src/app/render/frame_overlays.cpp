// The layers drawn over the framed video: the camera bubble that steps out of the pointer's way, the
// subtitle box whose words light up as they are spoken, and the shortcut chips.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "app/render/frame_composer.h"
#include "app/render/path_shapes.h"
#include "app/render/text.h"
#include "app/video/camera_size.h"
#include "app/video/cursor_track.h"
#include "app/video/state_file.h"

namespace kestrova::render {
namespace {

float f(double v) {
  return static_cast<float>(v);
}

// Alpha rounded down to whole 1/255 steps.
float alpha_steps(double a) {
  // The clamp comes first, so out-of-range input cannot leave 0 to 1. An alpha of 0.5 is 127.5
  // steps and becomes 127/255.
  return static_cast<float>(std::floor(std::clamp(a, 0.0, 1.0) * 255) / 255);
}

QPainterPath rect_path(double x, double y, double w, double h) {
  QPainterPath p;
  p.addRect(x, y, w, h);
  return p;
}

}  // namespace

// The width is a percentage of the canvas's longer side and the height follows from the shape. On
// a 1920 x 1080 canvas the default 20 percent gives 384 wide, and "rectangle" makes that 288 high.
CameraBubbleRect camera_bubble_rect(const CameraStyle& style, double cw, double ch, bool zoom_present,
                                    double zoom_scale) {
  const double percent = style.size == "small" ? 15 : style.size == "large" ? 25 : 20;
  const double ratio = style.shape == "rectangle" ? 0.75 : style.shape == "vertical" ? 4.0 / 3.0 : 1;
  const double w0 = std::round(percent * std::max(cw, ch) / 100), h0 = std::round(w0 * ratio);
  // The bubble shrinks as the camera zooms in: scale 2 gives 0.65 of its size, and from about 2.43
  // on the floor of 0.5 holds.
  const double k = zoom_present && zoom_scale > 1 ? std::max(1 - 0.35 * (zoom_scale - 1), 0.5) : 1;
  // The padding is a percentage of the shorter side and is not shrunk by the zoom, so a bubble in
  // a corner keeps its distance from the edges while it shrinks.
  const double w = w0 * k, h = h0 * k, p = style.padding / 100 * std::min(cw, ch);
  const std::string_view pos = style.position;
  // A position reads as vertical-horizontal, such as "top-left". Without a dash it counts as
  // bottom right, and an unknown word on either side of the dash falls to bottom or right below.
  const auto dash = pos.find('-');
  const std::string_view vertical = dash == std::string_view::npos ? "bottom" : pos.substr(0, dash);
  const std::string_view horizontal = dash == std::string_view::npos ? "right" : pos.substr(dash + 1);
  // A border radius of 100 gives half the shorter side, which makes a square bubble a circle.
  CameraBubbleRect r{0, 0, w, h, std::min(w, h) / 2 * style.border_radius / 100};
  r.x = horizontal == "left" ? p : horizontal == "center" ? cw / 2 - w / 2 : cw - w - p;
  r.y = vertical == "top" ? p : vertical == "middle" ? ch / 2 - h / 2 : ch - h - p;
  return r;
}

// The point is in fractions of the canvas, the rectangle in pixels. The rectangle is widened by
// 0.05 of the canvas on each side, which is 96 pixels across and 54 down at 1920 x 1080.
bool point_in_rect_norm(double px, double py, const CameraBubbleRect& r, double cw, double ch) {
  return r.x / cw - 0.05 <= px && px <= (r.x + r.width) / cw + 0.05 && r.y / ch - 0.05 <= py &&
         py <= (r.y + r.height) / ch + 0.05;
}

// Gives 0 while the pointer is over the bubble, a fade-out ahead of its arrival and a fade-in
// after it leaves. Pointer samples are in source time, so the content time is mapped first;
// without a pointer track or a source time the bubble stays fully visible.
double camera_opacity(const FrameComposer& composer, double content_t, const CameraBubbleRect& rect,
                      const ZoomTransform& zoom) {
  const auto& cursor = composer.input().cursor;
  if (!cursor || cursor->events.empty()) return 1;
  const auto src = output_to_source_time(content_t, composer.segment_table());
  if (!src) return 1;
  const double cw = composer.canvas_width, ch = composer.canvas_height;
  auto over = [&](double u) {
    const auto p = cursor_point_at(cursor->events, u);
    if (!p) return false;
    const auto [x, y] = zoom_map_point(p->first, p->second, zoom);
    return point_in_rect_norm(x, y, rect, cw, ch);
  };
  if (over(*src)) return 0;
  // Looks ahead 150 ms in 5 ms steps for the first arrival. An arrival 100 ms away gives fa =
  // 0.667 and opacity 0.70; from 75 ms on fa is 1 and the bubble is already hidden. This runs
  // before the look back, so a coming arrival outweighs a recent exit.
  for (int m = 0; m <= 150; m += 5) {
    if (over(*src + m / 1000.0)) {
      const double fa = std::min(2 * (1 - m / 150.0), 1.0);
      return 1 - fa * fa * fa;
    }
  }
  std::optional<double> last_exit;
  // Starts as false, so a pointer that is outside at the first sample is not taken for one that
  // has just left.
  bool was_over = false;
  const double from = std::max(*src - 0.2, 0.0);
  // Each time is computed from the index, so rounding errors do not add up, and the small
  // tolerance keeps the sample at the current time itself in the loop.
  for (int i = 0; from + i * 0.01 <= *src + 1e-9; ++i) {
    const double u = from + i * 0.01;
    const bool now = over(u);
    if (was_over && !now) last_exit = u;
    was_over = now;
  }
  if (last_exit) {
    // Milliseconds since the latest exit: right at the exit the opacity is 0, after 100 ms it is 1
    // - 0.5³ = 0.875, and from 200 ms on it is 1.
    const double e = (*src - *last_exit) * 1000;
    if (e < 200) {
      const double fa = 1 - e / 200;
      return 1 - fa * fa * fa;
    }
  }
  return 1;
}

namespace {

// The bubble's shape: rounded when it has a radius, else the plain rectangle.
QPainterPath bubble_shape(const CameraBubbleRect& r) {
  // Falls through to the plain rectangle as well when no rounded path can be built, so the caller
  // has a shape to clip with in either case.
  if (r.radius > 0) {
    if (auto path = build_rounded_rect_path(f(r.x), f(r.y), f(r.width), f(r.height), f(r.radius)))
      return *path;
  }
  return rect_path(r.x, r.y, r.width, r.height);
}

// The camera picture cover-fitted into the bubble (mirrored when the style says so), unclipped.
void draw_camera_cover(Canvas& canvas, PixmapView camera, const CameraBubbleRect& r, bool mirrored) {
  // Flips the canvas about the bubble's vertical centre line. The transform is left changed, so a
  // caller must restore the canvas afterwards or draw on one it uses for nothing else.
  if (mirrored) {
    canvas.translate(f(r.x + r.width / 2), f(r.y + r.height / 2));
    canvas.scale(-1, 1);
    canvas.translate(f(-(r.x + r.width / 2)), f(-(r.y + r.height / 2)));
  }
  const double iw = camera.width, ih = camera.height, ar = iw / ih;
  // The side that overflows is centred. A 1600 x 900 picture in a 300 x 300 bubble is drawn 533
  // wide, starting 117 to the left of it; the caller's clip or mask cuts the rest.
  if (ar > r.width / r.height) {
    const double dw = ar * r.height;
    canvas.draw_image(camera, f(r.x - (dw - r.width) / 2), f(r.y), f(dw), f(r.height));
  } else {
    const double dh = r.width / ar;
    canvas.draw_image(camera, f(r.x), f(r.y - (dh - r.height) / 2), f(r.width), f(dh));
  }
}

// Step by step on the canvas: the shadow outside the bubble through an even-odd clip, then the picture
// through the bubble's clip. For canvases the layer below cannot serve.
void draw_camera_bubble_on_canvas(Canvas& canvas, FrameComposer& composer, PixmapView camera,
                                  const CameraBubbleRect& r, double opacity) {
  const CameraStyle& style = composer.input().state.camera_style;
  canvas.save();
  canvas.opacity = static_cast<float>(std::clamp(opacity, 0.0, 1.0));
  const auto bubble = build_rounded_rect_path(f(r.x), f(r.y), f(r.width), f(r.height), f(r.radius));
  if (const auto sh = shadow_from_value(style.shadow); sh && bubble) {
    // The bubble lies inside the larger rectangle, so the even-odd rule counts its area twice and
    // excludes it. Only the shadow around it lands on the canvas; the black fill would otherwise
    // darken a half-faded picture from below.
    const double b = sh->blur;
    QPainterPath region = rect_path(r.x - b, r.y - b, r.width + 2 * b, r.height + 2 * b);
    region.addPath(*bubble);
    // This inner save ends before the picture is drawn, so neither the even-odd clip nor the
    // shadow setting carries over to it.
    canvas.save();
    canvas.clip_path(region, FillRule::EvenOdd);
    canvas.shadow = canvas_shadow(sh);
    canvas.fill_path_with(*bubble, {0, 0, 0, 1}, BlendMode::SourceOver, &composer.camera_shadow_cache());
    canvas.restore();
  }
  canvas.clip_path(bubble_shape(r), FillRule::NonZero);
  draw_camera_cover(canvas, camera, r, style.mirrored);
  canvas.restore();
}

// `layer` drawn source-over onto `canvas` with its corner at (x, y), both premultiplied in the same byte
// order: the bytes the painter gives for an unscaled draw at a whole pixel (its rounding of d × (255 - a)
// / 255), without its conversion of every pixel it touches.
void over_at(Pixmap& canvas, const Pixmap& layer, std::int64_t x, std::int64_t y) {
  // The overlap of both rasters in canvas pixels. With x = -10 drawing starts at canvas column 0
  // and reads the layer from its column 10.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(x + layer.width(), canvas.width());
  const std::int64_t y1 = std::min<std::int64_t>(y + layer.height(), canvas.height());
  // The row loop simply does not run when there is no vertical overlap, but a negative width would
  // turn into a huge unsigned span length below.
  if (x1 <= x0) return;
  for (std::int64_t row = y0; row < y1; ++row) {
    const std::uint8_t* s = layer.row(static_cast<std::uint32_t>(row - y)) + (x0 - x) * 4;
    std::uint8_t* d = canvas.row(static_cast<std::uint32_t>(row)) + x0 * 4;
    source_over_span(d, s, static_cast<std::size_t>(x1 - x0));
  }
}

// The device pixels the bubble can touch (its shadow's reach around it, and a pixel more on each side for
// anti-aliasing) and the transform from canvas units into them. None for a transform that rotates, skews
// or mirrors, or a bubble of no finite size.
struct BubbleLayer {
  std::int64_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  Transform transform;
};
std::optional<BubbleLayer> bubble_layer(const Canvas& canvas, const CameraBubbleRect& r, double reach) {
  const Transform& t = canvas.transform;
  // Written as negated comparisons so that a scale that is not a number is refused too.
  if (t.kx != 0 || t.ky != 0 || !(t.sx > 0) || !(t.sy > 0)) return std::nullopt;
  // The shadow's reach is scaled along with the bubble, then the edge is rounded outwards and
  // moved two pixels further: an edge at 10.4 gives 8.
  const double left = std::floor((r.x - reach) * t.sx + t.tx) - 2;
  const double top = std::floor((r.y - reach) * t.sy + t.ty) - 2;
  const double right = std::ceil((r.x + r.width + reach) * t.sx + t.tx) + 2;
  const double bottom = std::ceil((r.y + r.height + reach) * t.sy + t.ty) + 2;
  // One sum tests all four edges, since an infinite or non-number edge makes it non-finite. The
  // size limit keeps the layer's memory bounded and the casts to 32 bits in range.
  if (!std::isfinite(left + top + right + bottom) || !(right - left <= 16384 && bottom - top <= 16384))
    return std::nullopt;
  // The transform is shifted by whole pixels only, so the bubble keeps its sub-pixel position and
  // the finished layer can be laid onto the canvas without resampling.
  return BubbleLayer{static_cast<std::int64_t>(left), static_cast<std::int64_t>(top),
                     static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top),
                     t.post_translate(static_cast<float>(-left), static_cast<float>(-top))};
}

}  // namespace

// Builds the bubble in a layer of its own, from a cached coverage mask, a cached shadow ring and
// this frame's picture, then puts that layer on the canvas. Whenever the layer cannot be made or
// used, it draws step by step on the canvas instead.
void draw_camera_bubble(Canvas& canvas, FrameComposer& composer, PixmapView camera, const CameraBubbleRect& r,
                        double opacity) {
  const CameraStyle& style = composer.input().state.camera_style;
  const auto sh = shadow_from_value(style.shadow);
  const auto layer = bubble_layer(canvas, r, sh ? sh->blur : 0);
  // The layer is written straight into the canvas's pixels at full opacity, which would bypass an
  // active clip or shadow, so such canvases take the slower path.
  if (!layer || canvas.clip_mask() || canvas.shadow) {
    draw_camera_bubble_on_canvas(canvas, composer, camera, r, opacity);
    return;
  }
  if (layer->x >= std::int64_t{canvas.width()} || layer->y >= std::int64_t{canvas.height()} ||
      layer->x + layer->width <= 0 || layer->y + layer->height <= 0)
    return;  // wholly off this canvas (a piece of the frame elsewhere)

  // The shadow ring and the bubble's shape depend only on the bubble's size and place in device pixels:
  // made once, they serve every frame after until the bubble moves or resizes. Only the picture is drawn
  // anew, into the layer, and the layer goes onto the canvas in one draw.
  const Transform& lt = layer->transform;
  // The cache key must hold every value the mask and the ring depend on; one left out would bring
  // back a stale raster. The camera picture and the opacity are absent because neither raster
  // contains them.
  const std::string geometry = fmt::format(":{}:{}:{}:{}:{}:{}|{}:{}:{}:{}:{}|{}:{}|{}x{}", lt.sx, lt.kx,
                                           lt.ky, lt.sy, lt.tx, lt.ty, r.x, r.y, r.width, r.height, r.radius,
                                           style.shadow, canvas.shadow_scale, layer->width, layer->height);
  // The mask, the ring and the picture all start from this canvas, so they share one size and
  // transform and their pixels line up by index.
  auto fresh = [&] {
    auto c = Canvas::create(layer->width, layer->height);
    if (c) c->transform = lt, c->shadow_scale = canvas.shadow_scale;
    return c;
  };
  LayerCache& layers = composer.caches().layers;
  const auto shape = layers.get_or_make("camera-bubble-shape" + geometry, [&]() -> std::optional<Pixmap> {
    auto c = fresh();
    if (!c) return std::nullopt;
    c->clip_path(bubble_shape(r), FillRule::NonZero);
    const std::shared_ptr<const Mask> mask = c->clip_mask();
    if (!mask) return std::nullopt;
    Pixmap white = std::move(*c).into_pixmap();
    // Spreads each coverage byte over all four channels, giving premultiplied white: coverage 128
    // becomes 128, 128, 128, 128. The blend below reads just the last of them.
    for (std::size_t i = 0, n = mask->byte_size(); i < n; ++i)
      std::memset(white.data() + i * 4, mask->data()[i], 4);
    return white;
  });
  std::shared_ptr<const Pixmap> ring;
  const auto bubble = build_rounded_rect_path(f(r.x), f(r.y), f(r.width), f(r.height), f(r.radius));
  if (sh && bubble) {
    // The ring is made at full strength. Opacity is applied later to the whole layer, so the same
    // ring serves every step of a fade.
    ring = layers.get_or_make("camera-bubble-shadow" + geometry, [&]() -> std::optional<Pixmap> {
      auto c = fresh();
      if (!c) return std::nullopt;
      const double b = sh->blur;
      QPainterPath region = rect_path(r.x - b, r.y - b, r.width + 2 * b, r.height + 2 * b);
      region.addPath(*bubble);
      c->clip_path(region, FillRule::EvenOdd);
      c->shadow = canvas_shadow(sh);
      c->fill_path_with(*bubble, {0, 0, 0, 1}, BlendMode::SourceOver, nullptr);
      return std::move(*c).into_pixmap();
    });
  }
  auto picture = fresh();
  // The blend walks all three rasters with one index, so their byte counts must agree. A ring that
  // could not be made does not count as a failure: the bubble is then drawn without its shadow.
  if (!shape || !picture || shape->byte_size() != picture->pixmap().byte_size() ||
      (ring && ring->byte_size() != shape->byte_size())) {
    draw_camera_bubble_on_canvas(canvas, composer, camera, r, opacity);
    return;
  }
  draw_camera_cover(*picture, camera, r, style.mirrored);
  // The picture kept where the shape covers it, over the shadow: d + (picture over d - d) × coverage.
  std::uint8_t* p = picture->pixmap().data();
  const std::uint8_t* k = shape->data();
  const std::uint8_t* under = ring ? ring->data() : nullptr;
  for (std::size_t i = 0, n = shape->byte_size(); i < n; i += 4) {
    // The picture's alpha is read before the channel loop overwrites it. All values are
    // premultiplied, so the same formula serves colour and alpha.
    const unsigned m = k[i + 3], inverse = 255 - p[i + 3];
    if (m == 255 && (!under || under[i + 3] == 0)) continue;  // inside the bubble: the picture as it is
    // Outside the shape the overflow of the cover-fitted picture is replaced by the shadow, or by
    // transparent pixels where there is no ring.
    if (m == 0) {
      std::memcpy(p + i, under ? under + i : std::array<std::uint8_t, 4>{}.data(), 4);
      continue;
    }
    for (std::size_t c = 0; c < 4; ++c) {
      // An edge pixel, worked through: shadow 40, opaque picture 200 and coverage 128 give (40 x
      // 127 + 200 x 128 + 127) / 255 = 120. Adding 127 rounds to the nearest step.
      const unsigned d = under ? under[i + c] : 0;
      const unsigned over = p[i + c] + (d * inverse + 127) / 255;
      p[i + c] = static_cast<std::uint8_t>((d * (255 - m) + over * m + 127) / 255);
    }
  }
  if (opacity >= 1) {
    over_at(canvas.pixmap(), picture->pixmap(), layer->x, layer->y);
    return;
  }
  canvas.save();
  // The layer is already in device pixels, so the canvas's own transform must not apply a second
  // time. Drawing it as one image fades shadow and picture together.
  canvas.transform = Transform{};
  canvas.opacity = static_cast<float>(std::clamp(opacity, 0.0, 1.0));
  canvas.draw_image(picture->pixmap().view(), static_cast<float>(layer->x), static_cast<float>(layer->y),
                    static_cast<float>(layer->width), static_cast<float>(layer->height));
  canvas.restore();
}

// Finds the segment spoken at this time, wraps its words into centred lines and draws each line
// dim with its spoken part bright on top. The reserve is returned even while nothing is spoken, so
// the shortcut chips do not jump when a subtitle comes or goes.
std::optional<SubtitleReserve> draw_subtitles(Canvas& canvas, const FrameComposer& composer,
                                              double content_t) {
  const auto& subs = composer.input().subtitles;
  const SubtitleStyle& style = composer.input().state.subtitle_style;
  if (!subs || subs->segments.empty() || !style.visible) return std::nullopt;
  const double W = composer.canvas_width, H = composer.canvas_height;
  const double F = camera_size_px(style.font_size), L = 1.3 * F;
  std::optional<SubtitleReserve> reserve;
  // With F = 40 a line is 52 high, so on a canvas 1080 high the reserve starts at 1080 - 40 - (52
  // + 64) = 924.
  if (style.position == "bottom") reserve = SubtitleReserve{H - 40 - (L + 64)};
  const auto src = output_to_source_time(content_t, composer.segment_table());
  if (!src) return reserve;
  const SubtitleSegment* seg = nullptr;
  for (const SubtitleSegment& s : subs->segments) {
    // The first word's start takes precedence over the segment's own. Both ends are inclusive, so
    // where two segments touch, the earlier one in the list is shown.
    const double start = s.words && !s.words->empty() ? s.words->front().start : s.start;
    if (start <= *src && *src <= s.end) {
      seg = &s;
      break;
    }
  }
  if (!seg) return reserve;
  std::vector<std::string> words;
  // Counts the leading words that have started, stopping at the first that has not; the lighting
  // below relies on the spoken words being a prefix.
  std::size_t spoken = 0;
  if (seg->words) {
    for (const SubtitleWord& w : *seg->words) words.push_back(w.text);
    while (spoken < seg->words->size() && (*seg->words)[spoken].start <= *src) ++spoken;
  } else {
    std::string_view text = seg->text;
    while (!text.empty()) {
      const auto sp = text.find(' ');
      const auto piece = text.substr(0, sp);
      // Runs of spaces yield empty pieces, which are skipped.
      if (!piece.empty()) words.emplace_back(piece);
      if (sp == std::string_view::npos) break;
      text.remove_prefix(sp + 1);
    }
    // Text without word times has nothing to follow, so all of it is shown as spoken.
    spoken = words.size();
  }
  // 176 is the 80 kept free beside the box plus the 96 of padding inside it, matching the box
  // width computed below.
  const double max_w = W - 176;
  auto measure = [&](const std::string& s) { return double{measure_text(s, "sans", f(F), true).width}; };
  struct Line {
    std::string text;
    std::size_t first = 0, count = 0;
  };
  std::vector<Line> lines;
  Line line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string candidate = line.count == 0 ? words[i] : line.text + " " + words[i];
    // A line is closed only when it holds something, so a single word wider than the limit gets a
    // line of its own rather than an empty line before it.
    if (measure(candidate) > max_w && line.count > 0) {
      lines.push_back(line);
      line = {words[i], i, 1};
    } else {
      if (line.count == 0) line.first = i;
      line.text = candidate;
      ++line.count;
    }
  }
  if (line.count > 0) lines.push_back(line);
  if (lines.empty()) return reserve;
  double widest = 0;
  for (const Line& l : lines) widest = std::max(widest, measure(l.text));
  // Two lines of 52 make a box 168 high. The width is capped for the case of one overlong word.
  const double bw = std::min(widest + 96, W - 80), bh = static_cast<double>(lines.size()) * L + 64;
  const double bx = (W - bw) / 2, by = style.position == "top" ? 40 : H - 40 - bh;
  const bool light = style.background_color == "light";
  if (style.background_color != "none") {
    if (auto box = build_rounded_rect_path(f(bx), f(by), f(bw), f(bh), 40))
      canvas.fill_path(*box, light ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1});
  }
  const double o = std::clamp(style.opacity, 0.0, 1.0);
  const float base = light ? 0.0f : 1.0f;
  // The whole line is drawn dim and the spoken words over it: at opacity 0 every word keeps the dim floor
  // of 0.25, spoken or not.
  const Color dim{base, base, base, alpha_steps(std::min(1.0, std::max(0.25, 0.35 * o)))};
  const Color bright{base, base, base, alpha_steps(o)};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    const double left = (W - measure(l.text)) / 2;
    // The middle of line i: half of the box's 64 vertical padding, then i and a half line heights.
    const double cy = by + 32 + L * (static_cast<double>(i) + 0.5);
    draw_text(canvas, l.text, "sans", true, f(F), f(left), f(cy), dim, false, true, &composer.caches().texts);
    // The spoken words that fall on this line: 7 spoken with the line starting at word 5 lights 2.
    // The comparison keeps the unsigned subtraction from wrapping on lines not yet reached.
    const std::size_t k = std::min(spoken > l.first ? spoken - l.first : 0, l.count);
    if (k == 0) continue;
    // The lit text is a prefix of the line, joined in the same way and drawn from the same left
    // edge, so it falls on its dim copy.
    std::string lit = words[l.first];
    for (std::size_t j = 1; j < k; ++j) lit += " " + words[l.first + j];
    draw_text(canvas, lit, "sans", true, f(F), f(left), f(cy), bright, false, true, &composer.caches().texts);
  }
  return reserve;
}

std::string shortcut_label(const KeyboardKeyEvent& e, std::string_view platform) {
  auto has = [&](std::string_view name) {
    return std::find(e.modifiers.begin(), e.modifiers.end(), name) != e.modifiers.end();
  };
  const bool qualifies = has("command") || has("control") || has("option") || has("meta") || has("alt");
  if (e.type != "down" || !qualifies) return {};
  // Our recorder writes "linux" with the Windows modifier names: those read as the Windows row, the
  // logo key as Super.
  const bool windows = platform == "windows" || platform == "linux";
  struct Modifier {
    std::string_view name, label;
  };
  // The row's order decides the label's order, whatever order the event lists its modifiers in.
  const std::array<Modifier, 4> row =
      windows
          ? std::array<Modifier, 4>{{{"control", "Ctrl"},
                                     {"alt", "Alt"},
                                     {"shift", "Shift"},
                                     {"meta", platform == "linux" ? "Super" : "Win"}}}
          : std::array<Modifier, 4>{{{"control", "⌃"}, {"option", "⌥"}, {"shift", "⇧"}, {"command", "⌘"}}};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kKeys = {
      {{"Return", "↩"},
       {"Tab", "⇥"},
       {"Space", "␣"},
       {"Delete", "⌫"},
       {"ForwardDelete", "⌦"},
       {"Escape", "⎋"},
       {"LeftArrow", "←"},
       {"RightArrow", "→"},
       {"UpArrow", "↑"},
       {"DownArrow", "↓"}}};
  std::string key;
  for (const auto& [name, label] : kKeys)
    if (e.key == name) key = label;
  if (key.empty()) {
    key = e.key;
    // Raises ASCII letters only, so the bytes of a multi-byte UTF-8 character stay intact.
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Shift and control with "s" read "Ctrl+Shift+S" on Windows; shift and command with "s" read
  // "⇧⌘S" on the other row, which has no separators.
  std::string label;
  for (const Modifier& m : row) {
    if (!has(m.name)) continue;
    label += m.label;
    if (windows) label += "+";
  }
  return label + key;
}

// Shows the shortcuts pressed within the display duration as one centred row, oldest on the left
// when the events are in time order, and lifts the row above the subtitle reserve if there is one.
void draw_keyboard_chips(Canvas& canvas, const FrameComposer& composer, double content_t,
                         std::optional<SubtitleReserve> reserve) {
  const auto& keys = composer.input().keyboard;
  const KeyboardStyle& style = composer.input().state.keyboard_style;
  if (!keys || keys->events.empty() || !style.visible) return;
  const auto src = output_to_source_time(content_t, composer.segment_table());
  if (!src) return;
  const std::string_view platform = keys->meta.platform ? std::string_view(*keys->meta.platform) : "";
  struct Chip {
    std::string label;
    double expiry = 0, width = 0;
  };
  std::vector<Chip> chips;
  for (const KeyboardKeyEvent& e : keys->events) {
    const double age = *src - e.timestamp;
    // Leaves out presses still to come as well as expired ones; the negated form also drops an age
    // that is not a number.
    if (!(age >= 0 && age <= style.display_duration)) continue;
    std::string label = shortcut_label(e, platform);
    if (!label.empty()) chips.push_back({std::move(label), e.timestamp + style.display_duration, 0});
  }
  // Keeps the last three. Presses without a label were never added, so they take no place from a
  // visible chip.
  if (chips.size() > 3) chips.erase(chips.begin(), chips.end() - 3);
  if (chips.empty()) return;
  const double W = composer.canvas_width, H = composer.canvas_height;
  const double F = camera_size_px(style.font_size), L = 1.3 * F, ch = L + 64;
  // One gap of 8 fewer than there are chips. The count is unsigned, so this relies on the return
  // for an empty list above.
  double total = 8.0 * static_cast<double>(chips.size() - 1);
  for (Chip& c : chips) {
    c.width = measure_text(c.label, "sans", f(F), true).width + 96;
    total += c.width;
  }
  double x = (W - total) / 2, y = H - 40 - ch;
  // Keeps 16 pixels between the chips and the reserve. With a reserve top of 924 and chips 116
  // high, y moves from 924 to 792 on a canvas 1080 high.
  if (reserve && y + ch > reserve->top - 16) y = reserve->top - 16 - ch;
  const double text_alpha = std::min(style.opacity + 0.25, 1.0);
  canvas.save();
  for (const Chip& c : chips) {
    if (auto box = build_rounded_rect_path(f(x), f(y), f(c.width), f(ch), 40))
      canvas.fill_path(*box, {0, 0, 0, 1});
    double fade = 1;
    const double left = c.expiry - *src;
    // The label fades over the last 30 percent of its time: with a duration of 2 seconds and 0.3
    // left, the fade is 0.5. A duration of 0 is excluded because it would divide by zero.
    if (style.display_duration > 0 && left < 0.3 * style.display_duration)
      fade = std::clamp(left / (0.3 * style.display_duration), 0.0, 1.0);
    draw_text(canvas, c.label, "sans", true, f(F), f(x + c.width / 2), f(y + ch / 2),
              {1, 1, 1, alpha_steps(fade * text_alpha)}, true, true, &composer.caches().texts);
    x += c.width + 8;
  }
  canvas.restore();
}

}  // namespace kestrova::render
