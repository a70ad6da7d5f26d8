/*
 * Draws the recorded mouse pointer for a moment of the output. That moment is mapped to source
 * time, the pointer's state there gives position, shape and click progress, and the style turns
 * these into opacity, size and pulse. The picture is either the style's own image or an SVG
 * template, coloured, rasterised and kept in a cache behind one mutex. It is drawn once, or as a
 * trail of copies when motion blur finds enough travel. A separate calculation bounds the area the
 * pointer can touch, and must follow the drawing's position, size and blur arithmetic.
 */
#include "app/render/cursor_glyph.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>

#include <fmt/format.h>

#include "app/render/raster_lru.h"
#include "app/video/cursor_track.h"
#include "common/numeric/saturating_cast.h"

namespace kestrova::render {
namespace {

// The slightly larger shapes in the stroke colour come first and the fill shapes cover their
// middle, which leaves an outline. {fill} and {stroke} are replaced as plain text, not by fmt.
constexpr std::string_view kArrowBody =
    R"(<path d="M8.2 20.9V4.9l11.6 11.6h-6.8l-.4.1z" fill="{stroke}" stroke="{stroke}" stroke-width="1.1"/>)"
    R"(<path d="M17.3 21.6l-3.6 1.5-4.7-11.1 3.7-1.5z" fill="{stroke}" stroke="{stroke}" stroke-width="1.1"/>)"
    R"(<path d="M9.2 7.3v11.2l3-2.9.4-.1h4.8z" fill="{fill}"/>)"
    R"(<path d="M16 21l-1.8.8-3.1-7.4 1.8-.8z" fill="{fill}"/>)";

// The last two numbers are the hot spot as fractions of the box: 0.29 * 28 = 8.1 and 0.18 * 28 =
// 5.0, close to the arrow's tip at (8.2, 4.9).
const CursorTemplate kArrow{"0 0 28 28", kArrowBody, 0.29, 0.18};

struct NamedTemplate {
  std::string_view shape;
  CursorTemplate shape_template;
};

// Searched in order by shape name; the array size must grow with a new entry. Bodies that contain
// a bracket followed by a quote, as in translate(13 8)", need the svg delimiter, because that pair
// would end a plain raw string.
const std::array<NamedTemplate, 7> kTemplates = {{
    {"pointingHand",
     {"0 0 32 32",
      R"(<path d="M11.2 4.8c0-1 .7-1.8 1.6-1.8s1.6.8 1.6 1.8v7.2l5.4.9c1.3.2 2.2 1.3 2.2 2.6 0 .2 0 .4-.1.6)"
      R"(l-1.3 6.4c-.3 1.4-1.5 2.3-2.9 2.3h-5.1c-1 0-1.9-.5-2.4-1.3l-4-6.3c-.5-.8-.3-1.8.5-2.3.7-.4 1.6-.3 2.1.3)"
      R"(l2.4 2.5z" fill="{fill}" stroke="{stroke}" stroke-width="0.5" stroke-linecap="round")"
      R"( stroke-linejoin="round"/>)",
      0.35, 0.15}},
    {"openHand",
     {"0 0 32 32",
      R"(<path d="M9 13.5V9.5c0-1 .8-1.7 1.7-1.7s1.6.7 1.6 1.7v3.3V7.3c0-1 .8-1.7 1.7-1.7s1.7.7 1.7 1.7v5.5)"
      R"(V8.3c0-1 .7-1.7 1.6-1.7s1.7.7 1.7 1.7v5.2-2.8c0-.9.7-1.6 1.6-1.6s1.6.7 1.6 1.6v8.6c0 4-2.7 7-6.6 7)"
      R"(h-1.6c-2.2 0-3.7-.9-5-2.6l-3.5-4.6c-.5-.7-.4-1.7.3-2.2s1.6-.4 2.2.3L9 18.4z" fill="{fill}")"
      R"( stroke="{stroke}" stroke-width="0.5" stroke-linecap="round" stroke-linejoin="round"/>)",
      0.5, 0.4}},
    {"closedHand",
     {"0 0 32 32",
      R"(<path d="M10 14.2v-2c0-.9.7-1.5 1.5-1.5s1.5.6 1.5 1.5v.5c0-.9.7-1.5 1.5-1.5s1.5.6 1.5 1.5v.5)"
      R"(c0-.9.7-1.5 1.5-1.5s1.5.6 1.5 1.5v.7c0-.8.7-1.4 1.4-1.4.8 0 1.4.6 1.4 1.4v5.8c0 3.5-2.5 6-6 6h-1.7)"
      R"(c-2 0-3.5-.8-4.6-2.4l-2.2-3.3c-.5-.7-.3-1.6.4-2.1.6-.4 1.4-.3 1.9.2z" fill="{fill}" stroke="{stroke}")"
      R"( stroke-width="0.5" stroke-linejoin="round"/>)",
      0.5, 0.45}},
    {"iBeam",
     {"0 0 32 32",
      R"svg(<path transform="translate(13 8)" d="M0 0h6v2H4v12h2v2H0v-2h2V2H0z" fill="{fill}")svg"
      R"svg( stroke="{stroke}" stroke-linejoin="round"/>)svg",
      0.5, 0.5}},
    {"crosshair",
     {"0 0 32 32",
      R"(<path d="M5 16h22M16 5v22" fill="none" stroke="{stroke}" stroke-width="3" stroke-linecap="round"/>)"
      R"(<path d="M5 16h22M16 5v22" fill="none" stroke="{fill}" stroke-width="1" stroke-linecap="round"/>)",
      0.5, 0.5}},
    {"resizeLeftRight", {"0 0 32 32", kArrowBody, 0.5, 0.5}},
    {"resizeUpDown",
     {"0 0 32 32",
      R"svg(<g transform="translate(8 7)"><path d="M8 0l7 7.5h-4.5v3h4.5L8 18l-7-7.5h4.5v-3H1z")svg"
      R"svg( fill="{stroke}")svg"
      R"( stroke="{stroke}" stroke-width="1.1"/><path d="M8 2l4.6 4.5H9.5v5h3.1L8 16l-4.6-4.5h3.1v-5H3.4z")"
      R"( fill="{fill}"/></g>)",
      0.5, 0.5}},
}};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text. Replacing "&" with "&amp;" would otherwise find
  // its own ampersand again and never end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Absent glyphs count this much, so a stream of failures cannot grow the cache unseen.
