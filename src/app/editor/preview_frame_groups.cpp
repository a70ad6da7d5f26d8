/*
 * Turns a list of marks into one cached image for the preview and redoes as little of it as it can
 * from frame to frame. Entries are keyed by look and position and compared with the group kept for
 * the same screenshot and mode: an equal group is handed back, a group that merely gained marks at
 * its end is continued from its kept pixmap, and otherwise drawing starts afresh. Entries are
 * painted in list order, because highlights and effects read what earlier entries left on the
 * canvas. The display image is then refreshed just where new marks lie, and the painter hears
 * which rectangle changed if the image kept its box.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "app/editor/preview_frame.h"
#include "app/render/annotations.h"

namespace kestrova {
using namespace preview_detail;

// Paints one entry onto the group canvas, whose top left lies at raster pixel (origin_x,
// origin_y). The order of the tests matters: fill entries and the final pass are settled first, so
// that the branches reading pixels beneath run just when base_ has pixels and the pass is not
// final.
void PreviewFrame::paint_annotation_group_entry(Canvas& canvas, const Entry& e, std::int64_t origin_x,
                                                std::int64_t origin_y, double scale, bool final_pass) {
  const Annotation& a = *e.annotation;
  if (e.fill_only) {
    render::fill_blackout_entry(canvas, true, a, state_.scale);
    return;
  }
  // The final pass draws the marks above a selected one; run() paints their blurs and pixelations
  // afterwards, through render_redaction_raster, so drawing them here as well would double them.
  if (final_pass && a.kind() == AnnotationKind::Redact && !is_redaction(a, "blackout")) return;
  if (final_pass && a.kind() == AnnotationKind::Highlight) {
    draw_annotation_plain(canvas, a);
    return;
  }
  const bool has_pixels = base_.pixels != nullptr && !final_pass;
  const PreviewRect bounds = render_bounds(a, scale, base_.content(), state_.scale);
  if (has_pixels && a.kind() == AnnotationKind::Highlight) {
    // The base goes in first, behind the marks already drawn, so the highlight has something to
    // blend with. An empty clip skips this but still draws the mark.
    const PreviewRect clip = intersect(bounds, base_.rect());
    if (!empty(clip)) draw_base_beneath(canvas, base_, clip);
    render::render_annotation(canvas, a);
    return;
  }
  if (has_pixels && is_effect_redaction(a)) {
    // The effect needs what lies beneath: the group so far and the screenshot, in a tile of its own.
    const PreviewRect clip = intersect(bounds, base_.rect());
    // The clip includes the margin a blur reads from, while the crop is the part that is kept.
    // Without the wider clip the blur would lack its surroundings at the rectangle's edges.
    const PreviewRect crop = intersect(clip, redaction_rect(*a.as<Annotation::Redact>()));
    if (empty(clip) || empty(crop)) return;
    const RasterBox tb = raster_box(clip, scale);
    auto tile = Canvas::create(tb.width, tb.height);
    if (!tile) return;
    prepare_tile_canvas(*tile, base_, static_cast<double>(tb.x), static_cast<double>(tb.y), scale);
    // This copy overwrites pixels, so it must come before the base is drawn beneath; the other way
    // round it would wipe the base out.
    blit_pixmap(tile->pixmap(), tb.x, tb.y, canvas.pixmap(), origin_x, origin_y);
    draw_base_beneath(*tile, base_, clip);
    render::apply_redaction_effect(*tile, a, state_.scale);
    const RasterBox cb = raster_box(crop, scale);
    // The cut is addressed in the tile's own pixels: with the tile starting at raster column 90
    // and the crop at 100, copying starts at column 10.
    auto cut = tile->copy_region(static_cast<std::int32_t>(cb.x - tb.x),
                                 static_cast<std::int32_t>(cb.y - tb.y), cb.width, cb.height);
    if (!cut) return;
    lay_over_backdrop(*cut, base_.backdrop);
    // Copying instead of blending replaces the canvas pixels within the crop, so the marks drawn
    // there earlier do not remain visible under a translucent result.
    blit_pixmap(canvas.pixmap(), origin_x, origin_y, *cut, cb.x, cb.y);
    return;
  }
  render::fill_blackout_entry(canvas, false, a, state_.scale);
}

// Returns the image of `entries` placed in image units, or nullopt when there are none, none is
// visible or a canvas cannot be made. `mode` picks the cache slot, so groups drawn in the same
// frame do not push each other out.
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
    // The pixels beneath enter the base key just when a mark reads them, so a group of plain
    // shapes is kept when the composed output changes.
    if (!final_pass && !e.fill_only && needs_pixels(*e.annotation)) base_needed = true;
    const PreviewRect r =
        intersect(render_bounds(*e.annotation, 1, base_.content(), state_.scale), base_.visible);
    reach.push_back(r);
    if (empty(r)) continue;
    area = area ? unite(*area, r) : r;
  }
  if (!area) return std::nullopt;
  // At most one raster pixel per image unit. A visible area of 4096 by 4096 is twice the allowed
  // 8388608 pixels, so the scale becomes the root of 0.5, about 0.707.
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
  std::uint64_t shown_id = 0;
  if (auto it = groups.find(gk); it != groups.end()) {
    auto& g = it->second;
    const bool same_frame = g.base_key == base_key && g.raster_scale == scale;
    const bool same_box = g.pixmap && g.origin_x == box.x && g.origin_y == box.y &&
                          g.pixmap->width() == box.width && g.pixmap->height() == box.height;
    if (same_frame && g.keys == keys && same_box) {
      g.last_frame = caches_.frame_counter_;
      return PreviewRaster{g.image(), box.x / scale, box.y / scale, box.width / scale, box.height / scale};
    }
    const RasterBox old_box{g.origin_x, g.origin_y, g.pixmap ? g.pixmap->width() : 0u,
                            g.pixmap ? g.pixmap->height() : 0u};
    // The old keys must be an exact prefix of the new ones: {A, B} can grow to {A, B, C}, but a
    // removed, changed or reordered mark starts the group again.
    if (same_frame && g.pixmap && g.keys.size() < keys.size() &&
        std::equal(g.keys.begin(), g.keys.end(), keys.begin())) {
      // Only appended: keep what is drawn and draw the new marks onto it.
      if (same_box) {
        start = std::move(*g.pixmap);
      } else if (auto grown = Pixmap::create(box.width, box.height)) {
        blit_pixmap(*grown, box.x, box.y, *g.pixmap, g.origin_x, g.origin_y);
        start = std::move(*grown);
      }
      if (start) {
        drawn_from = g.keys.size();
        // Counted before the next line takes a second reference; one owner here means the cache
        // alone holds the image.
        shown_unshared = g.display.use_count() == 1;
        shown = g.display;
        shown_box = old_box;
        shown_id = g.display_id;
      }
    }
    if (g.display) caches_.retired_images_.push_back(g.image());
    groups.erase(it);
  }
  std::optional<Canvas> canvas;
  if (start)
    canvas = Canvas::init_state(std::move(*start));
  else
    canvas = Canvas::create(box.width, box.height);
  if (!canvas) return std::nullopt;
  prepare_tile_canvas(*canvas, base_, static_cast<double>(box.x), static_cast<double>(box.y), scale);
  // Collects the visible reach of the newly drawn marks alone, which limits how much of the
  // display image is converted again.
  std::optional<PreviewRect> dirty;
  for (std::size_t i = drawn_from; i < entries.size(); ++i) {
    paint_annotation_group_entry(*canvas, entries[i], box.x, box.y, scale, final_pass);
    ++caches_.counters_.marks_drawn;
    if (!empty(reach[i])) dirty = dirty ? unite(*dirty, reach[i]) : reach[i];
  }
  ++caches_.counters_.groups_rasterised;
  Pixmap pixels = std::move(*canvas).into_pixmap();
  QRect changed;
  std::shared_ptr<QImage> display =
      shown ? update_display(std::move(shown), shown_unshared, shown_box, pixels, box, scale, dirty, changed)
            : nullptr;
  // `changed` describes a difference between two images of equal size and place, so the painter is
  // notified just in that case; a moved or grown raster counts as a new image.
  const bool updated = display != nullptr && shown_box.x == box.x && shown_box.y == box.y &&
                       shown_box.width == box.width && shown_box.height == box.height;
  if (!display) display = raster_to_image(pixels, base_, box.x, box.y, scale);
  // Sums up the group's whole content in one number, which render_redaction_raster uses to notice
  // that what lies beneath a redaction has changed.
  SipHasher13 ch;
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
  if (updated) painter_.image_updated(shown_id, image, changed);
  return PreviewRaster{image, box.x / scale, box.y / scale, box.width / scale, box.height / scale};
}

// The display image of a group after marks were appended: the previous one (in place when nobody else holds
// it, else a copy, moved when the raster grew) with only the appended marks' pixels converted again.
std::shared_ptr<QImage> PreviewFrame::update_display(std::shared_ptr<QImage> shown, bool unshared,
                                                     const RasterBox& shown_box, const Pixmap& pixels,
                                                     const RasterBox& box, double scale,
                                                     const std::optional<PreviewRect>& dirty,
                                                     QRect& changed) {
  if (!shown || shown->isNull()) return nullptr;
  const bool same_box = shown_box.x == box.x && shown_box.y == box.y && shown_box.width == box.width &&
                        shown_box.height == box.height;
  std::shared_ptr<QImage> image;
  if (same_box && unshared) {
    image = std::move(shown);
  } else if (same_box) {
    image = std::make_shared<QImage>(shown->copy());
  } else {
    image = std::make_shared<QImage>(static_cast<int>(box.width), static_cast<int>(box.height),
                                     QImage::Format_ARGB32_Premultiplied);
    if (image->isNull()) return nullptr;
    image->fill(0);
    // The overlap is worked out in raster coordinates shared by both boxes, then each side
    // subtracts its own origin to find its row and column.
    const std::int64_t left = std::max(box.x, shown_box.x), top = std::max(box.y, shown_box.y);
    const std::int64_t right = std::min(box.x + box.width, shown_box.x + shown_box.width);
    const std::int64_t bottom = std::min(box.y + box.height, shown_box.y + shown_box.height);
    for (std::int64_t y = top; y < bottom; ++y)
      std::memcpy(image->scanLine(static_cast<int>(y - box.y)) + (left - box.x) * 4,
                  shown->constScanLine(static_cast<int>(y - shown_box.y)) + (left - shown_box.x) * 4,
                  static_cast<std::size_t>(std::max<std::int64_t>(right - left, 0)) * 4);
  }
  if (image->isNull()) return nullptr;
  if (dirty) {
    // Antialiased edges may touch the pixel beyond the reach: two pixels of margin.
    const RasterBox d = raster_box(*dirty, scale);
    auto clamp_to = [](std::int64_t v, std::uint32_t size) {
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, size));
    };
    // With a mark at the raster's left edge, d.x - 2 - box.x is -2 and becomes 0, so the region
    // stays inside the image.
    const std::uint32_t x0 = clamp_to(d.x - 2 - box.x, box.width), y0 = clamp_to(d.y - 2 - box.y, box.height);
    const std::uint32_t x1 = clamp_to(d.x + d.width + 2 - box.x, box.width),
                        y1 = clamp_to(d.y + d.height + 2 - box.y, box.height);
    changed = QRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                    static_cast<int>(y1 - y0));
    render::convert_region_into(pixels, *image, x0, y0, x1, y1);
    // Must follow the conversion, which rewrites the region from the pixmap and would undo the
    // coverage.
    apply_layer_coverage(pixels, *image, box.x, box.y, scale, base_, x0, y0, x1, y1);
  }
  return image;
}

}  // namespace kestrova
