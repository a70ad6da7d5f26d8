#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/render/annotations.h"
#include "app/windows/editor/stage/preview_frame.h"
#include "platform/memory/release_memory.h"

namespace kestrova {
using namespace preview_detail;

namespace {

// One entry of a group drawn onto the group's canvas (placed at `origin`, `scale` raster pixels to an image
// pixel) over `base`; `document_scale` is the screenshot's pixel scale.
void paint_group_entry(Canvas& canvas, const Entry& e, const PreviewBase& base, double document_scale,
                       std::int64_t origin_x, std::int64_t origin_y, double scale, bool final_pass) {
  const Annotation& a = *e.annotation;
  if (e.fill_only) {
    render::fill_blackout_entry(canvas, true, a, document_scale);
    return;
  }
  if (final_pass && a.kind() == AnnotationKind::Redact && !is_redaction(a, "blackout")) return;
  if (final_pass && a.kind() == AnnotationKind::Highlight) {
    draw_annotation_plain(canvas, a);
    return;
  }
  const bool has_pixels = base.pixels != nullptr && !final_pass;
  const PreviewRect bounds = render_bounds(a, scale, base.content(), document_scale);
  if (has_pixels && a.kind() == AnnotationKind::Highlight) {
    const PreviewRect clip = intersect(bounds, base.rect());
    if (!empty(clip)) draw_base_beneath(canvas, base, clip);
    render::render_annotation(canvas, a);
    return;
  }
  if (has_pixels && is_effect_redaction(a)) {
    // The effect needs what lies beneath: the group so far and the screenshot, in a tile of its own.
    const PreviewRect clip = intersect(bounds, base.rect());
    const PreviewRect crop = intersect(clip, redaction_rect(*a.as<Annotation::Redact>()));
    if (empty(clip) || empty(crop)) return;
    const RasterBox tb = raster_box(clip, scale);
    auto tile = Canvas::create(tb.width, tb.height);
    if (!tile) return;
    prepare_tile_canvas(*tile, base, static_cast<double>(tb.x), static_cast<double>(tb.y), scale);
    blit_pixmap(tile->pixmap(), tb.x, tb.y, canvas.pixmap(), origin_x, origin_y);
    draw_base_beneath(*tile, base, clip);
    render::apply_redaction_effect(*tile, a, document_scale);
    const RasterBox cb = raster_box(crop, scale);
    auto cut = tile->copy_region(static_cast<std::int32_t>(cb.x - tb.x),
                                 static_cast<std::int32_t>(cb.y - tb.y), cb.width, cb.height);
    if (!cut) return;
    lay_over_backdrop(*cut, base.backdrop);
    blit_pixmap(canvas.pixmap(), origin_x, origin_y, *cut, cb.x, cb.y);
    return;
  }
  render::fill_blackout_entry(canvas, false, a, document_scale);
}

// What lies beneath the marks, owned: a job on another thread draws over it after the frame has gone.
struct OwnedBase {
  std::optional<PreviewPixels> pixels, composite;
  std::vector<PlacedLayerImage> layers;
  PreviewBase base;

  explicit OwnedBase(const PreviewBase& b) : base(b) {
    if (b.pixels != nullptr) pixels = *b.pixels;
    if (b.composite != nullptr) composite = *b.composite;
    if (b.layer_images != nullptr) layers = *b.layer_images;
    base.pixels = pixels ? &*pixels : nullptr;
    base.composite = composite ? &*composite : nullptr;
    base.layer_images = b.layer_images != nullptr ? &layers : nullptr;
  }
  OwnedBase(const OwnedBase&) = delete;
  OwnedBase& operator=(const OwnedBase&) = delete;
};

// The raster pixels of `box` that marks drawn within `dirty` (image units) may change: antialiased edges
// may touch the pixel beyond the reach, so two pixels of margin.
QRect changed_pixels(const PreviewRect& dirty, double scale, const RasterBox& box) {
  const RasterBox d = raster_box(dirty, scale);
  auto clamp_to = [](std::int64_t v, std::uint32_t size) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, size));
  };
  const int x0 = clamp_to(d.x - 2 - box.x, box.width), y0 = clamp_to(d.y - 2 - box.y, box.height);
  const int x1 = clamp_to(d.x + d.width + 2 - box.x, box.width),
            y1 = clamp_to(d.y + d.height + 2 - box.y, box.height);
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

