#pragma once
// The editor's live preview of the marks: the working list is flattened into cached CPU rasters (groups at
// image resolution, single marks at device resolution) that the window paints over the screenshot at the
// current zoom. Unchanged groups are reused, appended marks are drawn onto the cached group alone, a moved
// mark keeps its raster (keys exclude position), and rasters unused for a few frames are released.
//
// UI thread only: `PreviewRasterCaches` is owned by the editor canvas on the UI thread and borrowed by each
// frame. Marks appended to a shown group may be drawn by a job on another thread
// (`PreviewPainter::run_aside`) that owns what it reads (the old raster shared read-only, copies of the marks
// and of what lies beneath) and draws onto its own copy; its result is installed by its landing, on the UI
// thread, into the caches it came from, which outlive it (the window's last for the process). Window
// painting goes through `PreviewPainter` (quads, paths, images, and the release of painted images), so tests
// record what a frame paints. The preview differs from the export by design: a
// pixelation's grid is anchored at the visible rectangle.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QPainterPath>
#include <QRect>

#include "app/annotation/annotation.h"
#include "app/annotation/editor_document.h"
#include "app/render/canvas.h"
#include "app/render/color_detection.h"
#include "app/render/images.h"

class QPainter;

namespace kestrova {

// A window's release of the images it has painted: Qt keeps no atlas, but a window may hold what it made
// of an image (a scaled copy, an upload) until it is told the image is no longer painted.
class WindowImageRelease {
 public:
  virtual ~WindowImageRelease() = default;
  virtual void release_image(const render::DisplayImage& image) = 0;
};

// What a frame paints in the window, in logical screen pixels.
class PreviewPainter : public WindowImageRelease {
 public:
  virtual void paint_image(const render::DisplayImage& image, const QRectF& target) = 0;
  // A rounded quad: `fill` inside, a `border_width` border in `border`.
  virtual void paint_quad(const QRectF& rect, render::Color fill, double border_width, render::Color border,
                          double radius) = 0;
  virtual void paint_path(const QPainterPath& path, render::Color color) = 0;
  // Image `before` was redrawn as `after` (the same size), different only within `changed` (its pixels):
  // what is kept of `before` may serve `after` once that part is made again. `before` is released later.
  virtual void image_updated(std::uint64_t before, const render::DisplayImage& after, const QRect& changed) {
    (void)before, (void)after, (void)changed;
  }
  // What of the window this frame repaints, in its coordinates; none for all of it. What lies wholly
  // outside may be left out.
  [[nodiscard]] virtual std::optional<QRectF> visible_area() const { return std::nullopt; }
  // What a job left to another thread made: the display image that replaces image `before`, different
  // from it within `changed` (its pixels), and its landing, which installs it on the painting thread and
  // says whether it did (a document that moved on meanwhile drops it). The buffers it replaced go to
  // `Leftovers`, for the painter to free where freeing them keeps no frame waiting.
  using Leftovers = std::vector<std::shared_ptr<const void>>;
  using Landing = std::move_only_function<bool(Leftovers&)>;
  struct Aside {
    render::DisplayImage after;  // none when nothing was made
    QRect changed;
    Landing land;
  };
  // What a frame may leave to another thread: `work` runs there, then its landing on the painting thread,
  // followed by a repaint of `area` (image pixels). `before` is the image shown meanwhile, so the painter
  // may redraw its own copies of it aside too. False when this painter has no other thread: the frame then
  // does the work itself.
  virtual bool run_aside(std::uint64_t before, std::move_only_function<Aside()> work, const QRectF& area) {
    (void)before, (void)work, (void)area;
    return false;
  }
};

// Paints on a QPainter; images are drawn as they are, release drops nothing (Qt keeps no atlas), but it is
// counted.
class QPainterPreviewPainter final : public PreviewPainter {
 public:
  explicit QPainterPreviewPainter(QPainter& painter) : painter_(painter) {}
  void paint_image(const render::DisplayImage& image, const QRectF& target) override;
  void paint_quad(const QRectF& rect, render::Color fill, double border_width, render::Color border,
                  double radius) override;
  void paint_path(const QPainterPath& path, render::Color color) override;
  void release_image(const render::DisplayImage& image) override;
  [[nodiscard]] std::uint64_t released() const { return released_; }

