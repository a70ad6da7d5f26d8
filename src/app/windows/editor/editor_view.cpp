/*
 * Holds an open editor's document (picture, annotation history, wallpaper, layers and crop) and
 * turns it into the snapshot that the canvas paints. A full refresh copies the document into that
 * snapshot, then schedules a delayed write of the document and a background job that renders the
 * composition. The finished job lands back in the view, which installs its images if they still
 * show the document and starts another job if the document has moved on. Replaced images wait in a
 * retired list until the window releases them. Queued callbacks reach the view through a shared
 * handle that its destructor nulls. The free functions work out sizes, zoom, flags and geometry
 * from the values they are given.
 */
#include "app/windows/editor/editor_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/render/blur.h"
#include "app/render/decoration.h"
#include "app/render/wallpaper.h"
#include "app/render/wallpaper_svg.h"
#include "app/render/window_frame.h"
#include "app/windows/editor/editor_wallpaper.h"

namespace kestrova {

// Builds the three forms of a picture: straight RGBA pixels for sampling and cutting, a display
// image, and tiles split from it. Each result gets a new image id, even when the pixels turn out
// to be unusable.
EditorImage make_editor_image(render::DecodedImage decoded, std::shared_ptr<QImage> display_pages) {
  EditorImage out;
  out.width = decoded.width;
  out.height = decoded.height;
  auto rgba = std::make_shared<render::RgbaImage>();
  rgba->width = decoded.width;
  rgba->height = decoded.height;
  rgba->pixels =
      decoded.depth == render::DecodedImage::Depth::U8 ? std::move(decoded.data) : decoded.to_rgba8();
  // Four bytes a pixel, so 100 x 50 must give 20000. On a mismatch or a zero side the pixels are
  // emptied but the size is kept: the layout still works, and an empty pixel vector is what the
  // other methods test for before reading.
  const std::size_t bytes = static_cast<std::size_t>(decoded.width) * decoded.height * 4;
  if (rgba->pixels.size() != bytes || bytes == 0) {
    rgba->pixels.clear();
    out.pixels = {std::move(rgba), render::new_display_image_id()};
    return out;
  }
  render::StraightDisplayImage shown =
      render::rgba_to_display_image(rgba->pixels, decoded.width, decoded.height, std::move(display_pages));
  out.opaque = shown.opaque;
  out.display = std::move(shown.image);
  out.tiles = render::split_image_tiles(out.display);
  out.pixels = {std::move(rgba), render::new_display_image_id()};
  return out;
}

// Copies the rectangle row by row and builds a fresh image from it. The rectangle must lie inside
// the image, which is why the callers in this file pass it through fit_crop first.
EditorImage cut_editor_image(const EditorImage& image, const ImageCrop& crop) {
  const render::RgbaImage* rgba = image.pixels.image.get();
  if (rgba == nullptr || rgba->pixels.empty()) {
    // With no pixels to cut, only the size changes, so the geometry is already that of the crop.
    EditorImage pending = image;
    pending.width = crop.width, pending.height = crop.height;
    return pending;
  }
  render::DecodedImage cut;
  cut.width = crop.width, cut.height = crop.height;
  const std::size_t row_bytes = std::size_t{crop.width} * 4;
  cut.data.resize(row_bytes * crop.height);
  for (std::size_t y = 0; y < crop.height; ++y) {
    // In an image 100 wide, a crop at x 10, y 5 starts its first row at byte (5 * 100 + 10) * 4 =
    // 2040. The stride is the source's width, while the destination is packed at the crop's own
    // width.
    const auto* row = rgba->pixels.data() + ((crop.y + y) * image.width + crop.x) * 4;
    std::copy_n(row, row_bytes, cut.data.data() + y * row_bytes);
  }
  return make_editor_image(std::move(cut));
}

// Moves each annotation behind a pointer to const, so history entries can share the ones that did
// not change and copying a list copies pointers only.
AnnotationList share_annotations(std::vector<Annotation> annotations) {
  AnnotationList list;
  list.reserve(annotations.size());
  for (auto& a : annotations) list.push_back(std::make_shared<const Annotation>(std::move(a)));
  return list;
}

// The reverse of share_annotations, as deep copies. The pointers are dereferenced untested, so a
// list must hold no null entry.
std::vector<Annotation> annotation_values(const AnnotationList& list) {
  std::vector<Annotation> out;
  out.reserve(list.size());
  for (const auto& a : list) out.push_back(*a);
  return out;
}

// Shared annotations are equal by pointer and skip the comparison by value. Lists of different
// lengths are unequal.
bool same_annotations(const AnnotationList& a, const AnnotationList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return x == y || *x == *y; });
}

PersistedEditorState EditorDocumentSnapshot::to_state() const {
  return PersistedEditorState{annotation_values(annotations), wallpaper, layers, crop};
}

// Finds the number new ids continue from: "ann-7", "ann-+12" and "ann-x" give 12, and the next id
// is then "ann-13". Ids of another form are passed over, and a list without numbered ids gives 0.
std::uint32_t annotation_id_counter(const std::vector<Annotation>& annotations) {
  std::uint32_t largest = 0;
  for (const auto& a : annotations) {
    std::string_view id = a.id();
    if (!id.starts_with("ann-")) continue;
    id.remove_prefix(4);
    // One plus sign is accepted and must be taken off by hand, since std::from_chars does not read
    // it. After the digit test the parse can only fail by overflow.
    if (id.starts_with('+')) id.remove_prefix(1);
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    if (ec != std::errc() || end != id.data() + id.size()) continue;  // more than 32 bits
    largest = std::max(largest, n);
  }
  return largest;
}