// Converts `changed` of the pixmap into the display image, with the layers' coverage.
void convert_changed(const Pixmap& pixels, QImage& image, const PreviewBase& base, const RasterBox& box,
                     double scale, const QRect& changed) {
  if (changed.isEmpty()) return;
  const auto x0 = static_cast<std::uint32_t>(changed.left()), y0 = static_cast<std::uint32_t>(changed.top());
  const auto x1 = static_cast<std::uint32_t>(changed.right() + 1),
             y1 = static_cast<std::uint32_t>(changed.bottom() + 1);
  render::convert_region_into(pixels, image, x0, y0, x1, y1);
  apply_layer_coverage(pixels, image, box.x, box.y, scale, base, x0, y0, x1, y1);
}

// Marks the window can paint live while their raster is made: they look then as they did being drawn.
bool paints_live(const Entry& e) {
  if (e.fill_only) return false;
  switch (e.annotation->kind()) {
    case AnnotationKind::Pen:
    case AnnotationKind::Highlight:
    case AnnotationKind::Rectangle:
    case AnnotationKind::Circle:
    case AnnotationKind::Line:
    case AnnotationKind::Arrow:
      return true;
    default:
      return false;
  }
}

// Copies in fresh memory faulted in by 2 MiB pages: a 4K raster's 33 MB copied into 4 KiB pages took the
// job half a second of faults here, while the window shows the stroke live.
std::optional<Pixmap> copy_prefaulted(const Pixmap& source) {
  const std::size_t bytes = source.byte_size();
  render::PixelStorage storage{render::detail::Bytes(static_cast<std::uint8_t*>(std::malloc(bytes))), bytes};
  if (!storage.bytes) return std::nullopt;
  platform::prefault_huge_pages(storage.bytes.get(), bytes);
  std::memcpy(storage.bytes.get(), source.data(), bytes);
  return Pixmap::adopt(std::move(storage), source.width(), source.height());
}

QImage copy_prefaulted(const QImage& source) {
  QImage copy(source.size(), source.format());
  if (copy.isNull() || copy.bytesPerLine() != source.bytesPerLine()) return source.copy();
  const auto bytes = static_cast<std::size_t>(copy.sizeInBytes());
  platform::prefault_huge_pages(copy.bits(), bytes);
  std::memcpy(copy.bits(), source.constBits(), bytes);
  return copy;
}

// A group's raster with marks appended, made off the UI thread from the shown one.
struct AppendJob {
  std::shared_ptr<const Pixmap> from;
  std::shared_ptr<const QImage> shown;
  std::vector<Annotation> marks;
  std::vector<bool> fill_only;
  std::unique_ptr<OwnedBase> beneath;
  RasterBox box;
  double scale = 1, document_scale = 1;
  bool final_pass = false;
  QRect changed;

  struct Result {
    std::shared_ptr<Pixmap> pixmap;
    std::shared_ptr<QImage> display;
  };
  // Nothing when memory ran out.
  [[nodiscard]] std::optional<Result> run() const {
    auto copy = copy_prefaulted(*from);
    if (!copy) return std::nullopt;
    Canvas canvas = Canvas::init_state(std::move(*copy));
    const PreviewBase& base = beneath->base;
    prepare_tile_canvas(canvas, base, static_cast<double>(box.x), static_cast<double>(box.y), scale);
    for (std::size_t i = 0; i < marks.size(); ++i)
      paint_group_entry(canvas, Entry{fill_only[i], &marks[i]}, base, document_scale, box.x, box.y, scale,
                        final_pass);
    auto pixels = std::make_shared<Pixmap>(std::move(canvas).into_pixmap());
    auto display = std::make_shared<QImage>(copy_prefaulted(*shown));
    if (display->isNull()) return std::nullopt;
    convert_changed(*pixels, *display, base, box, scale, changed);
    return Result{std::move(pixels), std::move(display)};
  }
};

}  // namespace

