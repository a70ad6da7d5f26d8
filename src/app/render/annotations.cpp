/*
 * Draws annotation marks onto a raster Canvas. render_annotation wraps one mark in save and
 * restore and hands it to the drawing function for its type; apply_redaction_effect takes over the
 * known redaction styles, where block size and blur have to follow the scale, and sends everything
 * else back to render_annotation. draw_export_annotations goes through a list in order and gives
 * blackouts a second fill. Some drawing functions change the canvas's opacity or transform without
 * undoing it, so they count on that surrounding save and restore.
 */
#include "app/render/annotations.h"

#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/render/arrow_geometry.h"
#include "app/render/color_text.h"
#include "app/render/freehand.h"
#include "app/render/path_shapes.h"
#include "app/render/redaction.h"
#include "app/render/text.h"
#include "common/numeric/saturating_cast.h"

namespace kestrova::render {
namespace {

// The two fallbacks for colour text that does not parse. Optional fills and text backgrounds turn
// transparent, so a bad one hides nothing beneath it; the colours a mark cannot do without turn
// black, so it stays visible.
constexpr Color kBlack{0, 0, 0, 1};
constexpr Color kTransparent{0, 0, 0, 0};

struct Rect {
  double x, y, w, h;
};

Rect normalised(const Annotation::Redact& r) {
  return {r.width < 0 ? r.x + r.width : r.x, r.height < 0 ? r.y + r.height : r.y, std::abs(r.width),
          std::abs(r.height)};
}

Stroke stroke_settings(double width, LineCap cap, LineJoin join) {
  return Stroke{static_cast<float>(width), 4, cap, join, {}, 0};
}

// Fill (when the mark has one) then stroke.
void fill_and_stroke(Canvas& canvas, const QPainterPath& path, const std::optional<std::string>& fill,
                     const std::string& stroke, double stroke_width) {
  if (fill) canvas.fill_path(path, parse_color_or(*fill, kTransparent));
  canvas.stroke_path(path, parse_color_or(stroke, kBlack),
                     stroke_settings(stroke_width, LineCap::Butt, LineJoin::Miter));
}

void draw_pen(Canvas& canvas, const Annotation::Pen& pen) {
  const Outline outline = pen_outline(pen.points, pen.stroke_width);
  if (outline.empty()) return;
  if (auto path = outline_to_path(outline)) canvas.fill_path(*path, parse_color_or(pen.stroke, kBlack));
}

void draw_highlight(Canvas& canvas, const Annotation::Highlight& h) {
  const Outline outline = highlight_outline(h.points, h.stroke_width);
  if (outline.empty()) return;
  QPainterPath path;
  path.moveTo(QPointF(static_cast<float>(outline[0].x()), static_cast<float>(outline[0].y())));
  for (std::size_t i = 1; i < outline.size(); ++i) {
    path.lineTo(QPointF(static_cast<float>(outline[i].x()), static_cast<float>(outline[i].y())));
  }
  path.closeSubpath();
  const float product = static_cast<float>(h.opacity) * canvas.opacity;
  // Combined with the opacity already on the canvas: 0.4 on a canvas at 0.5 gives 0.2, and the
  // result is held between 0 and 1. It is not put back here; the restore in render_annotation
  // follows.
  canvas.opacity = product > 0 ? std::min(1.0f, product) : 0.0f;  // NaN becomes 0
  // The whole line is one fill, so a highlight that crosses itself is not darkened twice. Multiply
  // leaves black pixels black, which keeps dark text readable under the colour.
  canvas.fill_path_blend(path, parse_color_or(h.fill, kBlack), BlendMode::Multiply);
}

void draw_rectangle(Canvas& canvas, const Annotation::Rectangle& r) {
  const double x = r.width < 0 ? r.x + r.width : r.x, y = r.height < 0 ? r.y + r.height : r.y;
  auto path = build_rounded_rect_path(static_cast<float>(x), static_cast<float>(y),
                                      static_cast<float>(std::abs(r.width)),
                                      static_cast<float>(std::abs(r.height)), 1);
  if (path) fill_and_stroke(canvas, *path, r.fill, r.stroke, r.stroke_width);
}

void draw_circle(Canvas& canvas, const Annotation::Circle& c) {
  auto path = circle_path(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.radius));
  if (path) fill_and_stroke(canvas, *path, c.fill, c.stroke, c.stroke_width);
}

void draw_line(Canvas& canvas, const Annotation::Line& l) {
  QPainterPath path;
  path.moveTo(QPointF(static_cast<float>(l.points[0]), static_cast<float>(l.points[1])));
  path.lineTo(QPointF(static_cast<float>(l.points[2]), static_cast<float>(l.points[3])));
  canvas.stroke_path(path, parse_color_or(l.stroke, kBlack),
                     stroke_settings(l.stroke_width, LineCap::Round, LineJoin::Miter));
}

void draw_arrow(Canvas& canvas, const Annotation::Arrow& a) {
  const auto [x1, y1, x2, y2] = a.points;
  const std::string_view style = a.arrow_style ? std::string_view(*a.arrow_style) : "standard";
  const std::optional<Point> c = arrow_control_point(x1, y1, x2, y2, style, a.bend_offset);
  const Color color = parse_color_or(a.stroke, kBlack);
  const Stroke stroke = stroke_settings(a.stroke_width, LineCap::Round, LineJoin::Round);
  QPainterPath shaft;
  shaft.moveTo(QPointF(static_cast<float>(x1), static_cast<float>(y1)));
  if (c) {
    shaft.quadTo(QPointF(static_cast<float>(c->x), static_cast<float>(c->y)),
                 QPointF(static_cast<float>(x2), static_cast<float>(y2)));
  } else {
    shaft.lineTo(QPointF(static_cast<float>(x2), static_cast<float>(y2)));
  }
  canvas.stroke_path(shaft, color, stroke);
  const double length = arrow_head_length(a.stroke_width);
  const Point from = c.value_or(Point{x1, y1});
  draw_arrow_head(canvas, x2, y2, std::atan2(y2 - from.y, x2 - from.x), length, color, stroke);
  if (arrow_has_two_heads(style)) {
    const Point back = c.value_or(Point{x2, y2});
    draw_arrow_head(canvas, x1, y1, std::atan2(y1 - back.y, x1 - back.x), length, color, stroke);
  }
}

void draw_text_mark(Canvas& canvas, const Annotation::Text& t) {
  if (t.text.empty()) return;
  const std::string family = t.font_family.value_or("sans");
  const auto size = static_cast<float>(t.font_size);
  const TextMetrics m = measure_text(t.text, family, size, false);
  const Offset pad = t.background_padding.value_or(Offset{0, 0});
  // The box wraps the measured text plus padding on both sides, with the font size as height when
  // the metrics give none. Width 100, ascent 15, descent 5 and padding 8 by 4 make 116 x 28.
  const double bw = 2 * pad.x + m.width;
  const double bh = 2 * pad.y + (m.ascent + m.descent > 0 ? double{m.ascent} + m.descent : t.font_size);
  if (t.rotation) {
    // Turns about the centre of the padded box: move the centre to the origin, rotate, move back.
    // The box and text below are then drawn at their unrotated positions and share the turn.
    const double cx = t.x - pad.x + bw / 2, cy = t.y - pad.y + bh / 2;
    float angle = static_cast<float>(*t.rotation * std::numbers::pi / 180);
    // The two factors multiply to 1 within rounding, so the angle stays the same except perhaps in
    // its last bits; dropping the line could change rotated text by tiny amounts.
    angle = angle * 57.29578f * 0.017453292f;
    const float cos = std::cos(angle), sin = std::sin(angle);
    canvas.translate(static_cast<float>(cx), static_cast<float>(cy));
    canvas.transform = canvas.transform.pre_concat(Transform{cos, -sin, sin, cos, 0, 0});
    canvas.translate(static_cast<float>(-cx), static_cast<float>(-cy));
  }
  if (t.background_color) {
    auto box = build_rounded_rect_path(static_cast<float>(t.x - pad.x), static_cast<float>(t.y - pad.y),
                                       static_cast<float>(bw), static_cast<float>(bh),
                                       static_cast<float>(t.background_radius.value_or(4)));
    if (box) canvas.fill_path(*box, parse_color_or(*t.background_color, kTransparent));
  }
  // The mark's y is the top of the text while drawing starts from the baseline, so the ascent is
  // added: y 40 with ascent 15 draws at 55.
  draw_text(canvas, t.text, family, false, size, static_cast<float>(t.x), static_cast<float>(t.y) + m.ascent,
            parse_color_or(t.fill, kBlack), false, false);
}

void draw_number(Canvas& canvas, const Annotation::Number& n) {
  const auto r = static_cast<float>(badge_radius(n.size));
  const Color fill = parse_color_or(n.fill, kBlack);
  if (auto path = circle_path(static_cast<float>(n.x), static_cast<float>(n.y), r))
    canvas.fill_path(*path, fill);
  const auto [cr, cg, cb, ca] = color_bytes(fill);
  // Weighted brightness of the badge picks a readable label. Yellow (255, 255, 0) gives 0.886 and
  // a black label; blue (0, 0, 255) gives 0.114 and a white one. The fill's alpha plays no part.
  const float luminance = 0.299f * static_cast<float>(cr) / 255.0f +
                          0.587f * static_cast<float>(cg) / 255.0f + 0.114f * static_cast<float>(cb) / 255.0f;
  const Color label = luminance > 0.5f ? Color{0, 0, 0, 1} : Color{1, 1, 1, 1};
  draw_text(canvas, n.display_value, "sans", true, r, static_cast<float>(n.x), static_cast<float>(n.y), label,
            true, true);
}

void draw_redaction(Canvas& canvas, const Annotation::Redact& r) {
  const auto [cell, blur] = redaction_strength(r.intensity);
  if (r.style == "pixelate") {
    draw_pixelate_redaction(canvas, r.x, r.y, r.width, r.height, cell);
  } else if (r.style == "blur") {
    draw_blur_redaction(canvas, r.x, r.y, r.width, r.height, std::max(blur, 1.0), false);
  } else {
    // Any style that is not known ends here, so the content is covered rather than left showing.
    draw_blackout_redaction(canvas, r.x, r.y, r.width, r.height);
  }
}

// Blackout snapped outwards to whole document pixels.
void snapped_blackout(Canvas& canvas, const Rect& n) {
  // Snapping is done in document pixels, so the canvas's offset is added before rounding and taken
  // off again when filling. With an offset of 0.5, x 10 and width 5 span 10.5 to 15.5, become 10
  // to 16, and are filled from 9.5 with width 6. Without a given origin, the offset is the
  // translation divided by the scale.
  const auto [ox, oy] = canvas.document_origin.value_or(std::pair<double, double>{
      double{canvas.transform.tx} / canvas.transform.sx, double{canvas.transform.ty} / canvas.transform.sy});
  const double left = std::floor(n.x + ox), top = std::floor(n.y + oy);
  double right = left, bottom = top;
  // Without this test an empty mark at 10.4 would round out to 10 and 11 and leave a block one
  // pixel wide.
  if (n.w != 0 && n.h != 0) {
    right = std::ceil(n.x + ox + n.w);
    bottom = std::ceil(n.y + oy + n.h);
  }
  if (!(right > left && bottom > top)) return;
  canvas.save();
  canvas.shadow.reset();
  canvas.fill_rect(static_cast<float>(left - ox), static_cast<float>(top - oy),
                   static_cast<float>(right - left), static_cast<float>(bottom - top), kBlack);
  canvas.restore();
}

// Blocks of a fixed size on a grid anchored at the visible rectangle, so that panning the preview does not
// make the blocks crawl; each block takes its mean colour, averaged straight and premultiplied again.
void anchored_pixelate(Canvas& canvas, const Rect& n, double cell, double scale) {
  const double c = std::max(std::round(cell * scale), 1.0);
  const auto region = redaction_region(canvas, n.x, n.y, n.w, n.h);
  const auto anchor = redaction_region(canvas, n.x, n.y, n.w, n.h, canvas.visible_rect());
  if (!region || !anchor) return;
  auto pixels = canvas.copy_region(region->x, region->y, region->width, region->height);
  if (!pixels) return;
  // Block size in canvas pixels: 12 at a region scale of 1.5 is 18. The minimum of 1 keeps the
  // loops below moving and the remainders in phase defined.
  const std::uint64_t bw =
      std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::round(c * region->scale_x)), 1);
  const std::uint64_t bh =
      std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::round(c * region->scale_y)), 1);
  // How far an offset lies into its block, from 0 to block - 1. The remainder of a negative number
  // is negative in C++, so the block is added: -3 with block 8 gives -3, then 5.
  auto phase = [](std::int64_t offset, std::uint64_t block) {
    const auto b = static_cast<std::int64_t>(block);
    return static_cast<std::uint64_t>(((offset % b) + b) % b);
  };
  const std::uint64_t W = region->width, H = region->height;
  // The first column is only what remains of the anchored block it starts in. A region 21 pixels
  // right of the anchor with blocks of 8 starts 5 pixels in, so its first column is 3 wide; later
  // ones are full until the region's edge cuts the last.
  const std::uint64_t first_w = bw - phase(std::int64_t{region->x} - anchor->x, bw);
  const std::uint64_t first_h = bh - phase(std::int64_t{region->y} - anchor->y, bh);
  for (std::uint64_t y0 = 0; y0 < H;) {
    const std::uint64_t y1 = std::min(H, y0 == 0 ? first_h : y0 + bh);
    for (std::uint64_t x0 = 0; x0 < W;) {
      const std::uint64_t x1 = std::min(W, x0 == 0 ? first_w : x0 + bw);
      const std::uint64_t count = (x1 - x0) * (y1 - y0);
      std::array<std::uint64_t, 3> colour{};
      std::uint64_t alpha = 0;
      for (std::uint64_t y = y0; y < y1; ++y) {
        const std::uint8_t* p = pixels->row(static_cast<std::uint32_t>(y)) + x0 * 4;
        for (std::uint64_t x = x0; x < x1; ++x, p += 4) {
          const std::uint64_t a = p[3];
          alpha += a;
          if (a == 0) continue;
          // Pixels are premultiplied, so the colour is divided by alpha, rounded to nearest,
          // before it is summed: 64 at alpha 128 counts as 128. Transparent pixels were skipped
          // above, which also avoids dividing by zero.
          for (int k = 0; k < 3; ++k) colour[k] += a == 255 ? p[k] : (p[k] * 255u + a / 2) / a;
        }
      }
      const std::uint64_t s = (alpha + count / 2) / count;
      std::array<std::uint8_t, 4> out{};
      for (int k = 0; k < 3; ++k) {
        out[k] = static_cast<std::uint8_t>(
            std::min<std::uint64_t>((s * ((count / 2 + colour[k]) / count) + 127) / 255, 255));
      }
      out[3] = static_cast<std::uint8_t>(s);
      for (std::uint64_t y = y0; y < y1; ++y) {
        std::uint8_t* p = pixels->row(static_cast<std::uint32_t>(y)) + x0 * 4;
        for (std::uint64_t x = x0; x < x1; ++x, p += 4) std::copy(out.begin(), out.end(), p);
      }
      x0 = x1;
    }
    y0 = y1;
  }
  // The region lies inside the pixmap: its rows go straight back.
  for (std::uint32_t y = 0; y < region->height; ++y) {
    std::copy_n(pixels->row(y), pixels->stride(),
                canvas.pixmap().row(static_cast<std::uint32_t>(region->y) + y) + std::size_t(region->x) * 4);
  }
}

}  // namespace