 private:
  QPainter& painter_;
  std::uint64_t released_ = 0;
};

// The pixels a preview composes with: the screenshot as straight RGBA (shared, immutable).
struct PreviewPixels {
  std::shared_ptr<const render::RgbaImage> image;
  std::uint64_t id = 0;  // identity of those pixels, part of the cache keys
};

// An attached layer's image where the window paints it over the marks, in output pixels.
struct PlacedLayerImage {
  std::shared_ptr<const render::RgbaImage> image;  // straight RGBA
  std::uint64_t id = 0;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t source_x = 0, source_y = 0;  // where the shown part starts in the image
};

using Rgb = std::array<std::uint8_t, 3>;

// What a blurred or pixelated redaction over transparent pixels is laid on: `backdrop_a` when the output is
// the composed one (the theme's first palette colour), `backdrop_b` the stage behind the output.
struct PreviewBackdrops {
  Rgb backdrop_a{}, backdrop_b{};
};

// The snapshot the editor window hands to the preview every frame.
struct CanvasRenderState {
  std::optional<Annotation> in_progress;
  std::vector<Annotation> annotations;  // z-order, first drawn first
  WallpaperSettings wallpaper;          // lengths already scaled and rounded
  std::vector<std::string> selected_ids;
  std::vector<ImageLayer> layers;
  std::optional<std::string> editing_text_id;
  std::optional<PreviewPixels> image_pixels;
  std::vector<PlacedLayerImage> layer_images;
  // The composed output (wallpaper, frame and screenshot) from the window's background render.
  std::optional<PreviewPixels> composite_primary, composite_secondary;
  bool composite_ready = false;  // `composite_primary` is what lies beneath the marks
  render::FrameInsets frame_insets;
  double scale = 1;
  double spacing = 0;
  float image_width = 0, image_height = 0;
  float zoom = 1;
  bool image_opaque = false;
  bool drag_in_progress = false;
  bool gesture_in_progress = false;
};

struct PreviewRect {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// One prepared raster and where it lies, in image units.
struct PreviewRaster {
  render::DisplayImage image;
  double x = 0, y = 0, width = 0, height = 0;
};

// The per-thread caches of the preview, members of one UI-thread object.
class PreviewRasterCaches {
 public:
  struct Counters {
    std::uint64_t groups_rasterised = 0;  // group rasters made or extended
    std::uint64_t marks_drawn = 0;        // marks drawn into group rasters
    std::uint64_t singles_rasterised = 0;
    std::uint64_t redactions_rasterised = 0;  // marks rendered on their own over what lies beneath
    std::uint64_t outlines_rasterised = 0;    // selection outlines of freehand marks while dragging
    std::uint64_t released = 0;               // images handed to the painter's release
    std::uint64_t groups_deferred = 0;        // group rasters extended on another thread
  };
  [[nodiscard]] const Counters& counters() const { return counters_; }
  [[nodiscard]] std::size_t group_count() const { return group_raster_cache_.size(); }
  [[nodiscard]] std::size_t single_count() const { return annotation_raster_cache_.size(); }
  // Group rasters whose appended marks are being drawn on another thread.
  [[nodiscard]] std::size_t pending_count() const;
  // Empties every cache; each dropped image goes to `release` when given.
  void clear_preview_caches(WindowImageRelease* release);

 private:
  friend class PreviewFrame;
  struct SingleEntry {
    PreviewRaster raster;  // rectangle relative to the mark's anchor
    std::uint64_t last_frame = 0;
  };
  struct GroupEntry {
    std::vector<std::uint64_t> keys;
    // Shared with a job that draws appended marks onto its own copy; drawn on in place only when unshared.
    std::shared_ptr<render::Pixmap> pixmap;
    // The pixmap converted for display; updated in place where marks were appended while nobody else holds
    // it.
    std::shared_ptr<QImage> display;
    std::uint64_t display_id = 0;
    [[nodiscard]] render::DisplayImage image() const { return {display, display_id}; }
    std::int64_t origin_x = 0, origin_y = 0;
    double raster_scale = 1;
    std::uint64_t base_key = 0;
    std::uint64_t combined_key = 0;
    std::uint64_t last_frame = 0;
    // Marks appended after `keys` are being drawn onto a copy on another thread; meanwhile frames show
    // this raster with those marks painted live over it. A job whose token no longer matches is dropped.
    struct Pending {
      std::uint64_t token = 0;
      std::vector<std::uint64_t> keys;  // what the copy will hold
    };
    std::optional<Pending> pending;
    // A job's raster landed in place of the display image `before`, different within `changed`: the next
    // frame tells the painter.
    struct Landed {
      std::uint64_t before = 0;
      QRect changed;
    };
    std::optional<Landed> landed;
  };
  std::map<std::uint64_t, SingleEntry> annotation_raster_cache_;
  std::map<std::uint64_t, SingleEntry> redaction_raster_cache_;
  std::map<std::uint64_t, SingleEntry> redaction_drag_cache_;
  std::map<std::tuple<bool, std::uint64_t, int>, GroupEntry> group_raster_cache_;
  std::vector<render::DisplayImage> retired_images_;
  std::uint64_t frame_counter_ = 0;
  std::uint64_t last_token_ = 0;  // of the newest group job
  Counters counters_;
};

// The UI thread's preview caches, created on first use; the editor canvas borrows them for each frame and
// the idle reclaim empties them.
[[nodiscard]] PreviewRasterCaches& ui_preview_caches();

// Paints one frame of the marks. `origin` is the screen position of image pixel (0, 0); `device_scale` the
// window's pixels per logical pixel.
// `use_composite_size`: the output takes the size of the composed image when there is one.
void prepare_preview_raster(PreviewPainter& painter, PreviewRasterCaches& caches, double origin_x,
                            double origin_y, const CanvasRenderState& state, render::Color selection_color,
                            double device_scale = 1, const PreviewBackdrops& backdrops = {},
                            bool use_composite_size = false);

// The mark's bounds padded for what its stroke, head, text box or blur reach; a blur's reach lost at an edge
// of `content` is added on the other side. `scale`: the screenshot's pixel scale.
[[nodiscard]] PreviewRect render_bounds(const Annotation& annotation, double raster_scale,
                                        const PreviewRect& content, double scale = 1);

// The key of a mark's look: kind and visual fields relative to its anchor, so moving keeps it.
[[nodiscard]] std::uint64_t annotation_key(const Annotation& annotation);

}  // namespace kestrova
