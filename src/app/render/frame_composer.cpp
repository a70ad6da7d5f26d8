/*
 * Builds finished frames of an edited video from its editor state, a time and the decoded video
 * and camera pictures. `output_frame_size` fixes the composition's size when the composer is made,
 * and `compose` then paints one moment in layers, from the background up to the drawings.
 * `compose_redactions` also serves other output sizes: it composes a reduced frame without the
 * blur and pixelate marks, then lays pieces composed at full size over their places. Frames of one
 * composer must be made one after another, as its spare buffer, zoom follow state and caches are
 * used without a lock here.
 */
#include "app/render/frame_composer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/annotation/annotation_json.h"
#include "app/render/annotations.h"
#include "app/render/cursor_glyph.h"
#include "app/render/decoration.h"
#include "app/render/path_shapes.h"
#include "app/render/redaction.h"
#include "app/render/video_card.h"
#include "app/video/state_file.h"
#include "common/numeric/saturating_cast.h"
#include "platform/thread/qt_pool.h"

namespace kestrova::render {
namespace {

// Written as `!(r >= 1)` so that NaN, like zero and negative values, gives a side of 1; a plain `r
// < 1` would let NaN through to the cast. 1080.5 gives 1081, and anything past the 32-bit range is
// held at its maximum, since casting it would be undefined.
std::uint32_t frame_side(double v) {
  const double r = std::round(v);  // halves away from zero
  if (!(r >= 1)) return 1;
  return r >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(r);
}

bool present(PixmapView v) {
  return v.data && v.width > 0 && v.height > 0;
}

// The framed size and, with a device frame, its geometry.
struct Framing {
  // The size of what the padding goes around: the device's outer size when there is a mockup,
  // otherwise the video's own size.
  double w = 0, h = 0;
  std::optional<DeviceFrameGeometry> device;
};
// The device frame counts only while the wallpaper is enabled; with it off the video stands bare
// even if `device_frame` is still set.
Framing framing_of(const VideoEditorState& state, double video_width, double video_height) {
  const auto& wp = state.wallpaper;
  if (wp.enabled && wp.device_frame) {
    const DeviceFrameGeometry g = device_frame_geometry(video_width, video_height);
    return {g.outer_w, g.outer_h, g};
  }
  return {video_width, video_height, std::nullopt};
}
Framing framing_of(const RenderInput& in) {
  return framing_of(in.state, in.video_width, in.video_height);
}

// With the wallpaper off, padding and aspect ratio are ignored, so the composition is exactly the
// framed size and the video sits at (0, 0).
FrameLayout layout_of(const VideoEditorState& state, const Framing& f) {
  const auto& wp = state.wallpaper;
  if (!wp.enabled) return compute_frame_layout(f.w, f.h, 0, std::nullopt);
  return compute_frame_layout(f.w, f.h, wp.padding, json_size(wp.aspect_ratio));
}
FrameLayout layout_of(const RenderInput& in, const Framing& f) {
  return layout_of(in.state, f);
}

// One annotation moved from its drawing canvas to the composition: positions by (sx, sy), pen widths
// and radii by their mean; a rectangle's and circle's stroke keeps its width.
Annotation scale_annotation(Annotation a, double sx, double sy) {
  // A mark drawn on a 960 × 540 canvas and shown on 1920 × 1080 has sx = sy = 2, so a pen width of
  // 4 becomes 8. With unequal factors, say 2 and 1, widths and radii take 1.5, as one number
  // cannot follow both axes.
  const double m = (sx + sy) / 2;
  auto points = [&](auto& list) {
    // Points are stored flat as x, y, x, y; a last number without its partner is left as it is.
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) list[i] *= sx, list[i + 1] *= sy;
  };
  std::visit(
      [&]<class K>(K& k) {
        if constexpr (std::is_same_v<K, Annotation::Pen> || std::is_same_v<K, Annotation::Highlight>) {
          points(k.points);
          k.stroke_width *= m;
        } else if constexpr (std::is_same_v<K, Annotation::Rectangle> ||
                             std::is_same_v<K, Annotation::Redact>) {
          k.x *= sx, k.y *= sy, k.width *= sx, k.height *= sy;
        } else if constexpr (std::is_same_v<K, Annotation::Circle>) {
          k.x *= sx, k.y *= sy, k.radius *= m;
        } else if constexpr (std::is_same_v<K, Annotation::Line>) {
          points(k.points);
          k.stroke_width *= m;
        } else if constexpr (std::is_same_v<K, Annotation::Arrow>) {
          points(k.points);
          k.stroke_width *= m;
          if (k.bend_offset) k.bend_offset->x *= sx, k.bend_offset->y *= sy;
        } else if constexpr (std::is_same_v<K, Annotation::Text>) {
          k.x *= sx, k.y *= sy, k.font_size *= m;
          if (k.background_padding) k.background_padding->x *= m, k.background_padding->y *= m;
          if (k.background_radius) *k.background_radius *= m;
        } else if constexpr (std::is_same_v<K, Annotation::Number>) {
          // Only the position follows the canvas; a number mark keeps its size.
          k.x *= sx, k.y *= sy;
        }
      },
      a.value);
  return a;
}

// Tells whether all alpha bytes are 255. A picture without pixels also gives true, so callers
// check `present` first.
bool is_opaque(PixmapView image) {
  // Two pixels a word and blocks of a fixed count, which the compiler vectorises; a block ends the scan
  // early once a pixel shows through.
  constexpr std::uint64_t kAlphas = 0xFF000000FF000000u;
  // A block is 64 words, that is 128 pixels. A 100 × 3 picture has 300 pixels or 150 words: two
  // blocks cover 256 pixels and the loop at the end reads the other 44 one by one, which also
  // takes in the last pixel of an odd count.
  constexpr std::size_t kBlock = 64;
  const std::size_t words = std::size_t{image.width} * image.height / 2;
  std::size_t i = 0;
  for (; i + kBlock <= words; i += kBlock) {
    std::uint64_t all = kAlphas;
    for (std::size_t k = 0; k < kBlock; ++k) {
      std::uint64_t two;
      std::memcpy(&two, image.data + (i + k) * 8, 8);
      all &= two;
    }
    if ((all & kAlphas) != kAlphas) return false;
  }
  for (std::size_t p = i * 2; p < std::size_t{image.width} * image.height; ++p)
    if (image.data[p * 4 + 3] != 255) return false;
  return true;
}

// The video card with its shadow, the shadow cast in device pixels where it can be. A decoded video is
// opaque: the shadow's middle, which it hides, is then not drawn.
std::optional<SkipRect> card_interior(const Canvas& canvas, RectF rect, float radius);

void draw_card(Canvas& canvas, PixmapView video, bool opaque, RectF rect, float radius,
               const std::optional<CanvasShadow>& shadow, OpaqueCopy opaque_copy, ShadowCache& proxies) {
  // The shadow's middle may be left out only if nothing can show it: a see-through video or a
  // canvas drawn at less than full opacity would reveal the hole.
  const ShadowCover cover = shadow && canvas.opacity >= 1 && opaque ? ShadowCover::Opaque : ShadowCover::None;
  // A card that covers the whole canvas (zoomed in, or a piece from its middle) hides its shadow.
  if (cover == ShadowCover::Opaque && !canvas.clip_mask()) {
    const auto inside = card_interior(canvas, rect, radius);
    if (inside && inside->x == 0 && inside->y == 0 && inside->width == canvas.width() &&
        inside->height == canvas.height()) {
      // The fast road can decline, and the general one then draws the same card. No shadow is
      // passed, since the card covers all the pixels it could reach.
      if (draw_opaque_card(canvas, video, rect, radius)) return;
      draw_rounded_image(canvas, video, rect, radius, std::nullopt, opaque_copy);
      return;
    }
  }
  // The shadow has to be cast before the card, which is painted over it.
  const bool on_device = shadow && cast_rect_shadow_on_device(canvas, rect, radius, *shadow, cover, &proxies);
  // `draw_opaque_card` takes no shadow, so it may be used only when there is none or it is already
  // on the canvas.
  if (opaque && (!shadow || on_device) && draw_opaque_card(canvas, video, rect, radius)) return;
  // A shadow already cast is not passed on, or it would be drawn twice and come out too dark.
  draw_rounded_image(canvas, video, rect, radius, on_device ? std::nullopt : shadow, opaque_copy);
}

// The video in a device mockup's screen, which casts no shadow of its own.
void draw_screen(Canvas& canvas, PixmapView video, bool opaque, RectF rect, float radius) {
  if (opaque && draw_opaque_card(canvas, video, rect, radius)) return;
  draw_rounded_image(canvas, video, rect, radius, std::nullopt, OpaqueCopy::Forbidden);
}

// The device pixels an opaque card at `rect` (composition units, corners of `radius`) surely covers under
// a transform that only scales and moves, a pixel to spare for its resampled edge.
std::optional<SkipRect> card_interior(const Canvas& canvas, RectF rect, float radius) {
  // Under rotation, skew or mirroring the card is no upright rectangle in device pixels, so
  // nothing is promised as covered. Otherwise each side moves in by one pixel: a card from 10 to
  // 110 at scale 1 counts as covering 11 to 109.
  const Transform& t = canvas.transform;
  if (!(t.kx == 0 && t.ky == 0 && t.sx > 0 && t.sy > 0)) return std::nullopt;
  const RectF device{t.sx * rect.x + t.tx + 1, t.sy * rect.y + t.ty + 1, t.sx * rect.width - 2,
                     t.sy * rect.height - 2};
  if (!(device.width > 0 && device.height > 0)) return std::nullopt;
  // The corner radius takes the larger of the two scales, so that with unequal ones the corners
  // are judged too big rather than too small.
  return inner_opaque_rect(device, radius * std::max(t.sx, t.sy), canvas.width(), canvas.height());
}

// `from` into `to` (the same size), except the pixels of `hidden`.
void copy_around(Pixmap& to, const Pixmap& from, std::optional<SkipRect> hidden) {
  // `hidden` must lie inside the picture: a right edge beyond the row would make `stride - right`
  // wrap round to a huge count.
  if (!hidden) {
    std::memcpy(to.data(), from.data(), from.byte_size());
    return;
  }
  const std::size_t stride = to.stride();
  const std::uint32_t top = static_cast<std::uint32_t>(hidden->y), bottom = top + hidden->height;
  // Byte offsets within a row, at four bytes a pixel. With a row of 1920 pixels and a hidden part
  // of 1700 from x = 100, left is 400 and right is 7200, so 400 bytes are copied before the gap
  // and 480 after it.
  const std::size_t left = static_cast<std::size_t>(hidden->x) * 4;
  const std::size_t right = left + std::size_t{hidden->width} * 4;
  std::memcpy(to.data(), from.data(), stride * top);
  for (std::uint32_t y = top; y < bottom; ++y) {
    std::memcpy(to.row(y), from.row(y), left);
    std::memcpy(to.row(y) + right, from.row(y) + right, stride - right);
  }
  std::memcpy(to.row(bottom), from.row(bottom), stride * (to.height() - bottom));
}

// Whether the box lies inside the rounded rectangle's straight-edged part (clear of its corners) or is
// none at all; a rectangle of no finite size holds nothing.
bool within_straight_part(const std::optional<PointerReach>& box, RectF rect, double radius) {
  // The box passes if it fits in either of two bands: the rectangle without its left and right
  // `r`, or without its top and bottom `r`. For 100 × 60 at the origin with radius 10, a box from
  // (10, 0) to (90, 60) fits the first, while one from (5, 5) to (20, 20) fits neither and may
  // touch a corner.
  if (!box) return true;
  const double x0 = rect.x, y0 = rect.y, x1 = x0 + rect.width, y1 = y0 + rect.height;
  const double r = std::min({radius, double{rect.width} / 2, double{rect.height} / 2});
  if (!(r >= 0)) return false;
  const auto inside = [&](double l, double t, double rr, double b) {
    return box->x0 >= l && box->y0 >= t && box->x1 <= rr && box->y1 <= b;
  };
  return inside(x0 + r, y0, x1 - r, y1) || inside(x0, y0 + r, x1, y1 - r);
}

// Both ends of the time span count as shown. The size test also protects `draw_drawings`, which
// divides by the canvas size.
bool drawing_shows(const ReadDrawing& d, double t) {
  return d.canvas_width > 0 && d.canvas_height > 0 && d.start_time <= t && t <= d.end_time;
}

// Puts (x, y) of the canvas at the video's corner, magnified by `s` and moved by (zx, zy) as the zoom is.
void zoom_canvas(Canvas& canvas, double s, double x, double y, double zx, double zy) {
  // A local point p ends at x + zx + s·p: the last move is divided by `s` because it is made
  // inside the scaled space. With x = 100, s = 2 and zx = -300, the local point 200 lands at 200.
  const auto f = [](double v) { return static_cast<float>(v); };
  canvas.translate(f(x), f(y));
  canvas.scale(f(s), f(s));
  canvas.translate(f(zx / s), f(zy / s));
}

// The first-frame card: its picture over black, stretched or covering the canvas, under the drawings.
void compose_first_frame(const FrameComposer& composer, Canvas& canvas, double t,
                         std::span<const Annotation* const> left_out) {
  const double cw = composer.canvas_width, ch = composer.canvas_height;
  // The canvas may come from `frame_canvas` with pixels unset or left from an earlier frame, so it
  // is cleared before anything is blended onto it.
  canvas.clear();
  canvas.save();
  // The black remains visible where the picture is transparent, and is the whole card when there
  // is no picture.
  canvas.fill_rect(0, 0, static_cast<float>(cw), static_cast<float>(ch), {0, 0, 0, 1});
  if (const Pixmap* card = composer.input().first_frame_image.get()) {
    if (composer.input().state.first_frame.fit == "stretch") {
      canvas.draw_image(card->view(), 0, 0, static_cast<float>(cw), static_cast<float>(ch));
    } else {
      const QPainterPath box = [&] {
        QPainterPath p;
        p.addRect(0, 0, cw, ch);
        return p;
      }();
      // A covering picture of another shape is larger than the composition on one axis, and the
      // clip cuts off what hangs over.
      canvas.clip_path(box, FillRule::NonZero);
      canvas.draw_image_cover(card->view(), static_cast<float>(cw), static_cast<float>(ch));
    }
  }
  // Ends the clip before the drawings, which are drawn without it.
  canvas.restore();
  composer.draw_drawings(canvas, t, left_out);
}

}  // namespace