void draw_arrow_head(Canvas& canvas, double tip_x, double tip_y, double angle, double length, Color color,
                     const Stroke& stroke) {
  const auto [w1, w2] = arrow_head_points(tip_x, tip_y, angle, length);
  const QPointF tip(static_cast<float>(tip_x), static_cast<float>(tip_y));
  QPainterPath path;
  path.moveTo(tip);
  path.lineTo(QPointF(static_cast<float>(w1.x), static_cast<float>(w1.y)));
  // Going back to the tip makes the wings two separate lines, so the tip is shaped by the stroke's
  // caps and not by its join.
  path.moveTo(tip);
  path.lineTo(QPointF(static_cast<float>(w2.x), static_cast<float>(w2.y)));
  canvas.stroke_path(path, color, stroke);
}

void render_annotation(Canvas& canvas, const Annotation& annotation) {
  canvas.save();
  std::visit(
      [&](const auto& mark) {
        using K = std::decay_t<decltype(mark)>;
        if constexpr (std::is_same_v<K, Annotation::Pen>)
          draw_pen(canvas, mark);
        else if constexpr (std::is_same_v<K, Annotation::Highlight>)
          draw_highlight(canvas, mark);
        else if constexpr (std::is_same_v<K, Annotation::Rectangle>)
          draw_rectangle(canvas, mark);
        else if constexpr (std::is_same_v<K, Annotation::Circle>)
          draw_circle(canvas, mark);
        else if constexpr (std::is_same_v<K, Annotation::Line>)
          draw_line(canvas, mark);
        else if constexpr (std::is_same_v<K, Annotation::Arrow>)
          draw_arrow(canvas, mark);
        else if constexpr (std::is_same_v<K, Annotation::Text>)
          draw_text_mark(canvas, mark);
        else if constexpr (std::is_same_v<K, Annotation::Number>)
          draw_number(canvas, mark);
        else
          draw_redaction(canvas, mark);
      },
      annotation.value);
  canvas.restore();
}