// Fits the picture plus a title bar of 40 into the largest allowed size. A 3680 x 1000 picture on
// a 1920 x 1080 work area has the limits 1840 x 1000 and the factors 0.5 and 0.96; 0.5 wins and
// gives 1840 x 540, and the lower bound then raises the height to 650.
EditorWindowSize editor_window_size(float image_width, float image_height, std::optional<QSizeF> work_area,
                                    std::optional<WindowSize> remembered) {
  float max_w = 1840, max_h = 1000;
  if (work_area) {
    // Leaves 80 units of the work area free in each direction. The floor of 1 keeps the limit
    // positive on a tiny or empty area.
    max_w = std::max(static_cast<float>(work_area->width()) - 80, 1.0F);
    max_h = std::max(static_cast<float>(work_area->height()) - 80, 1.0F);
  }
  const float w = image_width, h = image_height;
  float width = w, height = h + 40;  // the title bar
  if (w > max_w || h + 40 > max_h) {
    const float fw = max_w / std::max(w, 1.0F);
    const float fh = std::max(max_h - 40, 0.0F) / std::max(h, 1.0F);
    const float f = std::isnan(fh) ? fw : std::min(fw, fh);
    width = std::floor(w * f);
    height = std::floor(h * f) + 40;
  }
  // A remembered size replaces the one derived from the picture but is held to the same limits, so
  // a size saved on a larger screen still fits.
  if (remembered) {
    width = std::min(remembered->width, max_w);
    height = std::min(remembered->height, max_h);
  }
  // The lower bound is itself capped by the limit, because std::clamp needs its bounds in order.
  // With a limit of 720 both bounds are 720 and the width is 720, not 950.
  width = std::clamp(width, std::min(max_w, 950.0F), max_w);
  height = std::clamp(height, std::min(max_h, 650.0F), max_h);
  return {width, height, std::min(width, 950.0F), std::min(height, 650.0F)};
}

// Finds the zoom that shows the whole document with 80 units to spare each way, less 40 of height
// and, for the wallpaper tool, 320 of width. A 1000 x 800 viewport and an 1840 x 1360 document
// give 0.5; with the wallpaper tool 600 / 1840 rounds to 0.33. A viewport too small for the
// margins gives a negative ratio, which ends at kMinZoom.
std::optional<float> fit_zoom(float vw, float vh, bool wallpaper_tool, float dw, float dh) {
  // Written as negations so that NaN is refused along with zero and negative sizes.
  if (!(dw > 0) || !(dh > 0)) return std::nullopt;
  const float fw = (vw - (wallpaper_tool ? 320.0F : 0.0F) - 80) / dw;
  const float fh = (vh - 40 - 80) / dh;
  float z = std::isnan(fh) ? fw : std::min(fw, fh);
  z = std::round(z * 100) / 100;  // halves away from zero
  return std::clamp(z, kMinZoom, 2.0F);
}

// With the image at (100, 60) and zoom 2, the window point (300, 40) becomes (100, 0): the y of
// -10 is held at the top edge. Only the left and top are held; a point past the right or bottom
// edge keeps its place outside the image.
QPointF window_to_image_point(const std::optional<QRectF>& image_bounds, float zoom, QPointF window) {
  if (!image_bounds) return {0, 0};
  // The floor keeps a zoom of zero from dividing by zero.
  const double z = std::max(static_cast<double>(zoom), 0.0001);
  const double x = (window.x() - image_bounds->x()) / z;
  const double y = (window.y() - image_bounds->y()) / z;
  return {x > 0 ? x : 0.0, y > 0 ? y : 0.0};
}

// Derives from one snapshot which parts the canvas draws itself and which the raster already
// holds. The later flags build on the earlier ones, so the order of the assignments matters.
CanvasFlags canvas_flags(const CanvasSnapshot& s) {
  const auto& w = s.render.wallpaper;
  const bool layers = !s.render.layers.empty();
  const bool theme = render::window_frame_theme(w.window_frame.style).has_value();
  const bool rci = s.raster_covers_image;
  const bool patches = !s.patches.empty();
  CanvasFlags f;
  f.composition_visible = wallpaper_visible_or(w, layers);
  f.framed_inset = window_frame_inset(w, layers);
  f.raster_pending = f.composition_visible && !s.background_raster;
  f.prepared_image = rci || s.composite_raster.has_value();
  // Without a background raster, or with a prepared image, this simply follows the prepared image.
  // Only a background raster that lacks the image leaves the choice to the display image and the
  // frame's inset.
  f.paint_over_composition = (!s.background_raster || f.prepared_image)
                                 ? f.prepared_image
                                 : (s.display_image.image != nullptr && f.framed_inset);
  f.overlay_in_composition = patches || f.paint_over_composition;
  f.plain_corners = !theme && w.balance && !layers && w.shadow <= 0 && w.corners <= 0;
  f.soft_edges = (!theme && !layers && w.corners <= 0) ? (w.shadow <= 0 || rci) : rci;
  // A pending raster decides first: the image then goes straight on the background, whatever the
  // other settings say.
  if (f.raster_pending) {
    f.image_on_background = true;
  } else if (!f.composition_visible || (layers && !f.overlay_in_composition)) {
    f.image_on_background = false;
  } else {
    // Each later clause allows a nonzero setting only when something makes up for it: an inset
    // needs soft edges, rounded corners need the overlay in the composition, and a shadow needs a
    // frame theme or that overlay.
    f.image_on_background = (f.plain_corners || f.framed_inset || rci || (patches && theme)) &&
                            (w.inset <= 0 || f.soft_edges) && (w.corners <= 0 || f.overlay_in_composition) &&
                            (theme || w.shadow <= 0 || f.overlay_in_composition);
  }
  return f;
}

