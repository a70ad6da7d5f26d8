#include "app/render/window_frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "app/render/color_text.h"
#include "app/render/decoration.h"
#include "app/render/path_shapes.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova::render {
namespace {

constexpr Rgba kTransparent{0, 0, 0, 0};
constexpr Rgba kWhite{1, 1, 1, 1};
constexpr Rgba kBlack{0, 0, 0, 1};
constexpr std::array<std::string_view, 3> kMacButtons{"#FF5F57", "#FFBD2E", "#28C840"};

Stroke frame_stroke(double width, LineCap cap = LineCap::Butt) {
  Stroke s;
  s.width = static_cast<float>(width);
  s.miter_limit = 4;
  s.cap = cap;
  s.join = LineJoin::Miter;
  return s;
}

QPainterPath line_path(double x0, double y0, double x1, double y1) {
  QPainterPath p;
  p.moveTo(x0, y0);
  p.lineTo(x1, y1);
  return p;
}

// The maximise square, stroked at four times the resolution and reduced by 4 × 4 averaging so its thin
// outline stays crisp; a direct stroke when the canvas is transformed or the bounds are absurd.
void stroke_maximise(Canvas& canvas, const QPainterPath& square, Rgba color, double scale) {
  const Stroke stroke = frame_stroke(scale);
  if (!canvas.transform.is_identity()) {
    canvas.stroke_path(square, color, stroke);
    return;
  }
  const QRectF b = square.boundingRect();
  const double grow = scale / 2 + 1;
  const double left = std::max(std::floor(b.left() - grow), 0.0);
  const double top = std::max(std::floor(b.top() - grow), 0.0);
  const double right = std::min(std::ceil(b.right() + grow), static_cast<double>(canvas.width()));
  const double bottom = std::min(std::ceil(b.bottom() + grow), static_cast<double>(canvas.height()));
  if (!(right > left && bottom > top)) return;
  if (right - left > 1073741823.0 || bottom - top > 1073741823.0) {
    canvas.stroke_path(square, color, stroke);
    return;
  }
  const auto w = static_cast<std::uint32_t>(right - left), h = static_cast<std::uint32_t>(bottom - top);
  auto big = Canvas::create(w * 4, h * 4);
  auto small = Pixmap::create(w, h);
  if (!big || !small || big->width() != w * 4 || big->height() != h * 4) {
    canvas.stroke_path(square, color, stroke);
    return;
  }
  big->transform =
      Transform::from_scale(4, 4).pre_translate(static_cast<float>(-left), static_cast<float>(-top));
  Stroke wide = stroke;
  big->stroke_path(square, color, wide);
  const Pixmap& src = big->pixmap();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (std::uint32_t j = 0; j < 4; ++j)
          for (std::uint32_t i = 0; i < 4; ++i) sum += src.row(y * 4 + j)[(x * 4 + i) * 4 + c];
        small->row(y)[x * 4 + c] = static_cast<std::uint8_t>((sum + 8) / 16);
      }
    }
  }
  canvas.draw_image_with(small->view(), static_cast<float>(left), static_cast<float>(top),
                         static_cast<float>(w), static_cast<float>(h), FilterQuality::Nearest, std::nullopt);
}

bool whole(double v) {
  return v == std::floor(v);
}

// Opaque, unscaled content at whole pixels on a plain canvas is copied row by row down to where the bottom
// corners begin: the clip covers those rows wholly, so the copy is what the clipped draw gives. How many
// rows are copied; 0 for any other content.
std::uint32_t copied_content_rows(const Canvas& canvas, const WindowFrameRequest& r, double bar,
                                  double frame_height, double radius) {
  if (!r.content) return 0;
  const PixmapView c = *r.content;
  const double cx = r.x + r.inset, cy = r.y + bar + r.inset;
  if (!(r.content_opaque && canvas.transform.is_identity() && canvas.opacity >= 1 && !canvas.shadow &&
        whole(r.x) && whole(r.y) && whole(bar) && whole(r.inset) && cx >= 0 && cy >= 0 &&
        r.content_width == c.width && r.content_height == c.height && cx + c.width <= canvas.width() &&
        cy + c.height <= canvas.height()))
    return 0;
  const double corners = r.y + frame_height - std::ceil(radius) - 2;
  return static_cast<std::uint32_t>(std::clamp(corners - cy, 0.0, static_cast<double>(c.height)));
}

