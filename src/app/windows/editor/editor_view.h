#pragma once
// The state of one annotation editor window, without its widgets: the edited document with its undo history,
// the view (zoom and its automatic fit), the snapshot the canvas paints from, and the debounced write of the
// document into its capture history entry. The window's widgets paint this state and forward their events.
//
// UI thread only. The persist steps are the seam to time and to the background: the window binds a timer
// and `run_in_background`, tests a fake clock and a recording writer. Results come back on the UI thread;
// one that arrives after the view is gone is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "app/annotation/editor_document.h"
#include "app/config/settings_config.h"
#include "app/context/window_sizes.h"
#include "app/history/history_store.h"
#include "app/render/color_detection.h"
#include "app/render/hit_geometry.h"
#include "app/render/images.h"
#include "app/windows/editor/editor_tool.h"
#include "app/windows/editor/preview_tasks.h"
#include "app/windows/editor/stage/preview_raster.h"
#include "app/windows/editor/stage/stage_raster_caches.h"

namespace kestrova {

// A screenshot as an editor window holds it: straight RGBA for the marks' effects and the exports, the
// display image (BGRA) and its tiles for painting. Made on a background thread.
struct EditorImage {
  std::uint32_t width = 0, height = 0;
  PreviewPixels pixels;
  render::DisplayImage display;
  std::vector<render::DisplayTile> tiles;  // empty unless a side exceeds 16384 pixels
  bool opaque = false;                     // every pixel has alpha 255; false without pixels
};

// Converts a decoded picture to 8-bit RGBA and builds the display image and tiles, in `display_pages` when
// that is a Format_ARGB32 image of the picture's size. Any thread.
[[nodiscard]] EditorImage make_editor_image(render::DecodedImage decoded,
                                            std::shared_ptr<QImage> display_pages = nullptr);

// `image` cut to `crop`, which lies within it; a picture still pending (no pixels yet) takes only the size.
[[nodiscard]] EditorImage cut_editor_image(const EditorImage& image, const ImageCrop& crop);

// Annotations shared between undo entries: an entry copies only the marks that changed.
using AnnotationList = std::vector<std::shared_ptr<const Annotation>>;

[[nodiscard]] AnnotationList share_annotations(std::vector<Annotation> annotations);
[[nodiscard]] std::vector<Annotation> annotation_values(const AnnotationList& list);
// Equal marks in equal order (a shared mark is equal to itself without a look at it).
[[nodiscard]] bool same_annotations(const AnnotationList& a, const AnnotationList& b);

// A crop rectangle in image pixels; width and height are negative while one is drawn up or left.
struct CropRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CropRect&) const = default;
};

// The pointer gestures on the canvas, in image pixels. At most one of the handle drag, the selection move,
// the marquee, the crop drag and the drawing is active at a time.
struct GestureState {
  struct HandleDrag {
    HandleKind handle = HandleKind::TopLeft;
    Point press, last;
    std::optional<AnnotationList> before;  // taken at the first change
    // The mark's geometry at the press.
    Point anchor, corner;  // boxes: the opposite corner and the grabbed one
    double box_width = 0, box_height = 0, font_size = 0, rotation = 0, start_angle = 0;
    Point center;
  };
  struct SelectionMove {
    Point start, last;
    std::optional<AnnotationList> before;
  };
  struct Marquee {
    Point start, current;
  };
  struct CropDrag {
    std::optional<std::uint8_t> corner;  // none: a move
    Point press;
    CropRect at_press;
  };
  bool drawing = false;
  Point draw_start;
  std::optional<HandleDrag> drag;
  std::optional<SelectionMove> move;
  std::optional<Marquee> marquee;
  std::optional<CropDrag> crop_drag;
  std::optional<Point> pending_move;
  std::vector<Point> pending_points;
  bool pending_points_shift = false;
  bool apply_scheduled = false;
  [[nodiscard]] bool active() const { return drawing || drag || move || marquee || crop_drag; }
};

// What a stage raster is rendered from: the composition around the screenshot at the preview scale.
struct StageRasterRequest {
  std::shared_ptr<const render::RgbaImage> image;  // compared by identity
  WallpaperSettings wallpaper;                     // unscaled
  std::vector<ImageLayer> layers;
  double scale = 1;
  double window_scale = 1;
  std::uint32_t width = 0, height = 0;  // the screenshot's
  bool operator==(const StageRasterRequest&) const = default;
};