// Places the composition, the main screenshot and its title bar for the settings in w. They are
// passed apart from the snapshot so that stage_raster_box can also ask for the geometry an older
// raster was made with; w must already be scaled to the preview.
StageGeometry stage_geometry(const CanvasSnapshot& s, const WallpaperSettings& w) {
  const double iw = s.render.image_width, ih = s.render.image_height;
  const bool has_layers = !s.render.layers.empty();
  const auto theme = render::window_frame_theme(w.window_frame.style);
  const double p = s.render.scale;
  const double title = has_layers ? render::window_frame_bar_height(w.window_frame.style, p) : 0;
  // The same three conditions (layers, a margin, no frame theme) make document_size ask for the
  // inner size with false. The two must agree, or the fitted zoom would be worked out for another
  // size than the one laid out.
  const auto [cw, ch] =
      s.render.frame_insets.inner_size(iw, ih, !(has_layers && !wallpaper_has_no_margin(w, true) && !theme));
  const render::LayerLayout laid = render::layout_attached_layers(
      cw, ch, s.render.layers, std::max(w.spacing, 0.0), has_layers ? std::max(w.inset, 0.0) : 0, title);
  const render::WallpaperLayout l =
      render::compute_wallpaper_layout(w, laid.total_width, laid.total_height, p, has_layers);
  StageGeometry g{l.width, l.height, l.offset_x, l.offset_y};
  const bool raster_pending = wallpaper_visible_or(w, has_layers) && !s.background_raster;
  // Snaps to whole pixels when a raster or a frame is involved. This comes before the main layer's
  // offset is added, so that offset keeps its fraction.
  if (s.composite_raster || window_frame_inset(w, has_layers) || s.raster_covers_image ||
      (theme && !has_layers && !w.balance)) {
    g.width = std::round(g.width), g.height = std::round(g.height);
    g.x = std::round(g.x), g.y = std::round(g.y);
  }
  g.x += laid.main_x;
  g.y += laid.main_y;
  // The frame's title bar stands above the screenshot, drawn by the canvas while the raster is pending and
  // in the raster once it lands: the marks start below it either way.
  g.title_bar = title;
  // Without layers the bar depends on the raster's state: while a balanced composition waits for
  // its raster the bar is 28 per unit of scale, so 56 at scale 2; otherwise it is the height of
  // the frame style.
  if (!has_layers && theme) {
    g.title_bar =
        raster_pending && w.balance ? 28 * p : render::window_frame_bar_height(w.window_frame.style, p);
  }
  // A frame theme with balance has no inset band; in the other cases the band is the inset, never
  // below zero.
  g.inset_band = theme ? (w.balance ? 0 : std::max(w.inset, 0.0)) : std::max(w.inset, 0.0);
  g.image_width = std::max(iw - s.render.frame_insets.left - s.render.frame_insets.right, 0.0);
  g.image_height = std::max(ih - s.render.frame_insets.top - s.render.frame_insets.bottom, 0.0);
  // Below the frame's title bar, and inside the inset band that frames each layer.
  const double layer_inset = has_layers ? std::max(w.inset, 0.0) : 0.0;
  g.screenshot_x = g.x + layer_inset;
  // Uses the bar height of the style and scale, not g.title_bar, which also changes with a pending
  // raster. The screenshot's origin thus stays comparable between two sets of settings.
  g.screenshot_y = g.y + render::window_frame_bar_height(w.window_frame.style, p) + layer_inset;
  return g;
}

// Places a raster made for older settings so that its screenshot lies over the current one. If the
// screenshot now starts at x 60 and the raster has it at 40, the box starts at 20 and keeps the
// raster's own size.
QRectF stage_raster_box(const CanvasSnapshot& s) {
  const StageGeometry now = stage_geometry(s, s.render.wallpaper);
  if (!s.raster_wallpaper) return {0, 0, now.width, now.height};
  const StageGeometry made = stage_geometry(s, *s.raster_wallpaper);
  return {now.screenshot_x - made.screenshot_x, now.screenshot_y - made.screenshot_y, made.width,
          made.height};
}

// Members initialise in the order of their declaration, so the annotation counter and the tool
// must read the state before the members and statements that move it away.
EditorView::EditorView(EditorOpenState state, EditorPersistSteps steps)
    : source_path_(std::move(state.source_path)),
      image_(std::move(state.image)),
      wallpaper_(std::move(state.document.wallpaper)),
      layers_(std::move(state.document.layers)),
      crop_(state.document.crop),
      next_annotation_number_(annotation_id_counter(state.document.annotations)),
      tool_(initial_editor_tool(state.preferences.last_tool)),
      styles_(std::move(state.preferences)),
      window_scale_(state.window_scale),
      steps_(std::move(steps)),
      self_(std::make_shared<EditorView*>(this)) {
  // The history holds at least one entry from here on, which the cursor relies on when it indexes
  // without a test.
  history_.push_back(share_annotations(std::move(state.document.annotations)));
  // Only a whole-file picture still has to be cut. If the saved crop cannot be fitted to it, the
  // crop is dropped and the whole picture stays.
  if (crop_ && state.picture == OpenedPicture::WholeFile) {
    crop_ = fit_crop(*crop_, image_.width, image_.height);
    if (crop_) image_ = cut_editor_image(image_, *crop_);
  }
  // Must follow the cut, since the scale is worked out from the size that is shown.
  preview_scale_ = render::fit_tile_scale(image_.width, image_.height, window_scale_);
  // The loaded document is what the history entry holds already: nothing to write until it changes.
  scheduled_snapshot_ = document();
  persistence_.source_path = source_path_;
  // Reads the document when it is called, so a write made through it holds the state of that
  // moment.
  persistence_.snapshot_state = [this] { return document().to_state(); };
  // The bounds come first because refresh_canvas copies their insets and edge colour into the
  // snapshot.
  refresh_content_bounds();
  refresh_canvas();
}

// Nulls the shared handle before anything else, so a callback that still has it locked finds null
// instead of a dying view. Cancelling then drops the scheduled write.
EditorView::~EditorView() {
  *self_ = nullptr;
  if (steps_.cancel) steps_.cancel();
}

// Cuts off the entries that could be redone before adding the new one: with five entries and the
// cursor at 2, entries 3 and 4 go, the new list becomes entry 3 and the cursor moves to it.
void EditorView::push_undo_snapshot(AnnotationList list) {
  history_.resize(history_cursor_ + 1);
  history_.push_back(std::move(list));
  history_cursor_ = history_.size() - 1;
}

// Changes the current entry in place, so the change adds no undo step and leaves the redo entries
// alone.
void EditorView::replace_current_annotations(AnnotationList list) {
  history_[history_cursor_] = std::move(list);
}