constexpr std::uint64_t kAbsentGlyphBytes = 64;

}  // namespace

struct CursorGlyphCache::State {
  std::mutex mutex;
  // All guarded by mutex.
  RasterLru glyphs{kCursorGlyphBudget, kAbsentGlyphBytes};  // null: the render failed
  // Counts render attempts, failed ones included; clearing the cache does not reset it.
  std::uint64_t rendered = 0;
};

CursorGlyphCache::CursorGlyphCache() : state_(std::make_unique<State>()) {}
// Defined here because the unique_ptr needs the complete State to delete it.
CursorGlyphCache::~CursorGlyphCache() = default;

// The reference points into static tables, so it may be kept. An unknown shape gets the arrow.
const CursorTemplate& cursor_template_for(std::string_view shape) {
  for (const NamedTemplate& t : kTemplates)
    if (t.shape == shape) return t.shape_template;
  return kArrow;
}

std::string xml_escape_attr(std::string_view text) {
  std::string s(text);
  // The ampersand has to go first, or the one in "&lt;" would be escaped again into "&amp;lt;".
  replace_all(s, "&", "&amp;");
  replace_all(s, "<", "&lt;");
  replace_all(s, ">", "&gt;");
  replace_all(s, "\"", "&quot;");
  return s;
}

std::string cursor_glyph_svg(std::string_view shape, std::string_view color, std::string_view border_color) {
  const CursorTemplate& t = cursor_template_for(shape);
  std::string body(t.body);
  replace_all(body, "{fill}", xml_escape_attr(color));
  replace_all(body, "{stroke}", xml_escape_attr(border_color));
  // The body is passed as an argument, so braces left in it are not read as format fields.
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="{}">{}</svg>)", t.view_box, body);
}