void apply_redaction_effect(Canvas& canvas, const Annotation& annotation, double scale) {
  const auto* r = annotation.as<Annotation::Redact>();
  if (!r || (r->style != "blackout" && r->style != "pixelate" && r->style != "blur")) {
    render_annotation(canvas, annotation);
    return;
  }
  const Rect n = normalised(*r);
  const auto [cell, blur] = redaction_strength(r->intensity);
  if (r->style == "blackout") {
    snapped_blackout(canvas, n);
  } else if (r->style == "pixelate") {
    anchored_pixelate(canvas, n, cell, scale);
  } else {
    draw_blur_redaction(canvas, n.x, n.y, n.w, n.h, std::max(1.0, std::round(blur * scale)), true);
  }
}

void fill_blackout_entry(Canvas& canvas, bool fill_only, const Annotation& annotation, double scale) {
  if (!fill_only) {
    apply_redaction_effect(canvas, annotation, scale);
    return;
  }
  const auto* r = annotation.as<Annotation::Redact>();
  if (!r) return;
  const Rect n = normalised(*r);
  // Not snapped to whole pixels and with corners rounded by 2, unlike snapped_blackout. The style
  // is not checked here, so the caller must pass fill_only for blackouts alone.
  auto path = build_rounded_rect_path(static_cast<float>(n.x), static_cast<float>(n.y),
                                      static_cast<float>(n.w), static_cast<float>(n.h), 2);
  if (path) canvas.fill_path(*path, kBlack);
}

void draw_export_annotations(Canvas& canvas, std::span<const Annotation> annotations, double scale) {
  // Order matters: later marks are drawn over earlier ones, and a pixelated redaction reads the
  // pixels already on the canvas, so it takes in marks listed before it but not those after it.
  for (const Annotation& a : annotations) {
    fill_blackout_entry(canvas, false, a, scale);
    if (const auto* r = a.as<Annotation::Redact>(); r && r->style == "blackout")
      fill_blackout_entry(canvas, true, a, scale);
  }
}

}  // namespace kestrova::render