void EditorView::set_image(EditorImage image) {
  image_ = std::move(image);
  preview_scale_ = render::fit_tile_scale(image_.width, image_.height, window_scale_);
  // Forces the next update_for_render to fit the zoom again, even when the new picture has the
  // size of the old one.
  fit_memo_.reset();
  // Another picture: its border and edge colour are found afresh.
  content_bounds_ = {};
  refresh_content_bounds();
}

// Takes the picture of the whole file and applies the document's crop to it. When the crop no
// longer fits it is forgotten and the picture is shown whole.
void EditorView::hand_in_file_image(EditorImage image) {
  if (crop_) {
    crop_ = fit_crop(*crop_, image.width, image.height);
    if (crop_) image = cut_editor_image(image, *crop_);
  }
  set_image(std::move(image));
}

// A recorded crop is undone before any history step. It restores the picture and the earlier crop,
// and pushes the annotations from before as a new entry rather than moving the cursor back. The
// record is taken out as it is used, so the next undo steps through the history.
bool EditorView::undo() {
  if (auto record = std::exchange(crop_undo, std::nullopt)) {
    set_image(std::move(record->image));
    crop_ = record->crop;
    push_undo_snapshot(std::move(record->before));
    return true;
  }
  if (history_cursor_ == 0) return false;
  --history_cursor_;
  return true;
}

// False at the newest entry. That is also the state right after a crop is undone, because the
// pushed entry dropped those behind it.
bool EditorView::redo() {
  if (history_cursor_ + 1 >= history_.size()) return false;
  ++history_cursor_;
  return true;
}

EditorDocumentSnapshot EditorView::document() const {
  return EditorDocumentSnapshot{current_annotations(), wallpaper_, layers_, crop_};
}

void EditorView::add_image_layer(std::string image_url, double width, double height, LayerEdge edge) {
  std::string id = next_layer_id(layers_.size() + 1);
  layers_.push_back(ImageLayer{std::move(id), std::move(image_url), width, height, edge});
  refresh_canvas();
}

// Annotations and layers draw on one counter: after 7, an annotation becomes "ann-8" and a layer
// added second becomes "layer-2-9".
std::string EditorView::next_annotation_id() {
  return fmt::format("ann-{}", ++next_annotation_number_);
}

std::string EditorView::next_layer_id(std::size_t position) {
  return fmt::format("layer-{}-{}", position, ++next_annotation_number_);
}

// Reports whether the zoom really changed, so pushing on at a limit returns false. NaN is refused
// first, as std::clamp would let it through.
bool EditorView::set_editor_zoom(float zoom) {
  if (std::isnan(zoom)) return false;
  const float z = std::clamp(zoom, kMinZoom, kMaxZoom);
  if (z == zoom_) return false;
  zoom_ = z;
  return true;
}

// The size the zoom is fitted to, in preview scale. Without a visible wallpaper it is just the
// extent of the laid-out screenshot and layers.
QSizeF EditorView::document_size() const {
  const WallpaperSettings w = scale_wallpaper_settings(wallpaper_, preview_scale_);
  const bool has_layers = !layers_.empty();
  double cw = image_.width, ch = image_.height;
  if (has_layers && !wallpaper_has_no_margin(w, true) && !render::window_frame_theme(w.window_frame.style)) {
    std::tie(cw, ch) = snapshot_.render.frame_insets.inner_size(cw, ch, false);
  }
  const double bar = has_layers ? render::window_frame_bar_height(w.window_frame.style, preview_scale_) : 0;
  const render::LayerLayout laid = render::layout_attached_layers(
      cw, ch, layers_, std::max(w.spacing, 0.0), has_layers ? std::max(w.inset, 0.0) : 0, bar);
  if (wallpaper_visible_or(w, has_layers)) {
    const render::WallpaperLayout layout =
        render::compute_wallpaper_layout(w, laid.total_width, laid.total_height, preview_scale_, has_layers);
    return {layout.width, layout.height};
  }
  return {laid.total_width, laid.total_height};
}

// Brings scale, zoom and snapshot up to date for one render and returns whether the fit changed
// the zoom. During a drag it takes the cheap path, which copies less and schedules neither a write
// nor a raster.
bool EditorView::update_for_render(float viewport_width, float viewport_height, double window_scale) {
  bool changed = false;
  // The new scale must be stored before document_size is called, since that method reads it.
  const double p = render::fit_tile_scale(image_.width, image_.height, window_scale);
  if (p != preview_scale_) preview_scale_ = p, changed = true;
  if (window_scale != window_scale_) window_scale_ = window_scale, changed = true;
  const QSizeF doc = document_size();
  const FitMemo memo{viewport_width, viewport_height, tool_ == EditorTool::Wallpaper,
                     static_cast<float>(doc.width()), static_cast<float>(doc.height())};
  bool zoomed = false;
  // The zoom is fitted only when the viewport, the tool's panel or the document's size changed. A
  // zoom set by hand therefore survives renders that change none of these.
  if (memo != fit_memo_) {
    fit_memo_ = memo;
    if (auto z = fit_zoom(memo.vw, memo.vh, memo.wallpaper_tool, memo.dw, memo.dh))
      zoomed = set_editor_zoom(*z);
  }
  const bool interaction = moving || handle_drag || gesture.marquee || gesture.crop_drag ||
                           (gesture.drawing && (in_progress || tool_ == EditorTool::Crop));
  // A new zoom or scale forces the full refresh even in mid-drag, because the cheap path copies
  // neither into the snapshot.
  if (zoomed || changed || !interaction) {
    refresh_canvas();
  } else {
    sync_canvas_during_drag();
  }
  return zoomed;
}

std::optional<render::DisplayImage> EditorView::background_image_for(const BackgroundSource& source) {
  if (!background_loader_) return std::nullopt;  // asked again once a loader is bound
  // The entry is made before the loader is called, so each source is asked for once. An entry
  // without an image means it is still loading or could not be read.
  auto [at, added] = backgrounds_.try_emplace(source);
  if (added) background_loader_(source);
  return at->second.image;
}