// The content under the frame's clip, its first `copied` rows copied.
void draw_content(Canvas& canvas, const WindowFrameRequest& r, double bar, std::uint32_t copied) {
  const PixmapView c = *r.content;
  const double cx = r.x + r.inset, cy = r.y + bar + r.inset;
  if (copied == 0) {
    canvas.draw_image(c, static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(r.content_width),
                      static_cast<float>(r.content_height));
    return;
  }
  Pixmap& target = canvas.pixmap();
  const auto x0 = static_cast<std::uint32_t>(cx), y0 = static_cast<std::uint32_t>(cy);
  const std::size_t bytes = std::size_t{c.width} * 4;
  const unsigned bands = std::max(render_thread_count(c.width, copied), 1u);
  const std::uint32_t per = (copied + bands - 1) / bands;
  platform::run_scoped_workers((copied + per - 1) / per, [&](std::size_t i) {
    const auto from = static_cast<std::uint32_t>(i) * per, to = std::min(copied, from + per);
    for (std::uint32_t j = from; j < to; ++j)
      std::memcpy(target.row(y0 + j) + std::size_t{x0} * 4, c.data + j * bytes, bytes);
  });
  if (copied >= c.height) return;
  // Unscaled: the rest is drawn at its own size.
  const PixmapView rest{c.data + std::size_t{copied} * c.width * 4, c.width, c.height - copied};
  canvas.draw_image(rest, static_cast<float>(cx), static_cast<float>(cy + copied),
                    static_cast<float>(c.width), static_cast<float>(rest.height));
}

// Rows a body part reaches into the copied rows: its far corners lie there, hidden by the copy.
double hidden_rows(double radius) {
  return std::ceil(radius) + 2;
}

// Without an inset the content spans the frame: where it is copied, the body under it never shows.
bool body_parts_suffice(const WindowFrameRequest& r, double radius, std::uint32_t copied) {
  return r.inset == 0 && copied >= 2 * hidden_rows(radius) + 2;
}

// The body above the copied rows and by the bottom corners: two rounded rectangles with the frame's own
// corners and sides, each ending inside the copied rows. False when a part cannot be built.
bool fill_body_parts(Canvas& canvas, const WindowFrameRequest& r, double bar, double frame_width,
                     double frame_height, double radius, std::uint32_t copied, Rgba body) {
  const double hidden = hidden_rows(radius);
  const double top = r.y + bar + r.inset, bottom = top + copied;
  auto upper = build_rounded_rect_path(static_cast<float>(r.x), static_cast<float>(r.y),
                                       static_cast<float>(frame_width),
                                       static_cast<float>(top + hidden - r.y), static_cast<float>(radius));
  auto lower = build_rounded_rect_path(
      static_cast<float>(r.x), static_cast<float>(bottom - hidden), static_cast<float>(frame_width),
      static_cast<float>(r.y + frame_height - (bottom - hidden)), static_cast<float>(radius));
  if (!upper || !lower) return false;
  canvas.fill_path(*upper, body);
  canvas.fill_path(*lower, body);
  return true;
}

}  // namespace

std::optional<FrameTheme> window_frame_theme(std::string_view style) {
  if (style == "macos-light") return FrameTheme{"#E8E8E8", "#D1D1D1", "#FFFFFF", "#A8A8A8", "#262626"};
  if (style == "macos-dark") return FrameTheme{"#3A3A3C", "#2A2A2C", "#1C1C1E", "#606064", "#F5F5F5"};
  if (style == "windows-light") return FrameTheme{"#F3F3F3", "#D6D6D6", "#FFFFFF", "#8A8A8A", "#1A1A1A"};
  if (style == "windows-dark") return FrameTheme{"#202020", "#3A3A3A", "#121212", "#707070", "#FFFFFF"};
  return std::nullopt;
}

bool is_windows_frame_style(std::string_view style) {
  return style == "windows-light" || style == "windows-dark";
}

double window_frame_corner_radius(std::string_view style) {
  return is_windows_frame_style(style) ? 8 : 10;
}

double window_frame_bar_height(std::string_view style, double scale) {
  return window_frame_theme(style) ? std::round(28 * scale) : 0;
}

void stroke_frame_outline(Canvas& canvas, const QPainterPath& frame, std::string_view outline_color,
                          double scale) {
  canvas.save();
  canvas.stroke_path(frame, parse_color_or(outline_color, kTransparent), frame_stroke(scale));
  canvas.restore();
}

std::optional<SkipRect> window_frame_covered_rect(const Canvas& canvas, const WindowFrameRequest& r) {
  if (!window_frame_theme(r.style) || !r.content) return std::nullopt;
  const double t = 28 * r.scale;
  const double fh = r.content_height + t + 2 * r.inset;
  const double radius = window_frame_corner_radius(r.style) * r.scale;
  const std::uint32_t copied = copied_content_rows(canvas, r, t, fh, radius);
  // The frame draws nothing, its content included, without its path.
  if (copied == 0 || !build_rounded_rect_path(static_cast<float>(r.x), static_cast<float>(r.y),
                                              static_cast<float>(r.content_width + 2 * r.inset),
                                              static_cast<float>(fh), static_cast<float>(radius)))
    return std::nullopt;
  // Whole, within the canvas: copied_content_rows checked it.
  return SkipRect{static_cast<std::int32_t>(r.x + r.inset), static_cast<std::int32_t>(r.y + t + r.inset),
                  r.content->width, copied};
}

