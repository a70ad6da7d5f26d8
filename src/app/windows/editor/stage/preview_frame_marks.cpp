/*
 * Paints single marks of the editor preview, choosing for each between vectors and a cached
 * raster. Plain marks and drag outlines are rasterised once relative to their anchor and then only
 * shifted, while highlights and effect redactions are composed with the group and the screenshot
 * beneath them, so their key covers both. The caches are shared with the group code: a composed
 * raster looks up the group's entry and does not create it, so that group has to be rendered
 * earlier for its marks to show through. Cache hits stamp the current frame counter on the entry.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "app/render/annotations.h"
#include "app/render/freehand.h"
#include "app/windows/editor/stage/preview_frame.h"

namespace kestrova {
using namespace preview_detail;

// A raster kept relative to the mark's anchor, so a moved mark keeps it; `make` draws it for the mark moved
// to the origin.
template <class Make>
std::optional<PreviewRaster> PreviewFrame::anchored_raster(const Annotation& a, std::uint64_t key,
                                                           Make make) {
  // The key must leave the position out and hold everything else that changes the look, since a
  // hit returns the stored raster for any anchor.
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
    // A failed draw is not stored, so the next call tries again.
    if (!raster) return std::nullopt;
    // Stored before the anchor is added below: the cache holds positions relative to the anchor,
    // and adding it first would shift the mark twice on the next hit.
    cache.insert_or_assign(key, PreviewRasterCaches::SingleEntry{*raster, caches_.frame_counter_});
  }
  // A raster starting at x = -3 for a mark anchored at x = 100 is placed at 97.
  raster->x += anchor.x, raster->y += anchor.y;
  return raster;
}

std::optional<PreviewRaster> PreviewFrame::rasterize_annotation_cached(const Annotation& a) {
  // Raster pixels to an image unit: zoom 0.5 on a display of scale 2 gives 1. The negated test
  // below also turns away NaN.
  const double raster_scale = state_.zoom * device_scale_;
  if (!(raster_scale > 0) || a.kind() == AnnotationKind::Redact) return std::nullopt;
  SipHasher13 h;
  h.write_u64(annotation_key(a));
  // The scale is part of the key, so a zoom change draws a new raster instead of stretching the
  // old one.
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
  // Colour channels enter the key as whole steps from 0 to 255 (0.5 becomes 128), so differences
  // too small for a step share a raster.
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
      // The kind test at the top let only pens and highlights in, so `hl` is not null here. The
      // loop's `i + 1` bound drops an unpaired last coordinate: of five values, the first two
      // points are used.
      path.moveTo(hl->points[0], hl->points[1]);
      for (std::size_t i = 2; i + 1 < hl->points.size(); i += 2)
        path.lineTo(hl->points[i], hl->points[i + 1]);
    } else {
      return std::nullopt;
    }
    // The pen's outline swells past its points: the path's own extent counts too.
    const Bounds ab = local.bounds();
    const QRectF pb = path.boundingRect();
    // The stroke reaches half its width past the path; the padding is the full width plus 2 raster
    // pixels, in image units. A pen outline at scale 2 gets (2 + 2) / 2 = 2 units on each side.
    const double pad = (width + 2) / raster_scale;
    const PreviewRect b{std::min(ab.min_x, pb.left()) - pad, std::min(ab.min_y, pb.top()) - pad,
                        std::max(ab.max_x, pb.right()) + pad, std::max(ab.max_y, pb.bottom()) + pad};
    auto raster = draw_single_raster(b, raster_scale, [&](Canvas& c, double scale) {
      render::Stroke stroke;
      // The path is in image units, so the width is divided by the scale the tile is really drawn
      // at: 3 raster pixels at scale 1.5 are 2 units.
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
  // During a drag `ring` plays no part for freehand marks, and nothing is painted if the raster
  // can't be made.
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
  // Zoomed in, the raster stays at the image's own resolution (3 becomes 1); zoomed out, it goes
  // no lower than a quarter (0.1 becomes 0.25).
  const double device = std::clamp(double{state_.zoom} * device_scale_, 0.25, 1.0);
  // While dragging, a blur is rendered coarser so each frame stays small; the layers' cover is left out.
  PreviewBase base = base_;
  // Changed on the copy, which also feeds the key below, so rasters with and without the layers
  // get different keys.
  if (prefer_vectors) base.layer_images = nullptr;
  const PreviewRect bounds = render_bounds(a, 1, base.content(), state_.scale);
  double v = highlight ? device : 1.0;
  if (prefer_vectors && is_redaction(a, "blur")) {
    v = device;
    const double area =
        std::max(bounds.right - bounds.left, 1.0) * v * std::max(bounds.bottom - bounds.top, 1.0) * v;
    // Area grows with the square of the scale, hence the root: a tile four times over the limit
    // has its scale halved. The floor of 0.25 wins over the limit, so a very large blur can still
    // exceed it.
    if (area > kMaxDragTile) v = std::max(v * std::sqrt(kMaxDragTile / area), 0.25);
  }
  std::uint64_t below_key = 0;
  const PreviewRasterCaches::GroupEntry* group = nullptr;
  if (below) {
    if (auto it = caches_.group_raster_cache_.find(group_key(*below));
        it != caches_.group_raster_cache_.end()) {
      group = &it->second;
      // The combined key covers the group's base and its marks, so any change beneath gives this
      // raster a new key. Without a group it stays 0.
      below_key = group->combined_key;
    }
  }
  SipHasher13 h;
  h.write_u64(201);
  h.write_u64(full_key(a, false));
  h.write_u64(below_key);
  h.write_u64(preview_base_key(base, false, true, state_.scale));
  h.write_u64(std::bit_cast<std::uint64_t>(v));
  h.write_u64(prefer_vectors ? 1 : 0);
  const std::uint64_t key = h.finish();
  // Drag rasters may be coarser and lack the layers' cover, so they are kept in a cache apart from
  // the settled ones.
  auto& cache = prefer_vectors ? caches_.redaction_drag_cache_ : caches_.redaction_raster_cache_;
  if (auto it = cache.find(key); it != cache.end()) {
    it->second.last_frame = caches_.frame_counter_;
    return it->second.raster;
  }
  // The tile spans `clip`, all the mark may touch within the screenshot, but for a redaction just
  // the part within its own rectangle, `crop`, is cut out and shown.
  const PreviewRect clip = intersect(render_bounds(a, v, base.content(), state_.scale), base.rect());
  const PreviewRect crop = highlight ? clip : intersect(clip, redaction_rect(*a.as<Annotation::Redact>()));
  if (empty(clip) || empty(crop)) return std::nullopt;
  const double scale = capped_scale(v, clip.right - clip.left, clip.bottom - clip.top);
  if (!(scale > 0)) return std::nullopt;
  const RasterBox tb = raster_box(clip, scale);
  auto tile = Canvas::create(tb.width, tb.height);
  if (!tile) return std::nullopt;
  prepare_tile_canvas(*tile, base, static_cast<double>(tb.x), static_cast<double>(tb.y), scale);
  if (group && group->pixmap) {
    // At equal scales the group's pixels are copied one to one. Otherwise they are resampled, as
    // when a drag has made this tile coarser than the group.
    if (std::abs(group->raster_scale - scale) < 1e-6) {
      blit_pixmap(tile->pixmap(), tb.x, tb.y, *group->pixmap, group->origin_x, group->origin_y);
    } else {
      tile->save();
      // The destination below is given in tile pixels, so the image-to-tile transform must be off
      // while drawing. A group origin of 200 at scale 1, drawn into a tile at scale 0.5 starting
      // at 60, lands at 200 * 0.5 - 60 = 40.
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
  // The group and the screenshot must both be in the tile before the mark is applied, because the
  // effect works on the pixels it finds there.
  draw_base_beneath(*tile, base, clip);
  render::fill_blackout_entry(*tile, false, a, state_.scale);
  // The box is in raster pixels of the whole image; taking off the tile's origin gives the place
  // within the tile.
  const RasterBox cb = raster_box(crop, scale);
  auto cut = tile->copy_region(static_cast<std::int32_t>(cb.x - tb.x), static_cast<std::int32_t>(cb.y - tb.y),
                               cb.width, cb.height);
  if (!cut) return std::nullopt;
  lay_over_backdrop(*cut, base.backdrop);
  // Position and size come from the whole-pixel box rather than from `crop`, so the image is shown
  // at exactly the area its pixels cover.
  PreviewRaster raster{
      DisplayImage{raster_to_image(*cut, base, cb.x, cb.y, scale), render::new_display_image_id()},
      cb.x / scale, cb.y / scale, cb.width / scale, cb.height / scale};
  cache.insert_or_assign(key, PreviewRasterCaches::SingleEntry{raster, caches_.frame_counter_});
  ++caches_.counters_.redactions_rasterised;
  return raster;
}

void PreviewFrame::paint_annotation_live(const Annotation& a, std::optional<int> below, bool prefer_vectors) {
  // A blackout hides what lies beneath and needs none of its pixels, so vectors serve whether or
  // not a drag is on.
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
  // An effect redaction needs the pixels beneath in either case. A highlight gives them up while
  // vectors are preferred: its plain raster is kept by anchor, so moving the mark doesn't redraw
  // it.
  std::optional<PreviewRaster> raster;
  if (is_effect_redaction(a) || (a.kind() == AnnotationKind::Highlight && !prefer_vectors))
    raster = render_redaction_raster(a, below, prefer_vectors);
  else
    raster = rasterize_annotation_cached(a);
  if (raster) paint_preview_image(*raster);
}

// Returns false, with nothing painted, for kinds that have no vector form here; the caller must
// then paint the mark another way.
bool PreviewFrame::paint_live_mark(const Annotation& a) {
  const ScreenMap at = screen();
  return std::visit(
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
          paint_shape_live(painter_, at, a);
        } else {
          return false;
        }
        return true;
      },
      a.value);
}

// The mark being drawn changes every frame: painted with vectors, or rendered over what lies beneath.
void PreviewFrame::paint_in_progress(const Annotation& p, bool nothing_beneath) {
  if (paint_live_mark(p)) return;
  const ScreenMap at = screen();
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Annotation::Redact>) {
          // A rectangle without extent shows nothing, not even the frame painted at the end of
          // this branch.
          if (k.width == 0 || k.height == 0) return;
          if (k.style == "blackout") {
            paint_blackout_live(painter_, at, k);
          } else if (auto raster = render_redaction_raster(
                         p, nothing_beneath ? std::nullopt : std::optional(0), false)) {
            paint_preview_image(*raster);
          } else {
            // No raster could be made, for instance because the rectangle lies wholly outside the
            // screenshot: a dark box marks the place instead.
            paint_shape_live(painter_, at, p);
          }
          // The frame sits one image unit outside the redaction. Its border of 1 is not multiplied
          // by the zoom, so it stays equally thin at every zoom.
          const PreviewRect n = redaction_rect(k);
          painter_.paint_quad(at.map(n.left - 1, n.top - 1, n.right + 1, n.bottom + 1), Color{0, 0, 0, 0}, 1,
                              selection_, 2 * at.zoom);
        } else if (auto raster = rasterize_annotation_cached(p)) {
          paint_preview_image(*raster);
        }
      },
      p.value);
}

}  // namespace kestrova