void EditorView::background_loaded(const BackgroundSource& source,
                                   std::optional<render::DisplayImage> image) {
  // A failed load is stored too, with an empty image, so the source is not requested again on each
  // refresh.
  backgrounds_[source] = LoadedBackground{true, std::move(image)};
  refresh_canvas();
}

namespace {

// A background the canvas cannot draw as the composition does: blurred or grained.
bool processed(const WallpaperSettings& w) {
  return (w.gradient || w.background_image) && (w.background_blur > 0 || w.noise > 0);
}

// The same gradient or picture, both blurred or grained: a blur or grain of another strength keeps the
// kept one, which shows only while no raster does (a job per slider step would render it again).
bool same_background(const WallpaperSettings& a, const WallpaperSettings& b) {
  return a.gradient == b.gradient && a.background_image == b.background_image && processed(a) == processed(b);
}

}  // namespace

// Chooses what the canvas draws behind the picture, in order: a kept blurred or grained
// background, a picture, built-in artwork, then plain colours. It may start a load, and
// background_loaded refreshes the canvas when that ends.
std::optional<CanvasBackground> EditorView::resolve_background() {
  using Kind = CanvasBackground::Kind;
  const WallpaperSettings& w = wallpaper_;
  if (processed_background_ && same_background(processed_background_->wallpaper, w)) {
    // Pictures and artwork cover the composition; a gradient was rendered at its proportions.
    const bool cover = w.background_image || is_builtin_wallpaper_svg(w.gradient->id);
    return CanvasBackground{Kind::Image, {}, {}, 0, processed_background_->image, cover};
  }
  if (w.background_image) {
    if (auto image = background_image_for({BackgroundSource::Kind::Picture, *w.background_image}))
      return CanvasBackground{Kind::Image, {}, {}, 0, std::move(*image), true};
    // While it loads, or when it cannot be read.
    return CanvasBackground{Kind::Solid, "#18181b", {}, 0, {}, false};
  }
  if (!w.gradient) return std::nullopt;
  if (is_builtin_wallpaper_svg(w.gradient->id)) {
    // Unlike a picture, artwork that is still loading gets no solid colour in its place.
    auto image = background_image_for({BackgroundSource::Kind::Artwork, w.gradient->id});
    if (!image) return std::nullopt;
    return CanvasBackground{Kind::Image, {}, {}, 0, std::move(*image), true};
  }
  const auto& colors = w.gradient->colors;
  if (colors.empty()) return std::nullopt;
  // One colour makes a solid. With more, only the first and last are used, so red, green and blue
  // are drawn as red to blue.
  if (colors.size() == 1) return CanvasBackground{Kind::Solid, colors.front(), {}, 0, {}, false};
  return CanvasBackground{Kind::Linear, colors.front(), colors.back(), w.gradient->angle, {}, false};
}

// The border is looked for only with balance on and pixels at hand; otherwise a null pointer goes
// along with the flag turned off.
void EditorView::refresh_content_bounds() {
  const render::RgbaImage* rgba = image_.pixels.image.get();
  const bool readable = rgba != nullptr && !rgba->pixels.empty();
  render::refresh_content_bounds(content_bounds_, wallpaper_.balance && readable,
                                 readable ? rgba->pixels.data() : nullptr, image_.width, image_.height);
}

// Samples the colour only when an inset will show it, and once per picture: the result stays in
// content_bounds_ until set_image clears it.
void EditorView::sample_edge_color_when_needed() {
  if (!(wallpaper_.inset > 0) || content_bounds_.edge_color) return;
  const render::RgbaImage* rgba = image_.pixels.image.get();
  if (rgba == nullptr || rgba->pixels.size() < std::size_t{rgba->width} * rgba->height * 4) return;
  std::optional<render::ContentInsets> insets;
  if (const render::FrameInsets& f = content_bounds_.insets; f.enabled) {
    // Negative insets become 0 before the cast, since converting a negative float to an unsigned
    // integer is undefined.
    const auto side = [](float v) { return static_cast<std::uint32_t>(std::max(v, 0.0f)); };
    insets = render::ContentInsets{side(f.top), side(f.right), side(f.bottom), side(f.left)};
  }
  content_bounds_.edge_color =
      render::sample_edge_color({rgba->pixels.data(), rgba->width, rgba->height}, insets);
}

// Maps the zoom control to the image pixels under it. A 30 x 20 control at (200, 100), over an
// image at (100, 50) with zoom 2, covers 15 x 10 pixels at (50, 25). A control that reaches past
// any edge of the image gives nothing.
std::optional<ZoomBackdropRegion> zoom_backdrop_region(const std::optional<QRectF>& control,
                                                       const std::optional<QRectF>& image_bounds, float zoom,
                                                       std::uint32_t image_width,
                                                       std::uint32_t image_height) {
  if (!control || !image_bounds || !(zoom > 0) || !(control->width() > 0) || !(control->height() > 0))
    return std::nullopt;
  const double rx = (control->x() - image_bounds->x()) / zoom;
  const double ry = (control->y() - image_bounds->y()) / zoom;
  const double rw = control->width() / zoom, rh = control->height() / zoom;
  if (!(rx >= 0) || !(ry >= 0) || rx + rw > image_width || ry + rh > image_height) return std::nullopt;
  // Whole pixels let update_zoom_backdrop treat a tiny shift as the same region and skip another
  // blur.
  return ZoomBackdropRegion{static_cast<std::int32_t>(rx), static_cast<std::int32_t>(ry),
                            static_cast<std::int32_t>(std::ceil(rw)),
                            static_cast<std::int32_t>(std::ceil(rh))};
}