// The composition the job rendered, as the canvas draws it.
struct StageRasterResult {
  std::optional<render::DisplayImage> composite;
  std::vector<render::DisplayTile> tiles;  // views into `composite`; empty unless a side exceeds 16384
  // When the job was asked for it: the wallpaper's background alone with its blur and grain, of the
  // composition's proportions, which the canvas shows while a later raster is on its way.
  std::optional<render::DisplayImage> background;
};

// Runs `job` off the UI thread and hands its result to `done` on the UI thread (not after the view went).
using StageJobRunner =
    std::function<void(std::function<StageRasterResult()> job, std::function<void(StageRasterResult)> done)>;

// Renders a request's composition without marks, as the export draws it. Any thread. `superseded` is set
// once a newer request waits behind the job: its raster will show only until that one lands.
using StageRenderer =
    std::function<StageRasterResult(const StageRasterRequest&, const std::atomic<bool>& superseded)>;
// Renders a request's background alone, blurred and grained, for a composition of width × height. Any
// thread; none when it has no gradient or picture or nothing could be made.
using StageBackgroundRenderer = std::function<std::optional<render::DisplayImage>(
    const StageRasterRequest&, std::uint32_t width, std::uint32_t height)>;

// The document handed to a debounced write.
struct EditorDocumentSnapshot {
  AnnotationList annotations;
  WallpaperSettings wallpaper;
  std::vector<ImageLayer> layers;
  std::optional<ImageCrop> crop;
  [[nodiscard]] PersistedEditorState to_state() const;
  friend bool operator==(const EditorDocumentSnapshot& a, const EditorDocumentSnapshot& b) {
    return a.wallpaper == b.wallpaper && a.layers == b.layers && a.crop == b.crop &&
           same_annotations(a.annotations, b.annotations);
  }
};

// The largest n among ids "ann-{n}" (one leading "+" allowed, n an unsigned 32-bit decimal); 0 for none.
[[nodiscard]] std::uint32_t annotation_id_counter(const std::vector<Annotation>& annotations);

// The window's size on opening, in logical pixels. `work_area`: the primary display's work area, none when
// there is no display. `remembered`: the size stored under "screenshot-editor".
struct EditorWindowSize {
  float width = 0, height = 0;
  float min_width = 0, min_height = 0;
  bool operator==(const EditorWindowSize&) const = default;
};
[[nodiscard]] EditorWindowSize editor_window_size(float image_width, float image_height,
                                                  std::optional<QSizeF> work_area,
                                                  std::optional<WindowSize> remembered);

// The zoom that fits a document of dw × dh into a viewport of vw × vh (the wallpaper sheet takes 320 px
// while its tool is on), rounded to hundredths and kept within 0.25 .. 2; none for an empty document.
[[nodiscard]] std::optional<float> fit_zoom(float vw, float vh, bool wallpaper_tool, float dw, float dh);

// Zoom limits of `set_editor_zoom`; the fit enlarges at most to 2.
inline constexpr float kMinZoom = 0.25F;
inline constexpr float kMaxZoom = 4.0F;

// Window position to image pixel: (window − bounds origin) / max(zoom, 0.0001), raised to 0 when not above
// it; (0, 0) before the first frame recorded the image's bounds.
[[nodiscard]] QPointF window_to_image_point(const std::optional<QRectF>& image_bounds, float zoom,
                                            QPointF window);

// What the canvas draws behind the screenshot while no stage raster exists.
struct CanvasBackground {
  enum class Kind : std::uint8_t { Solid, Linear, Image };
  Kind kind = Kind::Solid;
  std::string first, last;  // colour texts (Solid uses `first`)
  double angle = 0;         // degrees
  render::DisplayImage image;
  bool cover = false;
};

// A picture behind the screenshot that the window loads off the UI thread: a built-in artwork by its id
// (rasterised at 800 × 600), or what a wallpaper's `backgroundImage` names (a custom background's id, a data
// URL or a file path).
struct BackgroundSource {
  enum class Kind : std::uint8_t { Artwork, Picture };
  Kind kind = Kind::Picture;
  std::string text;
  auto operator<=>(const BackgroundSource&) const = default;
};