void draw_window_frame(Canvas& canvas, const WindowFrameRequest& r) {
  const auto theme = window_frame_theme(r.style);
  if (!theme) return;
  const double s = r.scale;
  const double t = 28 * s;
  const double fw = r.content_width + 2 * r.inset;
  const double fh = r.content_height + t + 2 * r.inset;
  const double radius = window_frame_corner_radius(r.style) * s;
  auto frame =
      build_rounded_rect_path(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(fw),
                              static_cast<float>(fh), static_cast<float>(radius));
  if (!frame) return;
  const Rgba body = parse_color_or(theme->body, kWhite);

  const std::uint32_t copied = copied_content_rows(canvas, r, t, fh, radius);
  canvas.save();
  if (r.shadow) {
    const RectF rect{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(fw),
                     static_cast<float>(fh)};
    // An opaque body hides the shadow's middle; so does copied content where the body is left out.
    const ShadowCover cover = body.a >= 1 && canvas.opacity >= 1 ? ShadowCover::Opaque : ShadowCover::None;
    const bool parts = cover == ShadowCover::Opaque && body_parts_suffice(r, radius, copied);
    if (!draw_rect_shadow(canvas, rect, static_cast<float>(radius), *r.shadow, parts ? kTransparent : body,
                          cover)) {
      canvas.shadow = r.shadow;
      canvas.fill_path(*frame, body);
    } else if (parts && !fill_body_parts(canvas, r, t, fw, fh, radius, copied, body)) {
      canvas.fill_path(*frame, body);
    }
    canvas.shadow.reset();
  }
  if (copied > 0 && !(r.inset > 0 && r.band_color)) {
    // Nothing drawn under the clip shows in the copied rows (the copy replaces them whole, and no band is
    // drawn there): the clip is made for the rows above and below them only.
    const auto top = static_cast<std::uint32_t>(r.y), first = static_cast<std::uint32_t>(r.y + t + r.inset);
    const auto bottom =
        static_cast<std::uint32_t>(std::min(std::ceil(r.y + fh), static_cast<double>(canvas.height())));
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 2> rows{
        {{top, first}, {first + copied, std::max(bottom, first + copied)}}};
    canvas.clip_path_in_rows(*frame, FillRule::NonZero, rows);
  } else {
    canvas.clip_path(*frame, FillRule::NonZero);
  }
  canvas.fill_rect(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(fw),
                   static_cast<float>(t), parse_color_or(theme->title_bar, kWhite));
  canvas.stroke_path(line_path(r.x, r.y + t, r.x + fw, r.y + t), parse_color_or(theme->separator, kBlack),
                     frame_stroke(0.5 * s));

  const double c = r.y + t / 2, right = r.x + fw;
  if (is_windows_frame_style(r.style)) {
    const Rgba glyph = parse_color_or(theme->glyph, kBlack);
    const double b = 34 * s, f = 4 * s;
    canvas.stroke_path(line_path(right - 2.5 * b - f, c + 0.75 * f, right - 2.5 * b + f, c + 0.75 * f), glyph,
                       frame_stroke(s));
    QPainterPath square;
    square.addRect(QRectF(right - 1.5 * b - f, c - f, 2 * f, 2 * f));
    stroke_maximise(canvas, square, glyph, s);
    const double cx = right - 0.5 * b;
    QPainterPath cross = line_path(cx - f, c - f, cx + f, c + f);
    cross.moveTo(cx - f, c + f);
    cross.lineTo(cx + f, c - f);
    canvas.stroke_path(cross, glyph, frame_stroke(s));
  } else {
    const double u = std::min(fw / 66, s);
    for (std::size_t i = 0; i < kMacButtons.size(); ++i) {
      auto circle = circle_path(static_cast<float>(r.x + 13 * u + 20 * u * static_cast<double>(i)),
                                static_cast<float>(c), static_cast<float>(6 * u));
      if (circle) canvas.fill_path(*circle, parse_color_or(kMacButtons[i], kBlack));
    }
  }
  if (r.inset > 0 && r.band_color)
    canvas.fill_rect(static_cast<float>(r.x), static_cast<float>(r.y + t), static_cast<float>(fw),
                     static_cast<float>(fh - t), parse_color_or(*r.band_color, kTransparent));
  if (r.content) draw_content(canvas, r, t, copied);
  canvas.restore();
  if (r.outline) stroke_frame_outline(canvas, *frame, theme->outline, s);
}

}  // namespace kestrova::render