// Cuts the region out, blurs it and converts it for display. The region is clamped to the picture,
// and an empty cut or a short pixel buffer gives nothing.
std::optional<render::DisplayImage> make_zoom_backdrop(const render::RgbaImage& pixels,
                                                       const ZoomBackdropRegion& region) {
  const auto clamp = [](std::int64_t v, std::uint32_t hi) { return std::clamp<std::int64_t>(v, 0, hi); };
  const std::int64_t x0 = clamp(region.x, pixels.width), y0 = clamp(region.y, pixels.height);
  // Added in 64 bits, so a large position plus a width cannot overflow before it is clamped.
  const std::int64_t x1 = clamp(std::int64_t{region.x} + region.width, pixels.width);
  const std::int64_t y1 = clamp(std::int64_t{region.y} + region.height, pixels.height);
  if (x1 <= x0 || y1 <= y0 || pixels.pixels.size() < std::size_t{pixels.width} * pixels.height * 4)
    return std::nullopt;
  render::RgbaImage cut;
  cut.width = static_cast<std::uint32_t>(x1 - x0);
  cut.height = static_cast<std::uint32_t>(y1 - y0);
  cut.pixels.resize(std::size_t{cut.width} * cut.height * 4);
  for (std::int64_t y = y0; y < y1; ++y) {
    const auto* row = pixels.pixels.data() + (static_cast<std::size_t>(y) * pixels.width + x0) * 4;
    std::copy_n(row, std::size_t{cut.width} * 4,
                cut.pixels.data() + static_cast<std::size_t>(y - y0) * cut.width * 4);
  }
  auto pixmap = render::rgba_to_pixmap_opt(cut);
  if (!pixmap) return std::nullopt;
  render::blur_canvas(*pixmap, 12);
  render::DisplayImage shown = render::demultiply_rgba_to_bgra_parallel(*pixmap);
  if (!shown.image) return std::nullopt;
  return shown;
}

bool EditorView::update_zoom_backdrop(const std::optional<QRectF>& control_bounds,
                                      const std::optional<QRectF>& image_bounds) {
  const render::RgbaImage* rgba = image_.pixels.image.get();
  std::optional<ZoomBackdropRegion> region;
  if (rgba != nullptr && !rgba->pixels.empty())
    region = zoom_backdrop_region(control_bounds, image_bounds, zoom_, image_.width, image_.height);
  // Returns before any cutting or blurring when the region is unchanged, which includes staying
  // without one.
  if (region == zoom_backdrop_region_) return false;
  const bool had = zoom_backdrop_.has_value();
  zoom_backdrop_region_ = region;
  if (had) retired_images_.push_back(*std::exchange(zoom_backdrop_, std::nullopt));
  // A region that cannot be cut leaves the control with its plain layer.
  if (region) zoom_backdrop_ = make_zoom_backdrop(*rgba, *region);
  // True when an image went away or a new one came, so the caller can tell that the control looks
  // different.
  return had || zoom_backdrop_.has_value();
}

// Rebuilds the whole snapshot. Scheduling the raster comes last because it can change the snapshot
// again and call on_stage_raster, which should find everything else in place.
void EditorView::refresh_canvas() {
  CanvasSnapshot& s = snapshot_;
  s.render.wallpaper = scale_wallpaper_settings(wallpaper_, preview_scale_);
  s.background = resolve_background();
  s.render.frame_insets = content_bounds_.insets;
  // Sampling must come between the bounds and the copy of the edge colour, or a colour found in
  // this pass would be missing from the snapshot.
  sample_edge_color_when_needed();
  s.edge_color = content_bounds_.edge_color;
  s.render.spacing = s.render.wallpaper.spacing;
  s.render.scale = preview_scale_;
  // A picture is handed over either as tiles or as one image, not both.
  s.display_image = image_.tiles.empty() ? image_.display : render::DisplayImage{};
  s.tiles = image_.tiles;
  s.render.layers = layers_;
  s.render.image_width = static_cast<float>(image_.width);
  s.render.image_height = static_cast<float>(image_.height);
  s.render.image_opaque = image_.opaque;
  s.render.image_pixels = image_.pixels.image ? std::optional(image_.pixels) : std::nullopt;
  s.render.annotations = annotation_values(current_annotations());
  stroke_boxes.measure(current_annotations());
  s.render.zoom = zoom_;
  // One composite serves as both the composition and its background, and it already contains the
  // picture; the three fields must change together.
  s.composite_raster = stage_composite_;
  s.background_raster = stage_composite_;
  s.patches = stage_patches_;
  s.raster_covers_image = stage_composite_.has_value();
  copy_editing_state();
  schedule_persist();
  schedule_stage_raster();
}

// Collects everything the render depends on; comparing two requests decides whether a new job is
// needed. The wallpaper goes in unscaled with the scale beside it. No visible wallpaper means no
// request.
std::optional<StageRasterRequest> EditorView::build_stage_raster_request() const {
  const WallpaperSettings scaled = scale_wallpaper_settings(wallpaper_, preview_scale_);
  if (!wallpaper_visible_or(scaled, !layers_.empty())) return std::nullopt;
  return StageRasterRequest{image_.pixels.image, wallpaper_,   layers_,      preview_scale_,
                            window_scale_,       image_.width, image_.height};
}

namespace {

// Blur and noise change the look of a raster, not its geometry: the old one stays until the new lands.
bool same_geometry(const StageRasterRequest& a, const StageRasterRequest& b) {
  StageRasterRequest x = a, y = b;
  x.wallpaper.background_blur = y.wallpaper.background_blur = 0;
  x.wallpaper.noise = y.wallpaper.noise = 0;
  return x == y;
}

// The sliders' lengths move the screenshot's card within the composition, not what either shows: a
// raster made for other values still shows this document, placed for its own geometry.
bool placeable(const StageRasterRequest& made, const StageRasterRequest& now) {
  StageRasterRequest x = made, y = now;
  for (WallpaperSettings* w : {&x.wallpaper, &y.wallpaper}) {
    w->background_blur = w->noise = 0;
    w->padding = w->inset = w->corners = w->shadow = w->spacing = 0;
  }
  return x == y;
}

// Placeable but for the background, which `now` changed.
bool placeable_but_background(const StageRasterRequest& made, StageRasterRequest now) {
  now.wallpaper.gradient = made.wallpaper.gradient;
  now.wallpaper.background_image = made.wallpaper.background_image;
  return placeable(made, now);
}

}  // namespace