std::optional<PreviewRaster> PreviewFrame::render_annotation_group(const std::vector<Entry>& entries,
                                                                   int mode, bool final_pass) {
  live_tail_.clear();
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
    if (!final_pass && !e.fill_only && needs_pixels(*e.annotation)) base_needed = true;
    const PreviewRect r =
        intersect(render_bounds(*e.annotation, 1, base_.content(), state_.scale), base_.visible);
    reach.push_back(r);
    if (empty(r)) continue;
    area = area ? unite(*area, r) : r;
  }
  if (!area) return std::nullopt;
  const double scale = capped_scale(1.0, area->right - area->left, area->bottom - area->top);
  if (!(scale > 0)) return std::nullopt;
  const RasterBox box = raster_box(*area, scale);

  const std::uint64_t base_key = preview_base_key(base_, final_pass, base_needed, scale);

  auto& groups = caches_.group_raster_cache_;
  const GroupKey gk = group_key(mode);
  std::shared_ptr<Pixmap> start;
  std::size_t drawn_from = 0;
  // What was shown before appending, to be updated where the new marks lie instead of converted whole.
  std::shared_ptr<QImage> shown;
  bool shown_unshared = false;
  RasterBox shown_box;
  std::uint64_t shown_id = 0;
  if (auto it = groups.find(gk); it != groups.end()) {
    auto& g = it->second;
    if (const auto landed = std::exchange(g.landed, std::nullopt))
      painter_.image_updated(landed->before, g.image(), landed->changed);
    const bool same_frame = g.base_key == base_key && g.raster_scale == scale;
    const bool same_box = g.pixmap && g.origin_x == box.x && g.origin_y == box.y &&
                          g.pixmap->width() == box.width && g.pixmap->height() == box.height;
    const PreviewRaster shown_raster{g.image(), box.x / scale, box.y / scale, box.width / scale,
                                     box.height / scale};
    if (same_frame && g.keys == keys && same_box) {
      g.pending.reset();  // the marks it was making are gone again (an undo)
      g.last_frame = caches_.frame_counter_;
      return shown_raster;
    }
    const bool appended = same_frame && g.pixmap && g.keys.size() < keys.size() &&
                          std::equal(g.keys.begin(), g.keys.end(), keys.begin());
    if (appended && same_box &&
        std::all_of(entries.begin() + static_cast<std::ptrdiff_t>(g.keys.size()), entries.end(),
                    paints_live)) {
      const bool waiting = g.pending && g.pending->keys.size() <= keys.size() &&
                           std::equal(g.pending->keys.begin(), g.pending->keys.end(), keys.begin());
      if (waiting || append_aside(g, gk, entries, reach, box, scale, final_pass, keys)) {
        // Shown as it is, the appended marks painted live over it until their raster lands.
        for (std::size_t i = g.keys.size(); i < entries.size(); ++i)
          live_tail_.push_back(entries[i].annotation);
        g.last_frame = caches_.frame_counter_;
        return shown_raster;
      }
    }
    const RasterBox old_box{g.origin_x, g.origin_y, g.pixmap ? g.pixmap->width() : 0u,
                            g.pixmap ? g.pixmap->height() : 0u};
    if (appended) {
      // Only appended: keep what is drawn and draw the new marks onto it (a copy, while a job reads it).
      if (same_box && g.pixmap.use_count() == 1) {
        start = std::move(g.pixmap);
      } else if (auto grown = Pixmap::create(box.width, box.height)) {
        blit_pixmap(*grown, box.x, box.y, *g.pixmap, g.origin_x, g.origin_y);
        start = std::make_shared<Pixmap>(std::move(*grown));
      }
      if (start) {
        drawn_from = g.keys.size();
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
  std::optional<PreviewRect> dirty;
  for (std::size_t i = drawn_from; i < entries.size(); ++i) {
    paint_group_entry(*canvas, entries[i], base_, state_.scale, box.x, box.y, scale, final_pass);
    ++caches_.counters_.marks_drawn;
    if (!empty(reach[i])) dirty = dirty ? unite(*dirty, reach[i]) : reach[i];
  }
  ++caches_.counters_.groups_rasterised;
  auto pixels = std::make_shared<Pixmap>(std::move(*canvas).into_pixmap());
  QRect changed;
  std::shared_ptr<QImage> display =
      shown ? update_display(std::move(shown), shown_unshared, shown_box, *pixels, box, scale, dirty, changed)
            : nullptr;
  const bool updated = display != nullptr && shown_box.x == box.x && shown_box.y == box.y &&
                       shown_box.width == box.width && shown_box.height == box.height;
  if (!display) display = raster_to_image(*pixels, base_, box.x, box.y, scale);
  PreviewRasterCaches::GroupEntry entry;
  entry.combined_key = combined_key(base_key, keys);
  entry.keys = std::move(keys);
  entry.pixmap = std::move(pixels);
  entry.display = std::move(display);
  entry.display_id = render::new_display_image_id();
  entry.origin_x = box.x;
  entry.origin_y = box.y;
  entry.raster_scale = scale;
  entry.base_key = base_key;
  entry.last_frame = caches_.frame_counter_;
  const DisplayImage image = entry.image();
  groups.insert_or_assign(gk, std::move(entry));
  if (updated) painter_.image_updated(shown_id, image, changed);
  return PreviewRaster{image, box.x / scale, box.y / scale, box.width / scale, box.height / scale};
}

std::uint64_t PreviewFrame::combined_key(std::uint64_t base_key, const std::vector<std::uint64_t>& keys) {
  SipHasher13 h;
  h.write_u64(base_key);
  h.write_u64(keys.size());
  for (auto k : keys) h.write_u64(k);
  return h.finish();
}

// Hands the marks appended to `g` to a job that draws them onto a copy of its raster, if the painter has a
// thread for it. The job's raster replaces `g`'s when it lands, unless `g` has gone or moved on by then.
bool PreviewFrame::append_aside(PreviewRasterCaches::GroupEntry& g, const GroupKey& gk,
                                const std::vector<Entry>& entries, const std::vector<PreviewRect>& reach,
                                const RasterBox& box, double scale, bool final_pass,
                                const std::vector<std::uint64_t>& keys) {
  if (!g.display || g.display->isNull()) return false;
  auto job = std::make_shared<AppendJob>();
  job->from = g.pixmap;
  job->shown = g.display;
  job->beneath = std::make_unique<OwnedBase>(base_);
  job->box = box;
  job->scale = scale;
  job->document_scale = state_.scale;
  job->final_pass = final_pass;
  std::optional<PreviewRect> dirty;
  for (std::size_t i = g.keys.size(); i < entries.size(); ++i) {
    job->marks.push_back(*entries[i].annotation);
    job->fill_only.push_back(entries[i].fill_only);
    if (!empty(reach[i])) dirty = dirty ? unite(*dirty, reach[i]) : reach[i];
  }
  if (dirty) job->changed = changed_pixels(*dirty, scale, box);
  const std::uint64_t token = ++caches_.last_token_;
  PreviewRasterCaches* caches = &caches_;
  const std::uint64_t base_key = g.base_key;
  const std::uint64_t before = g.display_id;
  auto work = [job, caches, gk, token, keys, base_key, before]() mutable -> PreviewPainter::Aside {
    std::optional<AppendJob::Result> made = job->run();
    const QRect changed = job->changed;
    job.reset();  // the old raster need not live until the landing
    render::DisplayImage after;
    if (made) after = {made->display, render::new_display_image_id()};
    auto land = [made = std::move(made), caches, gk, token, keys = std::move(keys), base_key, changed, before,
                 id = after.id](PreviewPainter::Leftovers& leftovers) mutable {
      auto it = caches->group_raster_cache_.find(gk);
      if (it == caches->group_raster_cache_.end()) return false;
      auto& entry = it->second;
      if (!entry.pending || entry.pending->token != token) return false;
      entry.pending.reset();
      if (!made || entry.display_id != before) return false;  // the next frame draws the marks itself
      if (entry.display) caches->retired_images_.push_back({nullptr, entry.display_id});
      entry.landed = PreviewRasterCaches::GroupEntry::Landed{before, changed};
      entry.combined_key = combined_key(base_key, keys);
      entry.keys = std::move(keys);
      leftovers.push_back(std::exchange(entry.pixmap, std::move(made->pixmap)));
      leftovers.push_back(std::exchange(entry.display, std::move(made->display)));
      entry.display_id = id;
      return true;
    };
    return {std::move(after), changed, std::move(land)};
  };
  const QRectF area =
      dirty ? QRectF(QPointF(dirty->left, dirty->top), QPointF(dirty->right, dirty->bottom)) : QRectF();
  if (!painter_.run_aside(before, std::move(work), area)) return false;
  g.pending = PreviewRasterCaches::GroupEntry::Pending{token, keys};
  ++caches_.counters_.groups_deferred;
  return true;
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
    changed = changed_pixels(*dirty, scale, box);
    convert_changed(pixels, *image, base_, box, scale, changed);
  }
  return image;
}

}  // namespace kestrova