// The image region under the zoom control, in image pixels.
struct ZoomBackdropRegion {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ZoomBackdropRegion&) const = default;
};

// The region when the control (window pixels) lies wholly over the image whose area starts at
// `image_bounds`' origin; none when either is unknown, the zoom or the control is empty, or the control
// reaches past the image.
[[nodiscard]] std::optional<ZoomBackdropRegion> zoom_backdrop_region(
    const std::optional<QRectF>& control, const std::optional<QRectF>& image_bounds, float zoom,
    std::uint32_t image_width, std::uint32_t image_height);
// The region cut out of straight RGBA pixels (clamped to them) and box-blurred with the value 12; none when
// it leaves nothing or cannot be converted. Any thread.
[[nodiscard]] std::optional<render::DisplayImage> make_zoom_backdrop(const render::RgbaImage& pixels,
                                                                     const ZoomBackdropRegion& region);

// The canvas's snapshot: what the preview painter reads, plus the canvas's own layout inputs. Rebuilt by
// `refresh_canvas`; during a drag only what moves is copied in.
struct CanvasSnapshot {
  CanvasRenderState render;  // wallpaper already scaled by `render.scale` (the preview scale)
  render::DisplayImage display_image;
  std::vector<render::DisplayTile> tiles;
  std::optional<CanvasBackground> background;
  std::optional<std::string> edge_color;
  std::optional<QRectF> marquee_rect, crop_rect;
  bool move_active = false, handle_drag_active = false;
  std::optional<render::DisplayImage> background_raster, composite_raster;  // the stage raster job's
  // The wallpaper (at the preview scale) the composite raster was made for while it lags behind the
  // document's geometry (a slider on the way); none when it was made for the document's.
  std::optional<WallpaperSettings> raster_wallpaper;
  bool raster_covers_image = false;
  std::vector<render::DisplayTile> patches;  // the composite raster's tiles when a side exceeds 16384
  std::uint64_t version = 0;
};

// The canvas's layout decisions, derived from the snapshot once per frame.
struct CanvasFlags {
  bool composition_visible = false;
  bool framed_inset = false;
  bool raster_pending = false;
  bool prepared_image = false;
  bool paint_over_composition = false;
  bool overlay_in_composition = false;
  bool plain_corners = false;
  bool soft_edges = false;
  bool image_on_background = false;
  bool operator==(const CanvasFlags&) const = default;
};
[[nodiscard]] CanvasFlags canvas_flags(const CanvasSnapshot& snapshot);

// Where the canvas lays out a snapshot's composition were its wallpaper `w` (the snapshot's own, or the one
// its raster was made for), in image pixels at the preview scale before the zoom.
struct StageGeometry {
  double width = 0, height = 0;  // the composition
  double x = 0, y = 0;           // the canvas's image box (the marks' origin) is at (x, y + title_bar)
  double title_bar = 0;
  double inset_band = 0;
  double image_width = 0, image_height = 0;   // the screenshot's shown part
  double screenshot_x = 0, screenshot_y = 0;  // where the composition shows the screenshot's shown part
};
[[nodiscard]] StageGeometry stage_geometry(const CanvasSnapshot& snapshot, const WallpaperSettings& w);

// Where the composite raster lies in the composition's coordinates (before the zoom): over the whole
// composition when made for the document's geometry; else at its own size, placed so that its screenshot
// lies where the document's does (the marks are drawn there).
[[nodiscard]] QRectF stage_raster_box(const CanvasSnapshot& snapshot);

// How the history entry's write went; failures make the next refresh schedule the document again.
using EditorPersistResult = EditorStateWrite;

struct EditorPersistSteps {
  // Calls `fire` once after `delay` on the UI thread; a new call replaces (cancels) the pending one, and
  // `cancel` drops it.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)> schedule;
  std::function<void()> cancel;
  // Writes the document into the entry whose path is `source_path`, off the UI thread, unless `cancelled` is
  // set by then; then calls `done` on the UI thread with the result (not after a cancel).
  std::function<void(std::string source_path, PersistedEditorState state, std::uint64_t generation,
                     std::shared_ptr<const std::atomic<bool>> cancelled,
                     std::function<void(EditorPersistResult)> done)>
      write;
};