// Keeps at most one render job in flight. It drops or moves the raster on show to suit the current
// document, then starts a job, marks the running one as superseded, or does nothing when the
// request is already the last one made.
void EditorView::schedule_stage_raster() {
  if (!stage_runner_ || !stage_renderer_) return;
  std::optional<StageRasterRequest> request = build_stage_raster_request();
  const auto release = [this] {
    const bool had = stage_composite_.has_value();
    retire_stage_images();
    rendered_stage_request_.reset();
    snapshot_.composite_raster.reset();
    snapshot_.background_raster.reset();
    snapshot_.patches.clear();
    snapshot_.raster_covers_image = false;
    snapshot_.raster_wallpaper.reset();
    if (had && on_stage_raster) on_stage_raster();
  };
  if (request) sample_edge_color_when_needed();
  if (!request) {
    // A running job cannot be taken back, so its landing is told to look at the document again.
    // Forgetting the last request lets the same wallpaper be rendered anew if it returns.
    stage_rerun_ = stage_in_flight_;
    if (stage_in_flight_ && stage_superseded_) stage_superseded_->store(true);
    last_stage_request_.reset();
    release();
    release_processed_background();
    stage_caches_->clear();
    return;
  }
  if (processed_background_ && !same_background(processed_background_->wallpaper, request->wallpaper))
    release_processed_background();
  // A picture still loading is not shown by the canvas either: the raster with the old one stays until
  // the job, which decodes the picture itself, lands.
  if (rendered_stage_request_ && !placeable(*rendered_stage_request_, *request) &&
      !(placeable_but_background(*rendered_stage_request_, *request) &&
        !background_available(request->wallpaper)))
    release();
  // Comes before the early returns, so the old raster follows a slider at once while its
  // replacement is still being made.
  place_stage_raster(request);
  if (stage_in_flight_) {
    if (request != last_stage_request_) {
      // The running job is told that it is out of date, and the next one starts only when it
      // lands.
      stage_rerun_ = true;
      if (stage_superseded_) stage_superseded_->store(true);
    }
    return;
  }
  // An identical request is not repeated even if its job delivered no raster, so a failing render
  // does not start again on each refresh.
  if (request == last_stage_request_) return;
  last_stage_request_ = request;
  stage_in_flight_ = true;
  std::weak_ptr<EditorView*> weak = self_;
  // Each job gets its own flag; setting it for one cannot stop the next.
  stage_superseded_ = std::make_shared<std::atomic<bool>>(false);
  StageBackgroundRenderer background;
  // The blurred or grained background is made only when the settings call for it and none is kept
  // yet.
  if (processed(request->wallpaper) && !processed_background_) background = stage_background_renderer_;
  // The work function captures copies and touches no member of the view. Only the second function
  // goes back to the view, through the weak handle.
  stage_runner_(
      [renderer = stage_renderer_, background = std::move(background), request = *request,
       superseded = stage_superseded_] {
        StageRasterResult result = renderer(request, *superseded);
        // The background is rendered at the composite's pixel size, so without a composite this
        // step is skipped.
        if (background && result.composite && result.composite->image)
          result.background =
              background(request, static_cast<std::uint32_t>(result.composite->image->width()),
                         static_cast<std::uint32_t>(result.composite->image->height()));
        return result;
      },
      [weak, request = *request](StageRasterResult result) mutable {
        auto self = weak.lock();
        if (!self || *self == nullptr) return;
        (*self)->land_stage_raster(std::move(request), std::move(result));
      });
}

void EditorView::release_processed_background() {
  if (processed_background_)
    retired_images_.push_back(std::exchange(processed_background_, std::nullopt)->image);
}

// Plain colours and no background at all count as available. Asking about a picture or artwork
// also starts its load.
bool EditorView::background_available(const WallpaperSettings& w) {
  if (w.background_image)
    return background_image_for({BackgroundSource::Kind::Picture, *w.background_image}).has_value();
  if (w.gradient && is_builtin_wallpaper_svg(w.gradient->id))
    return background_image_for({BackgroundSource::Kind::Artwork, w.gradient->id}).has_value();
  return true;
}

// The snapshot still holds these images afterwards, so both callers clear or replace its copies
// straight away.
void EditorView::retire_stage_images() {
  if (stage_composite_) retired_images_.push_back(*std::exchange(stage_composite_, std::nullopt));
  for (auto& tile : std::exchange(stage_patches_, {})) retired_images_.push_back(std::move(tile.image));
}

void EditorView::release_retired_images(WindowImageRelease& release) {
  // The list is emptied as it is read, so each image is handed over once.
  for (const auto& image : std::exchange(retired_images_, {})) release.release_image(image);
  // Spare buffers serve jobs that follow each other; a resting stage keeps none.
  if (!stage_in_flight_) stage_caches_->buffers->clear();
}

// An empty raster_wallpaper means the raster fits the current geometry. A raster made with padding
// 40 while the document now has 60 keeps its own settings here, scaled by its own request, for
// stage_raster_box to place it. The version rises only on a real change.
void EditorView::place_stage_raster(const std::optional<StageRasterRequest>& now) {
  std::optional<WallpaperSettings> placed;
  if (stage_composite_ && rendered_stage_request_ && now && !same_geometry(*rendered_stage_request_, *now))
    placed = scale_wallpaper_settings(rendered_stage_request_->wallpaper, rendered_stage_request_->scale);
  if (placed == snapshot_.raster_wallpaper) return;
  snapshot_.raster_wallpaper = std::move(placed);
  ++snapshot_.version;
}