std::optional<Pixmap> rasterize_cursor_glyph(std::string_view shape, std::string_view color,
                                             std::string_view border_color, std::uint32_t n) {
  const std::string svg = cursor_glyph_svg(shape, color, border_color);
  QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
  const QRectF box = renderer.viewBoxF();
  // Written as a negated comparison so that a NaN size is refused along with an empty box.
  if (!renderer.isValid() || !(box.width() > 0 && box.height() > 0)) return std::nullopt;
  auto pixmap = Pixmap::create(n, n);
  if (!pixmap) return std::nullopt;
  // The image wraps the pixmap's own memory without a copy, so the painter writes straight into
  // the result and the pixmap must outlive the image.
  QImage image(pixmap->data(), static_cast<int>(n), static_cast<int>(n), qsizetype{n} * 4,
               QImage::Format_RGBA8888_Premultiplied);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, n, n));
  // Ends the painting before the pixmap that owns the pixels is moved out to the caller.
  painter.end();
  return pixmap;
}

std::shared_ptr<const Pixmap> cursor_glyph(CursorGlyphCache& cache, std::string_view shape,
                                           std::string_view color, std::string_view border_color,
                                           std::uint32_t n) {
  // Each input that changes the pixels has to be part of the key, the raster size included.
  std::string key = fmt::format("{}:{}:{}:{}", shape, color, border_color, n);
  CursorGlyphCache::State& s = cache.state();
  std::lock_guard lock(s.mutex);
  // A hit may hold a null glyph: a failed render is remembered and not tried again while its entry
  // stays.
  if (auto hit = s.glyphs.find(key)) return *hit;
  // Rendered under the lock: two threads missing the same glyph render it once.
  std::shared_ptr<const Pixmap> glyph;
  if (auto raster = rasterize_cursor_glyph(shape, color, border_color, n))
    glyph = std::make_shared<const Pixmap>(std::move(*raster));
  ++s.rendered;
  // The cache gets its own share of the glyph, so the caller's pointer stays valid after the entry
  // is dropped or the cache cleared.
  s.glyphs.insert(std::move(key), glyph);
  return glyph;
}

CursorGlyphStats cursor_glyph_stats(const CursorGlyphCache& cache) {
  CursorGlyphCache::State& s = cache.state();
  std::lock_guard lock(s.mutex);
  return {s.glyphs.size(), s.glyphs.bytes(), s.glyphs.peak_bytes(), s.rendered};
}

void clear_cursor_glyph_cache(CursorGlyphCache& cache) {
  CursorGlyphCache::State& s = cache.state();
  std::lock_guard lock(s.mutex);
  s.glyphs.clear();
}

void draw_cursor_glyph(Canvas& canvas, PixmapView image, double x, double y, double size, double pulse,
                       double hot_x, double hot_y, double opacity) {
  canvas.save();
  canvas.opacity = std::clamp(canvas.opacity * static_cast<float>(opacity), 0.0f, 1.0f);
  // The order keeps the hot spot fixed at (x, y): the scale works around that point, and the shift
  // by the hot spot happens inside the scaled space. With size 100 and hot_x 0.29 the picture
  // starts 29 units to the left, and a pulse of 0.7 makes that 20.3.
  canvas.translate(static_cast<float>(x), static_cast<float>(y));
  canvas.scale(static_cast<float>(pulse), static_cast<float>(pulse));
  canvas.translate(static_cast<float>(-hot_x * size), static_cast<float>(-hot_y * size));
  canvas.draw_image(image, 0, 0, static_cast<float>(size), static_cast<float>(size));
  canvas.restore();
}