// Padding goes on all four sides first; an aspect ratio then only lengthens one side and centres
// the content anew. 1920 × 1080 with padding 100 is 2120 × 1280. For 16:9 the width grows to 2276
// and the video sits at (178, 100); for 1:1 the height grows to 2120 and it sits at (100, 520).
// The ratio's second number must not be 0, which `json_size` makes sure of. Negative or non-finite
// padding counts as 0.
FrameLayout compute_frame_layout(double fw, double fh, double padding,
                                 std::optional<std::pair<double, double>> aspect) {
  const double p = padding > 0 && std::isfinite(padding) ? padding : 0;
  FrameLayout l{fw + 2 * p, fh + 2 * p, p, p};
  if (aspect) {
    const double r = aspect->first / aspect->second;
    if (r > l.canvas_w / l.canvas_h) {
      l.canvas_w = std::round(r * l.canvas_h);
    } else {
      l.canvas_h = std::round(l.canvas_w / r);
    }
    l.x = std::round((l.canvas_w - fw) / 2);
    l.y = std::round((l.canvas_h - fh) / 2);
  }
  return l;
}

// A missing value, one that is no object, or one without numeric sides means that no ratio is
// wanted, and the layout keeps its natural shape.
std::optional<std::pair<double, double>> json_size(const std::optional<Json>& value) {
  if (!value || !value->is_object()) return std::nullopt;
  const auto w = value->find("width"), h = value->find("height");
  if (w == value->end() || h == value->end() || !w->is_number() || !h->is_number()) return std::nullopt;
  const double a = w->get<double>(), b = h->get<double>();
  // A side of 0 or less (or not a number) gives no ratio, not an infinite or negative one.
  if (!(a > 0 && b > 0) || !std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  return std::pair{a, b};
}

std::optional<FrameShadow> shadow_from_value(double v) {
  if (v == 0) return std::nullopt;
  // Darkness grows with the value up to half black, reached at 150, while blur and offset go on
  // growing. A value of 200 gives alpha 0.5, blur 50 and a drop of 15.
  const double alpha = std::min(v / 300, 0.5);
  FrameShadow s;
  // A negative value or NaN ends as alpha 0 here.
  s.color = {0, 0, 0, std::isfinite(alpha) && alpha > 0 ? static_cast<float>(alpha) : 0.0f};
  s.blur = static_cast<float>(std::round(v / 4));
  s.offset_y = static_cast<float>(std::round(0.3 * v / 4));
  return s;
}

std::optional<CanvasShadow> canvas_shadow(const std::optional<FrameShadow>& shadow) {
  if (!shadow) return std::nullopt;
  return CanvasShadow{shadow->color, shadow->blur, shadow->offset_x, shadow->offset_y};
}

// Goes through the same layout as `compose`, so the buffer's size and the places inside it agree.
// Only here are the sides rounded to whole pixels; the layout itself may keep fractions.
std::pair<std::uint32_t, std::uint32_t> output_frame_size(const VideoEditorState& state, double video_width,
                                                          double video_height) {
  const FrameLayout l = layout_of(state, framing_of(state, video_width, video_height));
  return {frame_side(l.canvas_w), frame_side(l.canvas_h)};
}

std::pair<std::uint32_t, std::uint32_t> output_frame_size(const RenderInput& input) {
  return output_frame_size(input.state, input.video_width, input.video_height);
}

// Here `t` is the time in the finished video, first-frame card included, and the card's length is
// handed over beside it.
bool camera_segment_at_render(const RenderInput& input, double t) {
  return camera_segment_at(input.state, t, first_frame_duration(input.state.first_frame, input.frame_rate));
}

// `segment_table_` is built from `input_` after the move, so `input_` has to stay declared before
// it in the class; members are initialised in the order of their declaration.
FrameComposer::FrameComposer(RenderInput input, std::shared_ptr<RenderCaches> caches)
    : input_(std::move(input)),
      caches_(std::move(caches)),
      segment_table_(segment_time_map(input_.state.segments)) {
  std::tie(canvas_width, canvas_height) = output_frame_size(input_);
  gradient_ = read_video_gradient(input_.state.wallpaper.gradient);
  for (const DrawingSegment& d : input_.state.drawing_segments) {
    // The marks are parsed once here and not for each frame. `left_out` names marks by their
    // address in this list, so it must not be changed while a frame is being composed.
    ReadDrawing read{d.start_time, d.end_time, d.canvas_width, d.canvas_height, {}};
    for (const DrawingAnnotation& a : d.annotations) {
      // A mark that cannot be read is dropped, and the rest of its drawing is kept.
      if (auto mark = json_record::Codec<Annotation>::read(a)) read.annotations.push_back(std::move(*mark));
    }
    drawings_.push_back(std::move(read));
  }
}

FrameComposer new_frame_composer(RenderInput input, std::shared_ptr<RenderCaches> caches) {
  return FrameComposer(std::move(input), std::move(caches));
}

double FrameComposer::first_frame_duration() const {
  return kestrova::first_frame_duration(input_.state.first_frame, input_.frame_rate);
}

// `content_t` counts from the end of the first-frame card: with a card of 2 seconds, the frame at
// 5 asks for the zoom at 3.
ZoomTransform FrameComposer::zoom_transform(double content_t) {
  const CursorData* cursor = input_.cursor ? &*input_.cursor : nullptr;
  return kestrova::zoom_transform({input_.state, cursor, segment_table_}, follow_, content_t);
}

// `t` includes the first-frame card, so a drawing can lie over the card too. Marks in `left_out`
// are skipped by address, not by value: an equal copy would still be drawn.
void FrameComposer::draw_drawings(Canvas& canvas, double t,
                                  std::span<const Annotation* const> left_out) const {
  const double w = canvas_width, h = canvas_height;
  for (const ReadDrawing& d : drawings_) {
    if (!drawing_shows(d, t)) continue;
    for (const Annotation& a : d.annotations) {
      if (std::find(left_out.begin(), left_out.end(), &a) != left_out.end()) continue;
      const Annotation scaled = scale_annotation(a, w / d.canvas_width, h / d.canvas_height);
      // A video's blur is wide and redrawn every frame: the reduced road, and the last results kept.
      if (const auto* r = scaled.as<Annotation::Redact>(); r && r->style == "blur") {
        // The strength is held at 1 or more, the same rule by which `redaction_regions` widens its
        // source; the two have to stay in step.
        draw_blur_redaction(canvas, r->x, r->y, r->width, r->height,
                            std::max(redaction_strength(r->intensity).second, 1.0), false, BlurRoad::Reduced,
                            &blur_memo_);
        continue;
      }
      render_annotation(canvas, scaled);
    }
  }
}

// `hidden` is honoured only on the cached road. Those pixels keep whatever the buffer held, so the
// caller must paint over all of them with something opaque.
void FrameComposer::paint_background(Canvas& canvas, const FrameLayout& layout,
                                     std::optional<SkipRect> hidden) {
  const float w = static_cast<float>(layout.canvas_w), h = static_cast<float>(layout.canvas_h);
  const Pixmap* picture = input_.background_image.get();
  const auto paint_anew = [&] {
    canvas.clear();
    paint_frame_background(caches_->artworks, canvas, gradient_, picture, w, h);
  };
  if (!gradient_ && !picture) {
    canvas.clear();
    return;
  }
  // On a fresh canvas the background depends only on what the key names: it is painted once and copied
  // into every frame after.
  if (canvas.clip_mask() || canvas.opacity != 1.0f || canvas.shadow) {
    paint_anew();
    return;
  }
  std::string key = "background";
  if (gradient_) {
    key += fmt::format(":{}:{}", gradient_->id, gradient_->angle);
    // Each colour is preceded by its length so that different lists cannot give the same key: "a"
    // and "b" make ":1:a:1:b", while a single "a:1:b" makes ":5:a:1:b".
    for (const std::string& c : gradient_->colors) key += fmt::format(":{}:{}", c.size(), c);
  } else {
    // The picture is named by its address, which means this picture only as long as it lives; its
    // shared pointer is therefore handed over together with the entry.
    key += fmt::format(":picture:{}", static_cast<const void*>(picture));
  }
  // The transform belongs to the key because reduced frames and the shifted pieces of
  // `compose_redactions_here` paint the same background at another scale or place.
  const Transform& t = canvas.transform;
  key += fmt::format(":{}x{}:{}x{}:{}:{}:{}:{}:{}:{}", w, h, canvas.width(), canvas.height(), t.sx, t.kx,
                     t.ky, t.sy, t.tx, t.ty);
  const auto layer = caches_->layers.get_or_make(
      std::move(key),
      [&]() -> std::optional<Pixmap> {
        auto fresh = Canvas::create(canvas.width(), canvas.height());
        if (!fresh) return std::nullopt;
        fresh->transform = t;
        paint_frame_background(caches_->artworks, *fresh, gradient_, picture, w, h);
        return std::move(*fresh).into_pixmap();
      },
      gradient_ ? nullptr : input_.background_image);
  // `copy_around` takes both pictures to be the same size, so a layer that is missing or of
  // another size is not copied; the background is painted straight onto the canvas.
  if (!layer || layer->width() != canvas.width() || layer->height() != canvas.height()) {
    paint_anew();
    return;
  }
  copy_around(canvas.pixmap(), *layer, hidden);
}

namespace {

// How the video is zoomed at this frame: magnified by `s`, moved by (tx, ty).
struct ZoomPlacement {
  double s, tx, ty;
};

// The pointer over the video, zoomed with it and clipped to its rounded corners (not inside a device).
void draw_cursor_layer(const FrameComposer& composer, Canvas& canvas, double tc, const FrameLayout& layout,
                       const Framing& framing, ZoomPlacement zoom, double corners) {
  const auto f = [](double v) { return static_cast<float>(v); };
  const double vw = composer.input().video_width, vh = composer.input().video_height;
  const double s = zoom.s, tx = zoom.tx, ty = zoom.ty;
  double ox = layout.x, oy = layout.y, txp = tx, typ = ty;
  bool clip = corners > 0;
  // Zoom magnifies the bezel with the screen, so the screen's corner moves by a further bezel × (s
  // - 1). With a bezel of 20 at zoom 2 the corner is 40 from the mockup's: 20 are in `ox` and 20
  // in `txp`.
  if (framing.device) {
    const DeviceFrameGeometry& g = *framing.device;
    ox += g.bezel_x, oy += g.bezel_y;
    txp = tx + g.bezel_x * (s - 1), typ = ty + g.bezel_y * (s - 1);
    clip = false;
  }
  canvas.save();
  double off_x = ox, off_y = oy;
  if (s != 1) {
    zoom_canvas(canvas, s, ox, oy, txp, typ);
    // After `zoom_canvas` the origin is the video's corner itself, so adding the offset again
    // would shift the pointer twice.
    off_x = off_y = 0;
  }
  const CursorRenderArgs args{*composer.input().cursor,
                              composer.input().state.cursor_style,
                              composer.segment_table(),
                              vw,
                              vh,
                              off_x,
                              off_y};
  // A clip the size of the canvas for a pointer that stays clear of the rounded corners changes nothing.
  if (clip && !within_straight_part(cursor_reach(tc, args), {f(off_x), f(off_y), f(vw), f(vh)}, corners)) {
    // If no path can be built, the pointer is drawn unclipped and not dropped.
    if (auto path = build_rounded_rect_path(f(off_x), f(off_y), f(vw), f(vh), f(corners)))
      canvas.clip_path(*path, FillRule::NonZero);
  }
  render_cursor(canvas, tc, args, composer.caches().cursor_glyphs, composer.caches().images);
  canvas.restore();
}

}  // namespace

// Paints back to front: background, video with its mockup, pointer, camera bubble, subtitles,
// keyboard chips, drawings. Coming last, a redaction also covers the bubble and the text beneath
// it. `t` is the time in the finished video, first-frame card included.
void FrameComposer::compose(Canvas& canvas, double t, const FrameSources& sources,
                            std::span<const Annotation* const> left_out) {
  const auto& st = input_.state;
  const auto& wp = st.wallpaper;
  const double cw = canvas_width, ch = canvas_height;
  const double ff = first_frame_duration();
  // A frame exactly at the card's end already belongs to the video: with a card of 2 seconds, t =
  // 2 gives `tc` = 0.
  if (ff > 0 && t < ff) {
    compose_first_frame(*this, canvas, t, left_out);
    return;
  }

  const Framing framing = framing_of(input_);
  const FrameLayout layout = layout_of(input_, framing);
  const double vw = input_.video_width, vh = input_.video_height;
  const double tc = t - ff;
  const std::optional<CanvasShadow> shadow =
      wp.enabled ? canvas_shadow(shadow_from_value(wp.shadow)) : std::nullopt;
  const double corners = wp.enabled && wp.corners > 0 ? wp.corners : 0;
  const ZoomTransform zoom = zoom_transform(tc);
  const double s = zoom.active ? zoom.scale : 1;
  // Brings the zoom's origin to the video's corner. With origin_x 0.25, a width of 1920 and s = 2,
  // tx is -960, and the video's column 480, magnified to 960, lands at `layout.x`.
  const double tx = zoom.active ? -zoom.origin_x * vw * s : 0, ty = zoom.active ? -zoom.origin_y * vh * s : 0;
  const auto f = [](double v) { return static_cast<float>(v); };
  // Scanning the whole picture is skipped when the source already vouches for its opacity.
  const bool opaque = present(sources.video) && (sources.video_opaque || is_opaque(sources.video));
  if (wp.enabled) {
    // What the opaque video card will cover needs no background under it.
    std::optional<SkipRect> hidden;
    // The background may have a hole only where the card will surely paint at full strength; a
    // clip, a lower opacity or a mockup rules that out.
    if (opaque && !framing.device && canvas.opacity >= 1 && !canvas.clip_mask()) {
      // The canvas is not zoomed yet, so the card is given at its zoomed place and size, the same
      // that `zoom_canvas` leads to later.
      hidden =
          card_interior(canvas, {f(layout.x + tx), f(layout.y + ty), f(vw * s), f(vh * s)}, f(corners * s));
    }
    paint_background(canvas, layout, hidden);
  } else {
    canvas.clear();
  }
  const auto zoom_into = [&](double x, double y, double zx, double zy) {
    zoom_canvas(canvas, s, x, y, zx, zy);
  };

  // Corners and shadow magnify with the video: the shadow's blur and offsets follow the zoom too.
  const float base_shadow_scale = canvas.shadow_scale;
  if (present(sources.video)) {
    canvas.save();
    if (s != 1) canvas.shadow_scale = base_shadow_scale * f(s);
    if (!framing.device) {
      if (s == 1) {
        // Unzoomed, the card is drawn in composition units, and only here is `OpaqueCopy::Allowed`
        // given. Zoomed, the origin has moved to the card's corner, hence the rectangle at (0, 0).
        draw_card(canvas, sources.video, opaque, {f(layout.x), f(layout.y), f(vw), f(vh)}, f(corners), shadow,
                  OpaqueCopy::Allowed, card_shadows_);
      } else {
        zoom_into(layout.x, layout.y, tx, ty);
        draw_card(canvas, sources.video, opaque, {0, 0, f(vw), f(vh)}, f(corners), shadow,
                  OpaqueCopy::Forbidden, card_shadows_);
      }
    } else {
      const DeviceFrameGeometry& g = *framing.device;
      if (s == 1) {
        // The screen goes first, and the mockup is painted after it and so lies on top.
        draw_screen(canvas, sources.video, opaque,
                    {f(layout.x + g.bezel_x), f(layout.y + g.bezel_y), f(vw), f(vh)}, f(g.screen_radius));
        paint_device_frame(canvas, g, layout.x, layout.y, shadow, &caches_->layers, &device_shadows_);
      } else {
        // The mockup magnifies with the screen it frames, as corners and shadow do without one.
        zoom_into(layout.x, layout.y, tx, ty);
        draw_screen(canvas, sources.video, opaque, {f(g.bezel_x), f(g.bezel_y), f(vw), f(vh)},
                    f(g.screen_radius));
        paint_device_frame(canvas, g, 0, 0, shadow, &caches_->layers, &device_shadows_, true);
      }
    }
    canvas.restore();
    canvas.shadow_scale = base_shadow_scale;
  }
  // With no video picture the device still frames the (empty) screen.
  if (!present(sources.video) && framing.device) {
    canvas.save();
    if (s != 1) zoom_into(layout.x, layout.y, tx, ty);
    if (s != 1) canvas.shadow_scale = base_shadow_scale * f(s);
    // Once zoomed, the origin is already the mockup's corner.
    const auto [dx, dy] = s == 1 ? std::pair{layout.x, layout.y} : std::pair{0.0, 0.0};
    paint_device_frame(canvas, *framing.device, dx, dy, shadow, &caches_->layers, &device_shadows_, s != 1);
    canvas.restore();
    canvas.shadow_scale = base_shadow_scale;
  }

  if (input_.cursor && !input_.cursor->events.empty() && st.cursor_style.enabled)
    draw_cursor_layer(*this, canvas, tc, layout, framing, {s, tx, ty}, corners);

  // The segment is looked up with the full time `t`, but the opacity with `tc`, the time without
  // the card. The bubble is placed on the composition and not inside the zoomed video; the zoom
  // only enters its rectangle.
  if (present(sources.camera) && camera_segment_at_render(input_, t)) {
    const CameraBubbleRect rect = camera_bubble_rect(st.camera_style, cw, ch, zoom.active, zoom.scale);
    const double opacity = camera_opacity(*this, tc, rect, zoom);
    if (opacity > 0) draw_camera_bubble(canvas, *this, sources.camera, rect, opacity);
  }
  // Subtitles come first because the keyboard chips need the space they report as taken.
  const auto reserve = draw_subtitles(canvas, *this, tc);
  draw_keyboard_chips(canvas, *this, tc, reserve);
  draw_drawings(canvas, t, left_out);
}

// Takes the spare buffer if it has exactly the wanted size. In both cases the pixels are not
// cleared, so whoever uses the canvas has to write all of them, as `compose` does by clearing or
// by copying a background. A side of 0 becomes 1.
std::optional<Canvas> FrameComposer::frame_canvas(std::uint32_t width, std::uint32_t height) {
  if (spare_ && spare_->width() == std::max(width, 1u) && spare_->height() == std::max(height, 1u)) {
    Canvas canvas = Canvas::init_state(std::move(*spare_));
    spare_.reset();
    return canvas;
  }
  // A spare of another size is freed before the new buffer is made, so that two frames are not
  // held at once.
  spare_.reset();
  // Fresh pixels left unset: once glibc serves frame-sized blocks from its heap (after the first is freed),
  // calloc would zero every byte by hand.
  auto pixels = Pixmap::create_unset(std::max(width, 1u), std::max(height, 1u));
  if (!pixels) return std::nullopt;
  return Canvas::init_state(std::move(*pixels));
}

std::optional<Pixmap> FrameComposer::render_full(double t, const FrameSources& sources) {
  auto canvas = frame_canvas(canvas_width, canvas_height);
  if (!canvas) return std::nullopt;
  compose(*canvas, t, sources);
  return std::move(*canvas).into_pixmap();
}

namespace {

// Half-open: x1 and y1 lie just outside. Rectangles that only touch, such as 0–10 and 10–20,
// therefore do not overlap.
struct URect {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  [[nodiscard]] bool overlaps(const URect& o) const {
    return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
  }
  // Grows to the smallest rectangle holding both, which can take in area that belonged to neither.
  void unite(const URect& o) {
    x0 = std::min(x0, o.x0), y0 = std::min(y0, o.y0), x1 = std::max(x1, o.x1), y1 = std::max(y1, o.y1);
  }
};
// `output` is in pixels of the wanted frame, `source` in units of the full-size composition.
struct Region {
  URect output, source;
};
// One full-size picture to compose, and all the output rectangles to be cut from it.
struct Group {
  URect source;
  std::vector<URect> outputs;
};

}  // namespace

namespace {

// The blur and pixelate redactions shown at `t`: each one's output rectangle in the a × b frame (the
// redaction's with a pixel to spare) and the composition's area it is made from. Their marks are added to
// `replaced`.
std::vector<Region> redaction_regions(const FrameComposer& composer, double t, std::uint32_t a,
                                      std::uint32_t b, std::vector<const Annotation*>& replaced) {
  const double W = composer.canvas_width, H = composer.canvas_height;
  const double rx = a / W, ry = b / H;
  std::vector<Region> regions;
  for (const ReadDrawing& d : composer.drawings()) {
    if (!(d.start_time <= t && t <= d.end_time && std::isfinite(d.canvas_width) &&
          std::isfinite(d.canvas_height) && d.canvas_width > 0 && d.canvas_height > 0))
      continue;
    for (const Annotation& mark : d.annotations) {
      const auto* r = mark.as<Annotation::Redact>();
      if (!r || (r->style != "pixelate" && r->style != "blur")) continue;
      double x = r->x * W / d.canvas_width, y = r->y * H / d.canvas_height;
      double w = r->width * W / d.canvas_width, h = r->height * H / d.canvas_height;
      // A mark dragged leftwards has a negative width: x = 100 with width -40 becomes x = 60 with
      // width 40.
      if (w < 0) x += w, w = -w;
      if (h < 0) y += h, h = -h;
      // The sum is finite only if all four numbers are, so one test catches NaN and infinity
      // before the casts to whole numbers.
      if (!(w > 0 && h > 0) || !std::isfinite(x + y + w + h)) continue;
      auto clampi = [](double v, double hi) { return static_cast<std::int64_t>(std::clamp(v, 0.0, hi)); };
      URect c{clampi(std::floor(x), W), clampi(std::floor(y), H), clampi(std::ceil(x + w), W),
              clampi(std::ceil(y + h), H)};
      if (!(c.x0 < c.x1 && c.y0 < c.y1)) continue;
      // Output and source are rounded outwards. With 1920 reduced to 960, a mark from 101 to 201
      // gives the output 49 to 102 and, from that, the source 97 to 205; the spare units feed the
      // resampling at the edges.
      URect o{clampi(std::floor(c.x0 * rx) - 1, a), clampi(std::floor(c.y0 * ry) - 1, b),
              clampi(std::ceil(c.x1 * rx) + 1, a), clampi(std::ceil(c.y1 * ry) + 1, b)};
      URect s = c;
      s.unite({clampi(std::floor(o.x0 / rx) - 1, W), clampi(std::floor(o.y0 / ry) - 1, H),
               clampi(std::ceil(o.x1 / rx) + 1, W), clampi(std::ceil(o.y1 / ry) + 1, H)});
      if (r->style == "blur") {
        // A blur also draws on pixels outside its rectangle, so the source widens by twice the
        // strength. With a strength of 10 the source 97 to 205 becomes 77 to 225, held inside the
        // composition.
        const double grow = std::ceil(2 * std::max(redaction_strength(r->intensity).second, 1.0));
        s = {clampi(static_cast<double>(s.x0) - grow, W), clampi(static_cast<double>(s.y0) - grow, H),
             clampi(static_cast<double>(s.x1) + grow, W), clampi(static_cast<double>(s.y1) + grow, H)};
      }
      regions.push_back({o, s});
      // Only marks that got a region are listed. One skipped above stays out of the list and is
      // drawn by the reduced composition as usual.
      replaced.push_back(&mark);
    }
  }
  return regions;
}

// The regions in groups whose sources do not overlap, so that each source is composed once.
std::vector<Group> merged_groups(const std::vector<Region>& regions) {
  std::vector<Group> groups;
  for (const Region& r : regions) groups.push_back({r.source, {r.output}});
  // After a merge the search starts over, as the grown rectangle can reach a group already passed.
  // With spans 0–10, 20–30 and 8–22, the first takes the third and becomes 0–22, and only then
  // meets the second, ending as 0–30. Each merge removes one group, so the loop ends.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < groups.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < groups.size(); ++j) {
        if (!groups[i].source.overlaps(groups[j].source)) continue;
        groups[i].source.unite(groups[j].source);
        groups[i].outputs.insert(groups[i].outputs.end(), groups[j].outputs.begin(), groups[j].outputs.end());
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
        break;
      }
    }
  }
  return groups;
}