// Takes in a finished job. The raster and the blurred background are judged separately, so a
// background can be kept even when its raster no longer suits the document.
void EditorView::land_stage_raster(StageRasterRequest request, StageRasterResult result) {
  stage_in_flight_ = false;
  // A result that lags behind the document is shown while it still shows this document (placed for its
  // own geometry): during a slider's drag the stage follows at the pace of the jobs, not after the drag.
  const auto now = build_stage_raster_request();
  const bool current = now == request;
  const bool installs = result.composite && now && placeable(request, *now);
  if (result.background && now && !processed_background_ && same_background(request.wallpaper, wallpaper_)) {
    processed_background_ = ProcessedBackground{request.wallpaper, std::move(*result.background)};
    snapshot_.background = resolve_background();
    ++snapshot_.version;
    // Reports here only when no raster follows; otherwise the single call after the install covers
    // both.
    if (!installs && on_stage_raster) on_stage_raster();
  }
  if (installs) {
    retire_stage_images();
    stage_composite_ = std::move(result.composite);
    stage_patches_ = std::move(result.tiles);
    rendered_stage_request_ = std::move(request);
    snapshot_.composite_raster = stage_composite_;
    snapshot_.background_raster = stage_composite_;
    snapshot_.patches = stage_patches_;
    snapshot_.raster_covers_image = true;
    // Must follow the new rendered_stage_request_, which it compares with the current document.
    place_stage_raster(now);
    ++snapshot_.version;
    if (on_stage_raster) on_stage_raster();
  }
  // The exchange stands first so that the flag is cleared in either case. A document that differs
  // from the landed request gets its next job here.
  if (std::exchange(stage_rerun_, false) || !current) schedule_stage_raster();
}

// Copies the state that changes during a gesture and raises the version on each call, which both
// refresh paths rely on.
void EditorView::copy_editing_state() {
  CanvasSnapshot& s = snapshot_;
  s.render.in_progress = in_progress;
  s.render.selected_ids = selection;
  s.move_active = moving;
  s.handle_drag_active = handle_drag;
  s.render.drag_in_progress = moving || handle_drag;
  s.render.editing_text_id = inline_text;  // the text box draws it
  s.marquee_rect.reset();
  if (gesture.marquee) {
    const auto& m = *gesture.marquee;
    // Normalised so that a marquee dragged up and left still has a positive size: from (50, 40) to
    // (10, 20) gives 40 x 20 at (10, 20).
    s.marquee_rect = QRectF(QPointF(m.start.x, m.start.y), QPointF(m.current.x, m.current.y)).normalized();
  }
  s.crop_rect.reset();
  if (pending_crop)
    s.crop_rect = QRectF(pending_crop->x, pending_crop->y, pending_crop->width, pending_crop->height);
  ++s.version;
}

// The cheap refresh for drags: it copies only the annotations that can have moved.
void EditorView::sync_canvas_during_drag() {
  CanvasSnapshot& s = snapshot_;
  const AnnotationList& current = current_annotations();
  const bool same_ids =
      std::equal(s.render.annotations.begin(), s.render.annotations.end(), current.begin(), current.end(),
                 [](const Annotation& a, const auto& b) { return a.id() == b->id(); });
  // Any added, removed or reordered annotation calls for a full copy. When the ids match, both
  // lists have the same length, so one index serves both and only the selected entries are copied.
  if (!same_ids) {
    s.render.annotations = annotation_values(current);
  } else if (moving || handle_drag) {
    for (std::size_t i = 0; i < current.size(); ++i) {
      const auto id = current[i]->id();
      if (std::find(selection.begin(), selection.end(), id) != selection.end())
        s.render.annotations[i] = *current[i];
    }
  }
  copy_editing_state();
}

// Schedules a delayed write when the document has changed. Unfinished gestures are left out, so a
// drag is written once as its result rather than at each step.
void EditorView::schedule_persist() {
  if (source_path_.empty() || in_progress || moving || handle_drag) return;
  EditorDocumentSnapshot current = document();
  if (scheduled_snapshot_ && *scheduled_snapshot_ == current) return;
  scheduled_snapshot_ = current;
  // Raised for each scheduled write and passed along with it, so that an older write can be told
  // from a newer one.
  const std::uint64_t generation = ++*persistence_.persist_generation;
  if (!steps_.schedule || !steps_.write) return;
  std::weak_ptr<EditorView*> weak = self_;
  // The snapshot is captured now, sharing its annotations with the history; they are copied by
  // value only when the delay ends.
  steps_.schedule(kPersistDelay, [weak, generation, snapshot = std::move(current)] {
    auto self = weak.lock();
    if (!self || *self == nullptr) return;
    EditorView& view = **self;
    // The close cancels a write that has not started yet through this flag.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    view.persistence_.pending_persist = cancelled;
    view.steps_.write(view.source_path_, snapshot.to_state(), generation, cancelled,
                      [weak](EditorPersistResult result) {
                        auto self = weak.lock();
                        if (!self || *self == nullptr) return;
                        // Forgetting the snapshot after a failure makes the next refresh schedule
                        // the same document again.
                        if (editor_state_write_failed(result)) (*self)->scheduled_snapshot_.reset();
                      });
  });
}

// Stops writes that are scheduled or not yet started, then clears both copies of the path. With no
// path, schedule_persist and the queued write in flush_on_close do nothing.
void EditorView::forget_source_path() {
  if (steps_.cancel) steps_.cancel();
  if (persistence_.pending_persist) persistence_.pending_persist->store(true);
  persistence_.pending_persist.reset();
  source_path_.clear();
  persistence_.source_path.clear();
}

// Writes the document as it stands at closing, without waiting for the delay. Without a write step
// it falls back to persist_state, and only if persistence_ has its own writer.
void EditorView::flush_on_close() {
  if (steps_.cancel) steps_.cancel();
  if (!steps_.write) {
    if (persistence_.persist_editor_state) (void)persist_state(persistence_);
    return;
  }
  // The queued write is overtaken by this one's newer generation; closing does not wait for the disk.
  if (persistence_.pending_persist) persistence_.pending_persist->store(true);
  persistence_.pending_persist.reset();
  if (source_path_.empty()) return;
  const std::uint64_t generation = ++*persistence_.persist_generation;
  // This write gets a flag that is not stored, so a later cancel through pending_persist does not
  // reach it. The result is ignored because the view is closing.
  steps_.write(source_path_, document().to_state(), generation, std::make_shared<std::atomic<bool>>(false),
               [](EditorPersistResult) {});
}

}  // namespace kestrova