inline constexpr std::chrono::milliseconds kPersistDelay{500};

// What an opened editor's image holds: the file's whole picture (cut to the document's crop on opening), or
// a picture already cut to it (an editor's own, handed back).
enum class OpenedPicture : std::uint8_t { WholeFile, DocumentCrop };

struct EditorOpenState {
  std::string source_path;  // empty: the document is never written into the history
  EditorImage image;
  PersistedEditorState document;
  OpenedPicture picture = OpenedPicture::WholeFile;
  EditorPreferences preferences;
  double window_scale = 1;
};

class EditorView {
 public:
  EditorView(EditorOpenState state, EditorPersistSteps steps);
  ~EditorView();
  EditorView(const EditorView&) = delete;
  EditorView& operator=(const EditorView&) = delete;

  // Document.
  [[nodiscard]] const std::string& source_path() const { return source_path_; }
  [[nodiscard]] const EditorImage& image() const { return image_; }
  [[nodiscard]] const AnnotationList& current_annotations() const { return history_[history_cursor_]; }
  [[nodiscard]] std::size_t history_size() const { return history_.size(); }
  [[nodiscard]] std::size_t history_cursor() const { return history_cursor_; }
  [[nodiscard]] bool can_undo() const { return history_cursor_ > 0; }
  [[nodiscard]] bool can_redo() const { return history_cursor_ + 1 < history_.size(); }
  // Drops the redo tail, appends `list` and moves the cursor to it.
  void push_undo_snapshot(AnnotationList list);
  void replace_current_annotations(AnnotationList list);
  // Steps back; right after a crop, brings the image before it back as a new entry.
  bool undo();
  bool redo();
  [[nodiscard]] const WallpaperSettings& wallpaper() const { return wallpaper_; }
  void set_wallpaper(WallpaperSettings wallpaper) { wallpaper_ = std::move(wallpaper); }
  [[nodiscard]] const std::vector<ImageLayer>& layers() const { return layers_; }
  void set_layers(std::vector<ImageLayer> layers) { layers_ = std::move(layers); }
  // Appends an attached image (its URL, natural size and edge) with the next layer id, then refreshes.
  void add_image_layer(std::string image_url, double width, double height, LayerEdge edge);
  [[nodiscard]] EditorDocumentSnapshot document() const;
  // The next id: "ann-{}" or "layer-{position}-{}", both from the one counter.
  [[nodiscard]] std::string next_annotation_id();
  [[nodiscard]] std::string next_layer_id(std::size_t position);
  [[nodiscard]] std::uint32_t annotation_counter() const { return next_annotation_number_; }

  // Editing state the drawing tools set; while any is on, nothing is written into the history.
  std::optional<Annotation> in_progress;
  bool moving = false;
  bool handle_drag = false;
  std::vector<std::string> selection;
  GestureState gesture;
  StrokeBoxCache stroke_boxes;           // the hit tests' stroke boxes, kept between clicks
  std::optional<CropRect> pending_crop;  // only while the tool is crop
  // The document before the last applied crop, until the next undo or undo step.
  struct CropUndo {
    AnnotationList before;
    EditorImage image;
    std::optional<ImageCrop> crop;
  };
  std::optional<CropUndo> crop_undo;
  // Replaces the screenshot (a crop or its undo); the content bounds follow it.
  void set_image(EditorImage image);
  // The part of the file the screenshot shows, kept in the document; none: the whole file.
  [[nodiscard]] const std::optional<ImageCrop>& crop() const { return crop_; }
  void set_crop(std::optional<ImageCrop> crop) { crop_ = crop; }
  // The file's picture, decoded after the window opened: cut to the document's crop first. A picture
  // that the crop no longer fits is shown whole.
  void hand_in_file_image(EditorImage image);
  // The id of the text mark open in the inline text box; its working copy is `in_progress`.
  std::optional<std::string> inline_text;

  // Tool and its styles.
  [[nodiscard]] EditorTool tool() const { return tool_; }
  void set_tool(EditorTool tool) { tool_ = tool; }
  [[nodiscard]] const EditorPreferences& tool_styles() const { return styles_; }
  [[nodiscard]] EditorPreferences& tool_styles() { return styles_; }