namespace {

// The opacity of an idle pointer: 1 while it moved within the timeout, fading over 0.5 s after; 0 hides it.
double idle_opacity(const std::vector<CursorEvent>& events, double src, double timeout) {
  double last = 0;
  for (const CursorEvent& e : events) {
    // Relies on events sorted by time; the negated test also stops at a NaN timestamp.
    if (!(e.timestamp <= src)) break;
    if (e.type == "move" || e.type == "down" || e.type == "up") last = e.timestamp;
  }
  bool moved = false;
  for (std::size_t i = 1; i < events.size(); ++i) {
    const CursorEvent& e = events[i];
    if (!(e.timestamp <= src)) break;
    if (e.timestamp < src - timeout - 0.5) continue;
    // Only a step of more than 0.002 between neighbouring events counts as movement, so tiny
    // jitter does not keep the pointer visible. Events older than the timeout plus the half-second
    // fade are skipped, as they could no longer show it.
    if (std::hypot(e.x - events[i - 1].x, e.y - events[i - 1].y) > 0.002) {
      moved = true;
      last = e.timestamp;
    }
  }
  if (src > timeout && !moved) return 0;
  const double idle = src - last;
  // With a timeout of 2 and the last movement 2.25 s ago, this gives 1 - 2 * 0.25 = 0.5; from 2.5
  // s on it is 0.
  return idle <= timeout ? 1 : 1 - std::min(2 * (idle - timeout), 1.0);
}

}  // namespace

// Gives a generous rectangle around the pointer, or none when there is no source time or state.
// Idle fading and the click pulse are left out, since they can only shrink or hide what is drawn.
std::optional<PointerReach> cursor_reach(double content_t, const CursorRenderArgs& args) {
  const auto src = output_to_source_time(content_t, args.segment_table);
  if (!src) return std::nullopt;
  const CursorStyle& style = args.style;
  const auto& events = args.data.events;
  const auto state = cursor_state_at(events, *src, style.smoothing);
  if (!state) return std::nullopt;
  const double px = state->x * args.scale_x + args.offset_x, py = state->y * args.scale_y + args.offset_y;
  const double height = args.data.recording_area.height;
  // A scale_y of 2160 over a recording 1080 high gives 2, so a style size of 100 becomes 49 * 2 =
  // 98. An unusable height counts as 1.
  const double factor = std::clamp(height > 0 ? args.scale_y / height : 1.0, 1.0, 2.5);
  // The glyph's box lies within a size of the hot spot on every side; the trail adds its travel.
  double reach = 2 * std::max(style.size / 100 * 49 * factor, 0.0) + 2;
  if (style.motion_blur) {
    const double d = style.motion_blur_strength * 0.04 * 0.5;
    const auto a = cursor_state_at(events, std::max(*src - d, 0.0), style.smoothing);
    const auto b = cursor_state_at(events, *src + d, style.smoothing);
    if (a && b) reach += std::abs(args.scale_x * (b->x - a->x)) + std::abs(args.scale_y * (b->y - a->y));
  }
  // One sum tests all three values, as a NaN or an infinity in any of them carries through. The
  // unbounded rectangle then stands for a reach that cannot be computed.
  if (!std::isfinite(px + py + reach)) return PointerReach{-INFINITY, -INFINITY, INFINITY, INFINITY};
  return PointerReach{px - reach, py - reach, px + reach, py + reach};
}