std::optional<Pixmap> compose_redactions_here(FrameComposer& composer, double t, const FrameSources& given,
                                              std::uint32_t a, std::uint32_t b) {
  // The frame and its full-size pieces draw the same video: it is scanned for transparency once.
  FrameSources sources = given;
  if (!sources.video_opaque && present(sources.video)) sources.video_opaque = is_opaque(sources.video);
  const std::uint32_t cw = composer.canvas_width, chh = composer.canvas_height;
  // At the composition's own size no reduction is involved, and the marks are drawn in place.
  if (a == cw && b == chh) return composer.render_full(t, sources);
  const double W = cw, H = chh;
  auto out = composer.frame_canvas(a, b);
  if (!out) return std::nullopt;
  const double rx = a / W, ry = b / H;
  out->scale(static_cast<float>(rx), static_cast<float>(ry));
  // Shadows shrink by the mean of both ratios, with a tiny floor that keeps the scale above zero.
  out->shadow_scale = std::max(static_cast<float>((rx + ry) / 2), 1.1920929e-7f);
  // `redaction_regions` divides by the ratios, so a side of 0 must leave before it is called.
  if (a == 0 || b == 0) {
    composer.compose(*out, t, sources);
    return std::move(*out).into_pixmap();
  }

  // The reduced composition leaves these out: their pieces, composed at full size, replace every pixel
  // they could touch.
  std::vector<const Annotation*> replaced;
  std::vector<Region> regions = redaction_regions(composer, t, a, b, replaced);
  composer.compose(*out, t, sources, replaced);
  if (regions.empty()) return std::move(*out).into_pixmap();

  if (present(sources.camera) && camera_segment_at_render(composer.input(), t)) {
    const auto& st = composer.input().state;
    const ZoomState zs =
        zoom_state_at(t - composer.first_frame_duration(), st.zoom_segments,
                      st.zoom_settings.transition_in_duration, st.zoom_settings.transition_out_duration);
    const CameraBubbleRect r = camera_bubble_rect(st.camera_style, W, H, zs.active, zs.scale);
    const auto sh = shadow_from_value(st.camera_style.shadow);
    // The bubble's reach includes its shadow's blur and one unit to spare: a blur of 15 widens it
    // by 16 on each side.
    const double grow = (sh ? sh->blur : 0) + 1;
    auto clampi = [](double v, double hi) { return static_cast<std::int64_t>(std::clamp(v, 0.0, hi)); };
    const URect bubble{clampi(std::floor(r.x - grow), W), clampi(std::floor(r.y - grow), H),
                       clampi(std::ceil(r.x + r.width + grow), W),
                       clampi(std::ceil(r.y + r.height + grow), H)};
    // A piece that touches the bubble takes it in whole. This has to come before the grouping: two
    // regions widened by the same bubble now overlap and should share one composition.
    for (Region& region : regions)
      if (region.source.overlaps(bubble)) region.source.unite(bubble);
  }
  const std::vector<Group> groups = merged_groups(regions);
  for (const Group& g : groups) {
    const auto gw = static_cast<std::uint32_t>(g.source.x1 - g.source.x0);
    const auto gh = static_cast<std::uint32_t>(g.source.y1 - g.source.y0);
    // Composed over every pixel: its bytes need no clearing first.
    auto pixels = Pixmap::create_unset(std::max(gw, 1u), std::max(gh, 1u));
    // The frame is given up as a whole. The reduced composition was made without these marks, so
    // returning it would show what they are meant to hide.
    if (!pixels) return std::nullopt;
    auto full = std::optional<Canvas>(Canvas::init_state(std::move(*pixels)));
    // The piece is at full scale and only shifted, so that its first pixel is the source's corner.
    full->translate(static_cast<float>(-g.source.x0), static_cast<float>(-g.source.y0));
    // Nothing is left out this time: the redactions are applied here, at full size.
    composer.compose(*full, t, sources);
    for (const URect& o : g.outputs) {
      const auto ow = static_cast<std::uint32_t>(o.x1 - o.x0), oh = static_cast<std::uint32_t>(o.y1 - o.y0);
      if (ow == 0 || oh == 0) continue;
      auto piece = Canvas::create(ow, oh);
      if (!piece) return std::nullopt;
      piece->translate(static_cast<float>(-o.x0), static_cast<float>(-o.y0));
      // The source is placed by its exact, fractional position so that it lines up with the
      // reduced frame: a source from 97 at ratio 0.5 starts at 48.5, half a pixel left of an
      // output starting at 49.
      piece->draw_pixmap(full->pixmap().view(), static_cast<float>(g.source.x0 * rx),
                         static_cast<float>(g.source.y0 * ry), static_cast<float>(gw * rx),
                         static_cast<float>(gh * ry), true);
      // The piece replaces what the reduced composition painted there.
      out->save();
      // `o` is already in output pixels, and the canvas's reducing scale would shrink it a second
      // time.
      out->transform = Transform{};
      out->draw_image_blend(piece->pixmap().view(), static_cast<float>(o.x0), static_cast<float>(o.y0),
                            static_cast<float>(ow), static_cast<float>(oh), BlendMode::Source);
      out->restore();
    }
  }
  return std::move(*out).into_pixmap();
}

}  // namespace

std::optional<Pixmap> compose_redactions(FrameComposer& composer, double t, const FrameSources& sources,
                                         std::uint32_t width, std::uint32_t height) {
  std::optional<Pixmap> frame;
  // The lambda writes to `frame` by reference, so this depends on the call returning only once the
  // work is done.
  platform::run_on_qt_pool([&] { frame = compose_redactions_here(composer, t, sources, width, height); });
  return frame;
}

std::optional<RgbaImage> compose_frame(FrameComposer& composer, double t, const FrameSources& sources) {
  return compose_frame_at_size(composer, t, sources, composer.canvas_width, composer.canvas_height);
}

std::optional<RgbaImage> compose_frame_at_size(FrameComposer& composer, double t, const FrameSources& sources,
                                               std::uint32_t width, std::uint32_t height) {
  auto pixmap = compose_redactions(composer, t, sources, width, height);
  if (!pixmap) return std::nullopt;
  RgbaImage frame = pixmap_to_rgba(*pixmap);
  // The buffer is given back only after its pixels are converted, as the move leaves nothing to
  // read from. Without this step each frame would need a new buffer.
  composer.recycle(std::move(*pixmap));
  return frame;
}

}  // namespace kestrova::render