  // View.
  [[nodiscard]] float zoom() const { return zoom_; }
  // Keeps the zoom within 0.25 .. 4 (a value that is not a number is ignored); true when it changed.
  bool set_editor_zoom(float zoom);
  [[nodiscard]] double preview_scale() const { return preview_scale_; }
  // The outer size of what the canvas lays out, in image pixels at the preview scale.
  [[nodiscard]] QSizeF document_size() const;
  // The render's bookkeeping for a viewport (logical pixels) and the window's scale: preview scale, the
  // automatic fit when one of its inputs changed, then the canvas snapshot. True when the zoom changed.
  bool update_for_render(float viewport_width, float viewport_height, double window_scale);
  bool pan_modifier_held = false;
  std::optional<LayerEdge> drag_over_edge;  // while a picture file is dragged over the canvas
  bool capture_mode = false;
  [[nodiscard]] bool edge_targets_shown() const { return capture_mode || pan_modifier_held; }

  // Content detection: with `balance` on, the screenshot's uniform border, which the layout trims; off, none.
  // Run on opening and whenever the wallpaper or the image changes.
  void refresh_content_bounds();
  // With an inset band and no edge colour yet, the dominant colour of the content rectangle's border, so
  // the band shows in it before the stage raster lands.
  void sample_edge_color_when_needed();
  [[nodiscard]] const render::ContentBoundsCache& content_bounds() const { return content_bounds_; }

  // Background pictures. A refresh that needs one it has not asked for calls the loader once (the window
  // decodes it in the background); `background_loaded` hands the result back (none: it could not be made,
  // and a picture shows the stand-in colour) and refreshes the canvas.
  // Binding one refreshes the canvas, which asks for what the document shows.
  void set_background_loader(std::function<void(BackgroundSource)> loader) {
    background_loader_ = std::move(loader);
    refresh_canvas();
  }
  void background_loaded(const BackgroundSource& source, std::optional<render::DisplayImage> image);

  // The zoom control's blurred backdrop, kept while the region under the control stays the same. True when
  // it appeared, went or changed its region (the window renders once more).
  bool update_zoom_backdrop(const std::optional<QRectF>& control_bounds,
                            const std::optional<QRectF>& image_bounds);
  [[nodiscard]] const std::optional<render::DisplayImage>& zoom_backdrop() const { return zoom_backdrop_; }

  // Images the window no longer paints (a replaced zoom backdrop or stage raster) go to `release` at the
  // next paint, not on the spot: the frame being painted may still hold them. With no stage job running,
  // the stage's spare buffers are freed then too.
  void release_retired_images(WindowImageRelease& release);

  // Canvas.
  [[nodiscard]] const CanvasSnapshot& canvas_snapshot() const { return snapshot_; }
  // Rebuilds the snapshot from the document, then schedules the write when the document changed.
  void refresh_canvas();
  // Only what a drag moves: the selected marks (when the list keeps its ids) and the editing state.
  void sync_canvas_during_drag();

  // Stage raster: the composition is rendered off the UI thread, one job at a time; changes during a job
  // run one more after it. Without a wallpaper or layers there is none and the shown one is released. While
  // only padding, inset, corners, shadow, spacing, blur or noise moved on, every raster that lands is shown
  // (placed for its own geometry, `CanvasSnapshot::raster_wallpaper`) until the one for the document's lands;
  // any other change releases the shown raster at once, unless it only chose a picture or artwork still
  // loading, which the raster's own job decodes: the shown one stays until that lands.
  // With `background`, a blurred or grained background is also rendered on its own by the first job for
  // it and kept while the document keeps that background (the same gradient or picture, still blurred or
  // grained): while no raster shows (the frame or the layers changed) the canvas draws it under the
  // screenshot instead of the background without its blur and grain.
  void bind_stage_raster(StageJobRunner runner, StageRenderer renderer,
                         StageBackgroundRenderer background = {}) {
    stage_runner_ = std::move(runner), stage_renderer_ = std::move(renderer);
    stage_background_renderer_ = std::move(background);
    schedule_stage_raster();
  }
  void schedule_stage_raster();
  // What the stage jobs keep between jobs; the renderer bound above takes it along to each job.
  [[nodiscard]] const std::shared_ptr<StageRasterCaches>& stage_caches() const { return stage_caches_; }
  [[nodiscard]] std::optional<StageRasterRequest> build_stage_raster_request() const;
  // Called when a shown raster was released or a new one landed; the window repaints.
  std::function<void()> on_stage_raster;