// Returns without drawing when the time maps to no source, there is no pointer state, the pointer
// has faded out, the size is not positive or no picture can be had.
void render_cursor(Canvas& canvas, double content_t, const CursorRenderArgs& args, CursorGlyphCache& glyphs,
                   ImageCache& images) {
  const auto src = output_to_source_time(content_t, args.segment_table);
  if (!src) return;
  const CursorStyle& style = args.style;
  const auto& events = args.data.events;
  const auto state = cursor_state_at(events, *src, style.smoothing);
  if (!state) return;
  const double px = state->x * args.scale_x + args.offset_x, py = state->y * args.scale_y + args.offset_y;
  double opacity = 1;
  if (style.hide_on_idle) {
    opacity = idle_opacity(events, *src, style.hide_on_idle_timeout);
    if (!(opacity > 0)) return;
  }
  double pulse = 1;
  if (style.show_click_highlight && state->click_progress > 0) {
    const double q = std::sin(std::numbers::pi * state->click_progress);
    // The pointer shrinks and recovers smoothly over a click: progress 0 and 1 give 1, progress
    // 0.5 gives the smallest value, 0.7, and progress 1/6 has q = 0.5 and gives 0.85.
    pulse = 1 - 0.3 * q * q * (3 - 2 * q);
  }
  const double height = args.data.recording_area.height;
  const double factor = std::clamp(height > 0 ? args.scale_y / height : 1.0, 1.0, 2.5);
  const double size = style.size / 100 * 49 * factor;
  if (!(size > 0)) return;

  std::shared_ptr<const Pixmap> image;
  double hot_x = 0, hot_y = 0;
  // A custom image keeps the hot spot at (0, 0), its top left corner, and is used for each shape
  // alike.
  if (style.custom_cursor_image) {
    image = decode_image_cached(images, *style.custom_cursor_image);
  } else {
    // The glyph is rasterised at the pixel size it will cover: a canvas scale of 2 and a size of
    // 49 ask for 98. Rounding lets nearly equal sizes share a cache entry, and a non-finite size
    // is replaced before the cast to an integer.
    const double wanted = std::round(double{canvas.transform_scale()} * size);
    const auto n =
        static_cast<std::uint32_t>(std::clamp(std::isfinite(wanted) ? wanted : 1024.0, 1.0, 1024.0));
    image = cursor_glyph(glyphs, state->shape, style.color, style.border_color, n);
    const CursorTemplate& t = cursor_template_for(state->shape);
    hot_x = t.hot_x, hot_y = t.hot_y;
  }
  if (!image) return;

  double dx = 0, dy = 0;
  if (style.motion_blur) {
    // The travel is measured from d before to d after the moment, 0.02 s each way at a strength of
    // 1. The earlier time is held at 0 so that it does not fall before the recording.
    const double d = style.motion_blur_strength * 0.04 * 0.5;
    const auto a = cursor_state_at(events, std::max(*src - d, 0.0), style.smoothing);
    const auto b = cursor_state_at(events, *src + d, style.smoothing);
    if (a && b) dx = args.scale_x * (b->x - a->x), dy = args.scale_y * (b->y - a->y);
  }
  // Travel under 1.5 units is drawn as a single sharp glyph; the negated test sends a NaN the same
  // way.
  if (!(std::hypot(dx, dy) >= 1.5)) {
    draw_cursor_glyph(canvas, image->view(), px, py, size, pulse, hot_x, hot_y, opacity);
    return;
  }
  const double g = pulse * size;
  // The layer has room for half the travel and a whole glyph on each side of its centre, wherever
  // the hot spot lies. With dx = 20 and g = 49 it is 69 + 49 = 118 wide, which is 59 each way.
  const double w = std::ceil(std::abs(dx) + g) + std::ceil(g), h = std::ceil(std::abs(dy) + g) + std::ceil(g);
  const double k = canvas.transform_scale();
  // The layer is sized in the canvas's pixels so that the trail stays sharp. The saturating cast
  // and the minimum of 1 keep extreme sizes within the integer's range.
  auto temp = Canvas::create(std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::ceil(w * k)), 1),
                             std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::ceil(h * k)), 1));
  // If the layer cannot be created, the pointer still appears, without its trail.
  if (!temp) {
    draw_cursor_glyph(canvas, image->view(), px, py, size, pulse, hot_x, hot_y, opacity);
    return;
  }
  temp->scale(static_cast<float>(k), static_cast<float>(k));
  // Nine copies run from -dx/2 to +dx/2 around the centre. Copy i is drawn at opacity 1 / (i + 1),
  // which makes a running average: the second covers the first by half, the third takes a third,
  // and in the end each weighs 1/9 where they overlap.
  for (int i = 0; i < 9; ++i) {
    const double o = (i - 4) * 0.25;
    draw_cursor_glyph(*temp, image->view(), dx * o / 2 + w / 2, dy * o / 2 + h / 2, size, pulse, hot_x, hot_y,
                      1.0 / (i + 1));
  }
  canvas.save();
  canvas.opacity = static_cast<float>(std::clamp(opacity, 0.0, 1.0));
  // The layer's centre lands on the pointer's position, because the copies were placed around (w /
  // 2, h / 2).
  canvas.draw_image(temp->pixmap().view(), static_cast<float>(px - w / 2), static_cast<float>(py - h / 2),
                    static_cast<float>(w), static_cast<float>(h));
  canvas.restore();
}

}  // namespace kestrova::render
