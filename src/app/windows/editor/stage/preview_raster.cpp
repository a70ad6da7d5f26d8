/*
 * Adapts the preview's paint calls to a QPainter, empties and counts the raster caches, and works
 * out the key and the padded box of a mark. A frame enters through `prepare_preview_raster`, which
 * hands the painter, the caches and the state to a `PreviewFrame` and runs it. `annotation_key`
 * shifts a mark to its anchor and feeds its fields to `FieldHasher` in a fixed order, while
 * `render_bounds` works on the mark where it lies. What lasts between frames sits in the caches
 * object that `ui_preview_caches` hands out on the UI thread.
 */
#include "app/windows/editor/stage/preview_raster.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <variant>

#include "app/render/arrow_geometry.h"
#include "app/render/redaction.h"
#include "app/windows/editor/stage/preview_frame.h"
#include "common/numeric/saturating_cast.h"
#include "common/sync/thread_check.h"

namespace kestrova {
using namespace preview_detail;

namespace {

QColor to_qcolor(Color c) {
  // NaN and both infinities become 0, so an infinite channel turns dark or transparent, not full;
  // finite values are clamped, 1.3 to 1.
  auto ch = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
  return QColor::fromRgbF(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

// A mark's fields as its JSON would key them (numbers to 1/1024, texts with their lengths, whether an
// optional is set), without building the JSON: a pen of 10k points is keyed at every frame.
struct FieldHasher {
  // Held by reference, so the const call operators still advance the caller's hash state.
  SipHasher13& h;
  void operator()(double v) const {
    // 10.0 and 10.0003 both give 10240 and share a key, while 10.001 gives 10241. The saturating
    // cast keeps values too large for 64 bits defined.
    h.write_u64(static_cast<std::uint64_t>(saturating_cast<std::int64_t>(std::round(v * 1024))));
  }
  void operator()(const std::string& s) const {
    // The length goes first so that neighbouring texts cannot run together: "ab", "c" and "a",
    // "bc" hash differently.
    h.write_u64(s.size());
    h.write(s);
  }
  void operator()(const Offset& o) const { all(o.x, o.y); }
  template <class Range>
  requires std::is_same_v<typename Range::value_type, double>
  void operator()(const Range& values) const {
    h.write_u64(values.size());
    for (double v : values) (*this)(v);
  }
  template <class T>
  void operator()(const std::optional<T>& o) const {
    // The flag keeps an unset field apart from one that is set to an empty or zero value.
    h.write_u64(o.has_value() ? 1 : 0);
    if (o) (*this)(*o);
  }
  // The comma fold runs left to right, so the order of the arguments is part of the key.
  template <class... T>
  void all(const T&... fields) const {
    ((*this)(fields), ...);
  }
};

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
  // A QPen of width 0 would still draw a hairline, hence no pen at all for a quad without a
  // border. A real pen is centred on the edge, so half its width falls outside `rect`.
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

void QPainterPreviewPainter::release_image(const DisplayImage&) {
  ++released_;
}

std::size_t PreviewRasterCaches::pending_count() const {
  return static_cast<std::size_t>(std::count_if(group_raster_cache_.begin(), group_raster_cache_.end(),
                                                [](const auto& g) { return g.second.pending.has_value(); }));
}

// Images are handed over before their entries are erased. Without a `release` they are dropped
// uncounted, and the counters and the frame number carry on either way.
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
  // A redaction's key comes from `full_key` and skips the shift to the anchor below.
  if (annotation.kind() == AnnotationKind::Redact) return full_key(annotation, false);
  Annotation moved = annotation;
  const Point anchor = annotation.anchor();
  moved.translate(-anchor.x, -anchor.y);
  SipHasher13 h;
  // The kind must be hashed: a pen and a line feed the same three fields and could otherwise share
  // a key.
  h.write_u64(static_cast<std::uint64_t>(annotation.kind()) + 1);
  const FieldHasher f{h};
  // Every field but the id; a new field must join its kind's line here.
  static_assert(std::variant_size_v<Annotation::Variant> == 9);
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Annotation::Pen>) {
          f.all(k.points, k.stroke, k.stroke_width);
        } else if constexpr (std::is_same_v<K, Annotation::Highlight>) {
          f.all(k.points, k.fill, k.opacity, k.stroke_width);
        } else if constexpr (std::is_same_v<K, Annotation::Rectangle>) {
          f.all(k.x, k.y, k.width, k.height, k.stroke, k.stroke_width, k.fill);
        } else if constexpr (std::is_same_v<K, Annotation::Circle>) {
          f.all(k.x, k.y, k.radius, k.stroke, k.stroke_width, k.fill);
        } else if constexpr (std::is_same_v<K, Annotation::Line>) {
          f.all(k.points, k.stroke, k.stroke_width);
        } else if constexpr (std::is_same_v<K, Annotation::Arrow>) {
          f.all(k.points, k.stroke, k.stroke_width, k.arrow_style, k.bend_offset);
        } else if constexpr (std::is_same_v<K, Annotation::Text>) {
          f.all(k.x, k.y, k.text, k.font_size, k.fill, k.font_family, k.background_color,
                k.background_opacity, k.background_padding, k.background_radius, k.rotation);
        } else if constexpr (std::is_same_v<K, Annotation::Number>) {
          f.all(k.x, k.y, k.value, k.display_value, k.fill, k.size);
        } else {
          f.all(k.x, k.y, k.width, k.height, k.style, k.intensity);
        }
      },
      moved.value);
  return h.finish();
}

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
          // Growing the box to the control point encloses a Bezier arc without solving for its
          // extremes, since the arc stays within the hull of its points.
          if (auto c = arrow_control_point(k.points[0], k.points[1], k.points[2], k.points[3], k.arrow_style,
                                           k.bend_offset)) {
            r.left = std::min(r.left, c->x), r.top = std::min(r.top, c->y);
            r.right = std::max(r.right, c->x), r.bottom = std::max(r.bottom, c->y);
          }
          // Room for the head is five stroke widths but at least 16: width 2 pads by 1 + 16 + 2 =
          // 19, width 4 by 2 + 20 + 2 = 24.
          pad(k.stroke_width / 2 + std::max(5 * k.stroke_width, 16.0) + 2);
        } else if constexpr (std::is_same_v<K, Annotation::Text>) {
          if (auto box = a.text_box()) {
            const double t = box->rotation * M_PI / 180;
            // Half extents of the upright box around the rotated one: 100 by 20 turned by 90
            // degrees gives hx = 10 and hy = 50. The absolute values make this hold in every
            // quadrant. Without a text box the plain bounds stay.
            const double hx = (box->height * std::abs(std::sin(t)) + box->width * std::abs(std::cos(t))) / 2;
            const double hy = (box->height * std::abs(std::cos(t)) + box->width * std::abs(std::sin(t))) / 2;
            r = {box->center_x - hx, box->center_y - hy, box->center_x + hx, box->center_y + hy};
          }
          pad(k.font_size / 2 + 4);
        } else if constexpr (std::is_same_v<K, Annotation::Number>) {
          pad(badge_radius(k.size));
        } else if constexpr (std::is_same_v<K, Annotation::Redact>) {
          if (k.style != "blur") {
            pad(1);
            // Leaves only the visitor; the padded box is still returned below.
            return;
          }
          const double blur = render::redaction_strength(k.intensity).second;
          // The rounded blur counts as at least one pixel, so a faint blur still gets a margin.
          // With raster_scale 2, scale 1 and a blur of 3, p = 1 + 6 = 7.
          const double p = 2 / raster_scale + 2 * std::max(std::round(blur * scale), 1.0);
          // What a blur cannot reach beyond the content's edge it takes from the other side.
          auto far_edge = [p](double lo, double hi, double content_lo, double content_hi) {
            // The inner max keeps the upper limit from falling below the lower one, which
            // std::clamp does not allow.
            const double clamped = std::clamp(std::floor(lo), content_lo, std::max(content_lo, content_hi));
            // With content 0 to 100, p = 5 and a side from 2 to 20, the near edge stops at 0 and
            // loses 3, so the far edge becomes 0 + 18 + 10 = 28 instead of 25. Away from the
            // edges, 30 to 50 gives 25 + 20 + 10 = 55, the plain hi + p. The added reach stops at
            // the content's edge, though hi + p may pass it.
            return std::max(
                hi + p, std::min(content_hi, std::max(clamped - p, content_lo) +
                                                 (std::min(std::ceil(hi), content_hi) - clamped) + 2 * p));
          };
          const double right = far_edge(r.left, r.right, content.left, content.right);
          const double bottom = far_edge(r.top, r.bottom, content.top, content.bottom);
          // Assigned last because `far_edge` needs the unpadded left and top.
          r.left -= p, r.top -= p, r.right = right, r.bottom = bottom;
        }
      },
      a.value);
  return r;
}

PreviewRasterCaches& ui_preview_caches() {
  KESTROVA_CHECK_UI_THREAD();
  static PreviewRasterCaches caches;
  return caches;
}

void prepare_preview_raster(PreviewPainter& painter, PreviewRasterCaches& caches, double origin_x,
                            double origin_y, const CanvasRenderState& state, Color selection_color,
                            double device_scale, const PreviewBackdrops& backdrops, bool use_composite_size) {
  // The frame object is a temporary that ends with this statement, so whatever the next frame
  // should reuse has to be in `caches`.
  PreviewFrame(painter, caches, origin_x, origin_y, state, selection_color, device_scale, backdrops,
               use_composite_size)
      .run();
}

}  // namespace kestrova