  // Persisting.
  [[nodiscard]] const std::optional<EditorDocumentSnapshot>& scheduled_snapshot() const {
    return scheduled_snapshot_;
  }
  [[nodiscard]] EditorPersistence& persistence() { return persistence_; }
  // The close: cancels the pending write and hands the current document to the background write at once
  // (without write steps, writes it here through `persistence()`).
  void flush_on_close();
  // The file and its entry are gone: nothing is written back from now on.
  void forget_source_path();

 private:
  void schedule_persist();
  void copy_editing_state();  // the editing fields into the snapshot, with a new version
  [[nodiscard]] std::optional<CanvasBackground> resolve_background();
  // The loaded picture; none while loading (the first ask starts the load) or when it failed.
  [[nodiscard]] std::optional<render::DisplayImage> background_image_for(const BackgroundSource& source);

  std::string source_path_;
  EditorImage image_;
  std::vector<AnnotationList> history_;  // never empty
  std::size_t history_cursor_ = 0;       // < history_.size()
  WallpaperSettings wallpaper_;
  std::vector<ImageLayer> layers_;
  std::optional<ImageCrop> crop_;
  std::uint32_t next_annotation_number_ = 0;
  EditorTool tool_ = EditorTool::Select;
  EditorPreferences styles_;

  float zoom_ = 1;
  double preview_scale_ = 1;
  double window_scale_ = 1;
  struct FitMemo {
    float vw, vh;
    bool wallpaper_tool;
    float dw, dh;
    bool operator==(const FitMemo&) const = default;
  };
  std::optional<FitMemo> fit_memo_;  // none: never fitted

  CanvasSnapshot snapshot_;
  render::ContentBoundsCache content_bounds_;

  struct LoadedBackground {
    bool done = false;
    std::optional<render::DisplayImage> image;
  };
  std::map<BackgroundSource, LoadedBackground> backgrounds_;  // asked for, loading or loaded
  std::function<void(BackgroundSource)> background_loader_;

  std::optional<ZoomBackdropRegion> zoom_backdrop_region_;
  std::optional<render::DisplayImage> zoom_backdrop_;

  StageJobRunner stage_runner_;
  StageRenderer stage_renderer_;
  StageBackgroundRenderer stage_background_renderer_;
  // The background a job rendered on its own, under the wallpaper it was rendered for; kept while the
  // document's background stays the same and blurred or grained.
  struct ProcessedBackground {
    WallpaperSettings wallpaper;
    render::DisplayImage image;
  };
  std::optional<ProcessedBackground> processed_background_;
  void release_processed_background();
  // Loaded, or a gradient of colours; a picture or artwork still loading (or that failed) is not.
  [[nodiscard]] bool background_available(const WallpaperSettings& w);
  std::shared_ptr<StageRasterCaches> stage_caches_ = std::make_shared<StageRasterCaches>();
  bool stage_in_flight_ = false, stage_rerun_ = false;
  std::shared_ptr<std::atomic<bool>> stage_superseded_;  // the running job's; set with stage_rerun_
  std::optional<StageRasterRequest> last_stage_request_, rendered_stage_request_;
  std::optional<render::DisplayImage> stage_composite_;
  std::vector<render::DisplayTile> stage_patches_;
  std::vector<render::DisplayImage> retired_images_;
  void retire_stage_images();
  void land_stage_raster(StageRasterRequest request, StageRasterResult result);
  // The shown raster's placement for the document's geometry now (`now`: the current request).
  void place_stage_raster(const std::optional<StageRasterRequest>& now);

  EditorPersistSteps steps_;
  EditorPersistence persistence_;
  std::optional<EditorDocumentSnapshot> scheduled_snapshot_;
  std::shared_ptr<EditorView*> self_;  // the weak handle late callbacks check
};

}  // namespace kestrova
