/*
 * Builds the editor's window, paints its stage and turns pointer, key, drop and toolbar input into
 * changes of one EditorView. An edit changes the view, refreshes the canvas snapshot, and then
 * lays out and repaints the canvas from that snapshot. Pointer moves are only queued, and the next
 * paint applies them. Slow work runs on background jobs whose answers come back to the UI thread
 * through a QPointer, so an answer for a closed window is dropped. The view and the widgets are
 * touched on the UI thread alone.
 */
#include "app/editor/editor_window.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/config/config_dir.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/editor/canvas_images.h"
#include "app/editor/editor_actions.h"
#include "app/editor/editor_backgrounds.h"
#include "app/editor/editor_gestures.h"
#include "app/editor/editor_options.h"
#include "app/editor/editor_toolbar.h"
#include "app/editor/editor_wallpaper.h"
#include "app/editor/image_attach.h"
#include "app/editor/inline_text_input.h"
#include "app/editor/selection_handles.h"
#include "app/editor/wallpaper_sheet.h"
#include "app/history/history_deletion.h"
#include "app/history/history_store.h"
#include "app/history/pending_writes.h"
#include "app/naming/naming_pattern.h"
#include "app/render/canvas.h"
#include "app/render/color_text.h"
#include "app/render/decoration.h"
#include "app/render/wallpaper.h"
#include "app/render/wallpaper_svg.h"
#include "app/render/window_frame.h"
#include "app/runtime/main_thread.h"
#include "app/shortcuts/key_names.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/system/platform_capability.h"
#include "app/theme/theme.h"
#include "app/ui/confirmation_window.h"
#include "app/ui/file_dialog.h"
#include "app/ui/icons.h"
#include "app/ui/primitives.h"
#include "app/ui/title_bar.h"
#include "app/ui/window_chrome.h"
#include "app/ui/window_options.h"
#include "app/util/window_visibility.h"
#include "common/sync/thread_check.h"
#include "platform/thread/thread_priority.h"

namespace kestrova {
namespace {

// The name the window's size is stored under. create() reads and writes it and the resize timer
// writes it, so a new name would lose the remembered size.
constexpr std::string_view kWindowKey = "screenshot-editor";

QColor with_alpha(QColor c, double factor) {
  c.setAlphaF(static_cast<float>(c.alphaF() * factor));
  return c;
}

render::Color to_render_color(const QColor& c) {
  return {static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF()),
          static_cast<float>(c.alphaF())};
}

Rgb to_rgb(const QColor& c) {
  auto channel = [](float v) {
    // Rounded to the nearest step, so 0.5 gives 127.5 and then 128. The clamp keeps a channel
    // outside 0 to 1 from wrapping around in the byte.
    return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L));
  };
  return {channel(static_cast<float>(c.redF())), channel(static_cast<float>(c.greenF())),
          channel(static_cast<float>(c.blueF()))};
}

// Accepts what QColor parses, such as names and "#rrggbb". Other text, a CSS rgb() form for
// example, gives `fallback`, so painting always has a valid colour when the fallback is one.
QColor parse_color_text(const std::string& text, QColor fallback) {
  const QColor c(QString::fromStdString(text));
  return c.isValid() ? c : fallback;
}

// The two shadows of the kit's medium elevation.
void paint_medium_shadow(QPainter& painter, std::array<BoxShadowImage, 2>& images, const QRectF& box,
                         double radius, double device_scale,
                         BoxShadowImage::Cover cover = BoxShadowImage::Cover::None) {
  // CSS blur radius b is a Gaussian of sigma b / 2; a spread shrinks the box.
  const std::array<std::pair<QRectF, render::CanvasShadow>, 2> layers{{
      {box.adjusted(1, 1, -1, -1), {{0, 0, 0, 0.1F}, 3, 0, 4}},
      {box.adjusted(2, 2, -2, -2), {{0, 0, 0, 0.1F}, 2, 0, 2}},
  }};
  // Image i serves layer i on every call, so each BoxShadowImage keeps meeting the same one of the
  // two shadows.
  for (std::size_t i = 0; i < layers.size(); ++i) {
    images[i].paint(painter, layers[i].first, static_cast<float>(radius), layers[i].second, device_scale,
                    cover);
  }
}

// Runs a frame's job on a background thread, and with it redraws `copies` (the canvas's copies of the image
// the job replaces) for the image it makes. Its landing runs on the UI thread even when the canvas has gone
// by then (it clears what waits for it in the preview caches); a canvas still there takes the redrawn
// copies, when the job's image was installed, and repaints the part of the image it changed.
void run_canvas_job(QWidget* canvas, ScaledCopies& copies, std::uint64_t before,
                    std::move_only_function<PreviewPainter::Aside()> work, QRectF area,
                    QRect (*repaint_rect)(QWidget&, const QRectF&));

// The marks' rasters drawn through the canvas's copies; quads, paths and releases as on a plain painter.
class CanvasMarksPainter final : public PreviewPainter {
 public:
  CanvasMarksPainter(QPainter& painter, ScaledCopies& copies, double dpr, QRectF area, QWidget* canvas,
                     QRect (*repaint_rect)(QWidget&, const QRectF&))
      : painter_(painter),
        plain_(painter),
        copies_(copies),
        dpr_(dpr),
        area_(area),
        canvas_(canvas),
        repaint_rect_(repaint_rect) {}
  void paint_image(const render::DisplayImage& image, const QRectF& target) override {
    if (image.image) copies_.draw(painter_, image, target, QRectF(image.image->rect()), dpr_);
  }
  void paint_quad(const QRectF& rect, render::Color fill, double border_width, render::Color border,
                  double radius) override {
    plain_.paint_quad(rect, fill, border_width, border, radius);
  }
  void paint_path(const QPainterPath& path, render::Color color) override { plain_.paint_path(path, color); }
  void image_updated(std::uint64_t before, const render::DisplayImage& after, const QRect& changed) override {
    copies_.update(before, after, changed);
  }
  // The canvas keeps its own scaled copies under the image's id, apart from what the plain painter
  // holds, so a release has to reach both.
  void release_image(const render::DisplayImage& image) override {
    copies_.release(image.id);
    plain_.release_image(image);
  }
  [[nodiscard]] std::optional<QRectF> visible_area() const override { return area_; }
  // True tells the caller that the job was taken. `work` has been moved away by then and cannot be
  // run by the caller as well.
  bool run_aside(std::uint64_t before, std::move_only_function<Aside()> work, const QRectF& area) override {
    run_canvas_job(canvas_, copies_, before, std::move(work), area, repaint_rect_);
    return true;
  }

 private:
  // The painter lives only as long as the paint event. That is why run_canvas_job gets the canvas
  // and its copies and not this object, which is gone when the job lands.
  QPainter& painter_;
  QPainterPreviewPainter plain_;
  ScaledCopies& copies_;
  double dpr_;
  QRectF area_;  // what the paint event repaints
  QWidget* canvas_;
  // A plain function that is handed the canvas as an argument holds no pointer of its own, so it
  // can wait in a job without outliving something it captured.
  QRect (*repaint_rect_)(QWidget&, const QRectF&);  // image pixels to the canvas's, at landing time
};

// The copies shown now are collected here, on the UI thread, and travel with the job. The worker
// redraws from that list and does not look into `copies`, which goes on serving frames meanwhile.
void run_canvas_job(QWidget* canvas, ScaledCopies& copies, std::uint64_t before,
                    std::move_only_function<PreviewPainter::Aside()> work, QRectF area,
                    QRect (*repaint_rect)(QWidget&, const QRectF&)) {
  // Only the UI thread reads the pointers: the canvas, and the copies it owns, may be deleted while the job
  // runs.
  run_in_background([canvas = QPointer<QWidget>(canvas), copies = &copies, shown = copies.copies_of(before),
                     before, work = std::move(work), area, repaint_rect]() mutable {
    // Nobody waits for it: the stroke shows live meanwhile, and the frames must not wait for its CPU.
    platform::lower_current_thread_priority();
    // The result has two halves: the new image, made here on the worker, and `land`, which
    // installs it and has to run on the UI thread.
    PreviewPainter::Aside made = work();
    std::vector<ScaledCopies::Copy> redrawn;
    if (made.after.image) {
      for (const ScaledCopies::Copy& c : shown)
        if (auto r = ScaledCopies::redrawn(c, made.after, made.changed)) redrawn.push_back(std::move(*r));
    }
    // The job lets go of the old copies here on the worker, not later on the UI thread.
    shown.clear();
    post_to_main_thread([canvas = std::move(canvas), copies, before, land = std::move(made.land),
                         redrawn = std::move(redrawn), area, repaint_rect]() mutable {
      PreviewPainter::Leftovers leftovers;
      const bool landed = land(leftovers);
      // The replaced raster's buffers (33 MB each at 4K) are freed off the UI thread.
      if (!leftovers.empty()) run_in_background([leftovers = std::move(leftovers)] {});
      // `copies` is a plain pointer to a member of the canvas, so nothing past this check may run
      // once the canvas is gone. `land` has already run above, as the preview caches need it in
      // either case.
      if (canvas == nullptr) return;
      // When `land` did not install the image, the copies made from it would belong to a raster
      // nobody draws, so they are dropped and the present ones stay.
      if (landed) copies->replace(before, std::move(redrawn));
      // An empty area names no part of the image, so the whole canvas is repainted.
      if (area.isEmpty())
        canvas->update();
      else
        canvas->update(repaint_rect(*canvas, area));
    });
  });
}

}  // namespace

// The painted stage content: the screenshot (whole or tiled) at the zoom, the wallpaper composition as
// drawn from elements while no stage raster exists, the marks through the preview raster, and the selection
// handles. It records where the image area lies every frame.
class EditorCanvas : public QWidget {
 public:
  explicit EditorCanvas(EditorWindow& window, QWidget* parent) : QWidget(parent), window_(window) {
    setObjectName("editor-canvas");
    // Parts of the canvas can stay unpainted or translucent, so Qt has to lay the background under
    // each paint.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Each frame at a changed zoom starts the timer again, so it fires once, 150 ms after the last
    // change, and asks for one more frame.
    settle_timer_.setSingleShot(true);
    settle_timer_.setInterval(kZoomSettleMs);
    connect(&settle_timer_, &QTimer::timeout, this, [this] { update(); });
  }

  // The stage's geometry in canvas coordinates. The rectangles and `content` are already
  // multiplied by the zoom, while `title_bar` and `inset_band` are not and must be scaled where
  // they are used.
  struct Layout {
    QSizeF content;
    QRectF composition;  // empty in plain mode
    QRectF image_box;    // the screenshot at the zoom
    QRectF frame_box;    // the frame or inset band while the raster is pending
    double title_bar = 0;
    double inset_band = 0;
    CanvasFlags flags;
  };

  // Worked out anew from the canvas snapshot at each call. The paint, the canvas size, the text
  // box and the partial repaints all take their positions from here, so they agree as long as the
  // snapshot was refreshed first.
  [[nodiscard]] Layout layout() const {
    const EditorView& view = *window_.view_;
    const CanvasSnapshot& s = view.canvas_snapshot();
    const auto& w = s.render.wallpaper;
    const double z = s.render.zoom;
    const double iw = s.render.image_width, ih = s.render.image_height;
    Layout out;
    out.flags = canvas_flags(s);
    // In plain mode the canvas is the screenshot alone: 800 × 600 at zoom 0.5 gives a 400 × 300
    // canvas with the image at its corner. `composition` and `frame_box` stay empty.
    if (!out.flags.composition_visible) {
      out.content = {iw * z, ih * z};
      out.image_box = {0, 0, iw * z, ih * z};
      return out;
    }
    const StageGeometry g = stage_geometry(s, w);
    out.content = {g.width * z, g.height * z};
    out.composition = {0, 0, g.width * z, g.height * z};
    out.title_bar = g.title_bar;
    out.inset_band = g.inset_band;
    const double d = g.inset_band;
    // With the frame at (40, 40), a title bar of 28, a band of 10, an image of 400 × 300 and zoom
    // 0.5, the image box is (20, 34) at 200 × 150. The frame box reaches around it by the band and
    // the bar: (15, 15) at 210 × 174.
    out.image_box = {g.x * z, (g.y + g.title_bar) * z, g.image_width * z, g.image_height * z};
    out.frame_box = {(g.x - d) * z, (g.y - d) * z, (g.image_width + 2 * d) * z,
                     (g.image_height + 2 * d + g.title_bar) * z};
    return out;
  }

  // A copy made ahead of the frame that draws it.
  void adopt_copy(ScaledCopies::Copy copy) { copies_.adopt(std::move(copy)); }

  // The canvas pixels covering `b` (image pixels), with room for antialiasing and the one-pixel least
  // stroke width.
  [[nodiscard]] QRect image_area_rect(const Bounds& b) const {
    // With the image box at (20, 34) and zoom 0.5, bounds of 100 to 200 across and 10 to 30 down
    // become 70 to 120 and 39 to 49. The margin of 3 makes that 67 to 123 and 36 to 52, and the
    // rounding goes outwards, so no changed pixel is left out.
    const double z = window_.view_->canvas_snapshot().render.zoom;
    const QPointF origin = layout().image_box.topLeft();
    return QRectF(origin + QPointF(b.min_x * z, b.min_y * z), origin + QPointF(b.max_x * z, b.max_y * z))
        .adjusted(-3, -3, 3, 3)
        .toAlignedRect();
  }

 protected:
  // Paints from back to front: shadow and background, the screenshot or the stage raster, the
  // marks, the handles, and last the rubber band, crop overlay and selection outlines. Each step
  // relies on the earlier ones lying beneath it.
  void paintEvent(QPaintEvent* event) override {
    const auto started = std::chrono::steady_clock::now();
    // Comes before the snapshot is read: it applies the pointer moves queued since the last frame
    // and updates the view, so this frame shows the newest position.
    window_.apply_queued_moves();
    const ThemePalette palette = current_theme_palette();
    const EditorView& view = *window_.view_;
    const CanvasSnapshot& s = view.canvas_snapshot();
    const Layout l = layout();
    const double dpr = devicePixelRatioF();
    // A zoom gesture's frames draw large pictures from their copies at a nearby zoom; the frame after it
    // settles makes them anew at the shown size.
    if (painted_zoom_ && *painted_zoom_ != s.render.zoom) settle_timer_.start();
    painted_zoom_ = s.render.zoom;
    // A single-shot timer is no longer active once it has fired, so the frame it asks for is the
    // first one drawn with settling off.
    copies_.set_settling(settle_timer_.isActive());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor background = palette[0], surface = palette[2], accent = palette[9], accent_fg = palette[10];
    const auto& w = s.render.wallpaper;
    const double z = s.render.zoom;
    const bool theme = render::window_frame_theme(w.window_frame.style).has_value();
    QColor box_fill = l.flags.composition_visible ? surface : background;

    if (!l.flags.composition_visible) {
      // What lies under the screenshot's whole device pixels is hidden when the screenshot or the box fill
      // is opaque: the shadow and the fill are painted only around it (each a full-window blend otherwise).
      const bool filled = !l.flags.image_on_background;
      const QRegion interior = hidden_interior(l.image_box, dpr);
      const bool image_hides = s.render.image_opaque;
      if (!s.raster_covers_image) {
        painter.save();
        // Either an opaque screenshot or an opaque fill is enough to hide the middle of the
        // shadow. With neither, the middle shows through and the shadow is painted whole.
        const bool covered = image_hides || (filled && box_fill.alpha() == 255);
        if (covered) painter.setClipRegion(QRegion(rect()) - interior, Qt::IntersectClip);
        paint_medium_shadow(painter, medium_, l.image_box, 0, dpr,
                            covered ? BoxShadowImage::Cover::Inside : BoxShadowImage::Cover::None);
        painter.restore();
      }
      if (filled) {
        painter.save();
        // Under an opaque screenshot only the rim that it covers partly still needs the fill. At a
        // device ratio of 1, a box from 10.5 to 110.5 spans pixels 10 to 111, of which 11 to 110
        // are hidden, leaving one column on each side.
        if (image_hides)
          painter.setClipRegion(QRegion(l.image_box.toAlignedRect()) - interior, Qt::IntersectClip);
        painter.fillRect(l.image_box, box_fill);
        painter.restore();
      }
      paint_image(painter, s, l.image_box, 0);
    } else {
      // The opaque fill below hides the shadow's middle: only its edges are made, so a composition whose
      // size changes at every step of a slider does not render a window-sized shadow at each.
      paint_medium_shadow(
          painter, medium_, l.composition, 0, dpr,
          background.alpha() == 255 ? BoxShadowImage::Cover::Inside : BoxShadowImage::Cover::None);
      painter.save();
      // Holds for all that follows in this branch, so a raster or frame larger than the
      // composition does not spill onto the stage around it.
      painter.setClipRect(l.composition);
      painter.fillRect(l.composition, background);
      if (s.composite_raster && s.composite_raster->image) {
        // The stage raster: the whole composition with the screenshot and attached pictures in it. One made
        // for another geometry (a slider on the way) lies where its screenshot meets the marks, over the
        // background drawn from elements where it does not reach.
        const QRectF placed = stage_raster_box(s);
        // `placed` is in unzoomed units, like the geometry it comes from, and is brought to canvas
        // pixels here.
        QRectF box(placed.x() * z, placed.y() * z, placed.width() * z, placed.height() * z);
        // At a device ratio of 2 an x of 10.3 becomes round(20.6) / 2 = 10.5. Only the corner
        // moves; the size stays, so the scale does not change.
        if (s.raster_wallpaper) {
          // At whole device pixels: a slider step moves it a fraction of one, and each new position would
          // make the canvas scale the raster anew.
          box.moveTopLeft(QPointF(std::round(box.x() * dpr) / dpr, std::round(box.y() * dpr) / dpr));
        }
        // A raster that reaches over the whole composition leaves nothing of the background to
        // see, so the background is not painted then.
        if (!box.contains(l.composition)) {
          painter.save();
          // Around the raster's whole pixels only, so no seam is left unpainted.
          const QRect inner(
              QPoint(static_cast<int>(std::ceil(box.left())), static_cast<int>(std::ceil(box.top()))),
              QPoint(static_cast<int>(std::floor(box.right())) - 1,
                     static_cast<int>(std::floor(box.bottom())) - 1));
          painter.setClipRegion(QRegion(l.composition.toAlignedRect()) - QRegion(inner), Qt::IntersectClip);
          paint_background(painter, s, l.composition);
          painter.restore();
        }
        paint_stage_raster(painter, s, box);
      } else {
        paint_background(painter, s, l.composition);
        // Without a raster the stage is built from its elements, and the order counts: background,
        // frame, then the screenshot on top. The frame is left out when pictures are attached or
        // no raster is on its way.
        if (l.flags.raster_pending && s.render.layers.empty()) paint_frame(painter, s, l, dpr);
        // The screenshot's corners follow the inside of the band: corners of 20 with an inset of 8
        // at zoom 0.5 give (20 - 8) × 0.5 = 6. An inset as large as the corners gives square ones,
        // and so does a window frame.
        const double corners =
            theme ? 0 : std::max(std::max(w.corners, 0.0) - std::max(w.inset, 0.0), 0.0) * z;
        paint_image(painter, s, l.image_box, l.flags.raster_pending ? corners : 0);
      }
      painter.restore();
    }

    // Until the picture arrives, each frame reports where and how it will be drawn, so that a copy
    // can be made to match ahead of time. hand_in_picture takes that copy and drops the callback.
    if (window_.picture_pending_ && window_.hear_place_) {
      window_.hear_place_({l.image_box, QRectF(0, 0, s.render.image_width, s.render.image_height), dpr,
                           painter.renderHints()});
    }
    // Kept in the window's coordinates, the same ones canvas_pointer_event maps the pointer to.
    // Pointer positions are therefore measured against the last painted frame.
    window_.image_bounds_ = QRectF(mapTo(&window_, l.image_box.topLeft().toPoint()), l.image_box.size());
    // Needs the image bounds set just above, since the backdrop is the part of the image that lies
    // under the zoom control.
    window_.refresh_zoom_backdrop();
    // The marks through the preview raster, handles through the selection painter.
    CanvasMarksPainter marks(painter, copies_, dpr, QRectF(event->rect()), this,
                             [](QWidget& w, const QRectF& b) {
                               return static_cast<EditorCanvas&>(w).image_area_rect(
                                   Bounds{b.left(), b.top(), b.right(), b.bottom()});
                             });
    // Released through the marks painter and not the plain one, so the canvas's scaled copies of
    // the retired images go as well.
    window_.view_->release_retired_images(marks);
    const PreviewBackdrops backdrops{to_rgb(background), to_rgb(box_fill)};
    prepare_preview_raster(marks, ui_preview_caches(), l.image_box.x(), l.image_box.y(), s.render,
                           to_render_color(with_alpha(accent, 0.8)), dpr, backdrops);
    // Marks and selection are in image pixels. The zoom and the image's corner let the handles be
    // placed from the same numbers.
    const SelectionHandleView handles{&s.render.annotations, &s.render.selected_ids, z,
                                      l.image_box.topLeft()};
    paint_selection_handles(painter, handles, accent, accent_fg);

    // A rubber band and the outlines of a multiple selection.
    if (s.marquee_rect) {
      // The rubber band is kept in image pixels: zoomed first, then moved by the image's corner.
      const QRectF r(s.marquee_rect->x() * z + l.image_box.x(), s.marquee_rect->y() * z + l.image_box.y(),
                     s.marquee_rect->width() * z, s.marquee_rect->height() * z);
      painter.fillRect(r, with_alpha(accent, 0.1));
      painter.setPen(QPen(accent, 1));
      painter.drawRect(r);
    }
    if (s.crop_rect) {
      // With a composition visible the dimming covers all of it, not just the screenshot. The crop
      // itself is still in image pixels, so the overlay also gets the screenshot's offset within
      // that box.
      const QRectF box = l.flags.composition_visible ? l.composition : l.image_box;
      paint_crop_overlay(painter, s, box, l.image_box.topLeft() - box.topLeft());
    }
    if (s.render.selected_ids.size() >= 2) {
      painter.setPen(QPen(accent, 1));
      painter.setBrush(Qt::NoBrush);
      for (const auto& a : s.render.annotations) {
        if (std::find(s.render.selected_ids.begin(), s.render.selected_ids.end(), a.id()) ==
            s.render.selected_ids.end())
          continue;
        const auto b = a.bounds();
        // The margin of 4 is added after the zoom and so keeps its size on screen. Bounds from 10
        // to 30 at zoom 2 with the image at x 5 start at 20 - 4 + 5 = 21 and are 40 + 8 = 48 wide.
        painter.drawRoundedRect(QRectF(b.min_x * z - 4 + l.image_box.x(), b.min_y * z - 4 + l.image_box.y(),
                                       (b.max_x - b.min_x) * z + 8, (b.max_y - b.min_y) * z + 8),
                                3, 3);
      }
    }
    // Closes the frame for the copies and so has to follow the last picture drawn in it.
    copies_.end_frame();
    window_.canvas_painted(std::chrono::steady_clock::now() - started);
  }

 private:
  // The crop rectangle over the box it covers: the rest dimmed, a light frame with corner handles and the
  // hint to press Enter.
  static void paint_crop_overlay(QPainter& painter, const CanvasSnapshot& s, const QRectF& box,
                                 QPointF origin) {
    const CropRect crop{s.crop_rect->x(), s.crop_rect->y(), s.crop_rect->width(), s.crop_rect->height()};
    const CropOverlayLayout o = crop_overlay_layout(crop, origin, box.size(), s.render.zoom);
    painter.save();
    // The overlay's layout is relative to the box's corner, so the painter moves there and its
    // rectangles are used as they are.
    painter.translate(box.topLeft());
    for (const QRectF& dim : o.dims) painter.fillRect(dim, QColor(0, 0, 0, 128));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.85F), 1));
    painter.drawRoundedRect(o.frame, 1, 1);
    for (const QRectF& handle : o.handles) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, 77));
      // The shadow is the same shape one pixel lower and is painted first, so only its lower edge
      // shows under the white handle.
      painter.drawRoundedRect(handle.translated(0, 1), 2, 2);
      painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.45F), 1));
      painter.setBrush(Qt::white);
      painter.drawRoundedRect(handle, 2, 2);
    }
    // The layout decides whether there is a hint: without an anchor the overlay has no label.
    if (o.label_anchor) {
      QFont font(QStringLiteral("Geist"));
      font.setPixelSize(12);
      font.setWeight(QFont::Medium);
      painter.setFont(font);
      const QString text = QStringLiteral("Press Enter to crop");
      const double tw = QFontMetricsF(font).horizontalAdvance(text);
      // Centred on the anchor with 8 pixels of room on each side: a text 120 wide gives a pill of
      // 136 that starts 68 left of the anchor.
      const QRectF pill(o.label_anchor->x() - tw / 2 - 8, o.label_anchor->y(), tw + 16, kCropLabelHeight);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, 26));
      painter.drawRoundedRect(pill.translated(0, 1), 6, 6);
      painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14F), 1));
      painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.75F));
      painter.drawRoundedRect(pill, 6, 6);
      painter.setPen(QColor::fromRgbF(1, 1, 1, 0.92F));
      painter.drawText(pill, Qt::AlignCenter, text);
    }
    painter.restore();
  }

  // The device pixels wholly inside `box`, in logical units; what paints there last covers them.
  static QRegion hidden_interior(const QRectF& box, double dpr) {
    // Rounded inwards, so a pixel that the box covers only partly does not count: 10.4 to 50.6 at
    // a ratio of 1 gives 11 to 50.
    const int left = static_cast<int>(std::ceil(box.left() * dpr)),
              top = static_cast<int>(std::ceil(box.top() * dpr));
    const int right = static_cast<int>(std::floor(box.right() * dpr));
    const int bottom = static_cast<int>(std::floor(box.bottom() * dpr));
    // A region is made of whole logical units, and these are device pixels only at a ratio of 1.
    // At another ratio the region is empty: the callers then subtract nothing and paint
    // everything, which costs time but leaves no gap.
    if (right <= left || bottom <= top || dpr != 1) return {};
    return QRegion(left, top, right - left, bottom - top);
  }

  // The composite raster over `box`, whole or through its tiles.
  void paint_stage_raster(QPainter& painter, const CanvasSnapshot& s, const QRectF& box) {
    // Reads the raster without a check: the caller has made sure that it is there and has an
    // image.
    const QImage& whole = *s.composite_raster->image;
    const double dpr = devicePixelRatioF();
    if (s.patches.empty() || whole.width() <= 0 || whole.height() <= 0) {
      copies_.draw(painter, *s.composite_raster, box, QRectF(whole.rect()), dpr);
      return;
    }
    // Patches are placed in raster pixels. A raster 2000 wide shown in a box of 1000 has a scale
    // of 0.5, so a patch at x 500 that is 500 wide lands 250 into the box, 250 wide.
    const double sx = box.width() / whole.width(), sy = box.height() / whole.height();
    for (const auto& t : s.patches) {
      if (!t.image.image) continue;
      const QRectF target(box.x() + t.x * sx, box.y() + t.y * sy, t.width * sx, t.height * sy);
      // The source rectangle starts at the patch's own offset, so a patch's picture may be larger
      // than the part it shows.
      copies_.draw(painter, t.image, target, QRectF(t.offset_x, t.offset_y, t.width, t.height), dpr);
    }
  }

  // Draws the screenshot inside `box`, from its tiles when there are some and else from the one
  // display image. The clip is intersected with the one already set, so the composition's edge
  // still holds, and the restore at the end takes it off again.
  void paint_image(QPainter& painter, const CanvasSnapshot& s, const QRectF& box, double radius) {
    painter.save();
    if (radius > 0) {
      QPainterPath clip;
      clip.addRoundedRect(box, radius, radius);
      painter.setClipPath(clip, Qt::IntersectClip);
    } else {
      painter.setClipRect(box, Qt::IntersectClip);
    }
    const double z = s.render.zoom, dpr = devicePixelRatioF();
    if (!s.tiles.empty()) {
      for (const auto& t : s.tiles) {
        if (!t.image.image) continue;
        const QRectF target(box.x() + t.x * z, box.y() + t.y * z, t.width * z, t.height * z);
        // Opacity is known for the screenshot as a whole and passed on for each tile, which spares
        // the copies a blend where nothing can show through.
        copies_.draw(painter, t.image, target, QRectF(t.offset_x, t.offset_y, t.width, t.height), dpr,
                     s.render.image_opaque ? ScaledCopies::Alpha::Opaque : ScaledCopies::Alpha::Any);
      }
    } else if (s.display_image.image) {
      copies_.draw(painter, s.display_image, box, QRectF(s.display_image.image->rect()), dpr,
                   s.render.image_opaque ? ScaledCopies::Alpha::Opaque : ScaledCopies::Alpha::Any);
    }
    painter.restore();
  }

  // The centred part of `image` that fills `box` at one scale for both sides.
  static QRectF cover_source(const QImage& image, const QRectF& box) {
    const QRectF whole(image.rect());
    if (whole.isEmpty() || box.isEmpty()) return whole;
    // The larger ratio fills both sides and cuts off the rest. An image of 800 × 600 in a box of
    // 1000 × 500 has ratios of 1.25 and 0.83, so at 1.25 a part of 800 × 400 is taken, from y 100
    // to 500.
    const double scale = std::max(box.width() / whole.width(), box.height() / whole.height());
    QRectF part(0, 0, box.width() / scale, box.height() / scale);
    part.moveCenter(whole.center());
    return part;
  }

  static void paint_background(QPainter& painter, const CanvasSnapshot& s, const QRectF& box) {
    if (!s.background) return;
    const CanvasBackground& b = *s.background;
    const QColor first = parse_color_text(b.first, Qt::black);
    switch (b.kind) {
      case CanvasBackground::Kind::Solid:
        painter.fillRect(box, first);
        break;
      case CanvasBackground::Kind::Linear: {
        // The gradient line runs through the centre at the angle, long enough to reach the corners.
        const double rad = (b.angle - 90) * M_PI / 180;
        // Angles count as in CSS, where 0 points up and 90 to the right, hence the 90 taken off.
        // In a box of 400 × 200, angle 90 gives a half length of 200 and runs from the left edge
        // to the right; angle 0 gives 100 and runs from the bottom to the top.
        const double half =
            (std::abs(box.width() * std::cos(rad)) + std::abs(box.height() * std::sin(rad))) / 2;
        const QPointF c = box.center(), d(std::cos(rad) * half, std::sin(rad) * half);
        QLinearGradient g(c - d, c + d);
        g.setColorAt(0, first);
        // An end colour that cannot be read falls back to the first one, which makes the gradient
        // a plain fill.
        g.setColorAt(1, parse_color_text(b.last, first));
        painter.fillRect(box, g);
        break;
      }
      case CanvasBackground::Kind::Image:
        if (b.image.image)
          painter.drawImage(box, *b.image.image,
                            b.cover ? cover_source(*b.image.image, box) : QRectF(b.image.image->rect()));
        break;
    }
  }

  // Stands in for the frame part of the stage raster while that is pending. It draws a shadow,
  // then either the plain inset band or a themed window frame with its title bar and buttons. The
  // screenshot is painted over it afterwards.
  void paint_frame(QPainter& painter, const CanvasSnapshot& s, const Layout& l, double dpr) {
    const auto& w = s.render.wallpaper;
    const double z = s.render.zoom, p = s.render.scale;
    const auto theme = render::window_frame_theme(w.window_frame.style);
    const double d = l.inset_band;
    const double shadow = w.shadow;
    // The themed frame's own measures grow with the picture's scale as well as the zoom. Without a
    // theme the lengths are in image pixels and only the zoom applies.
    const double k = theme ? p * z : z;
    const double radius = theme ? render::window_frame_corner_radius(w.window_frame.style) * p * z
                                : (w.corners > 0 ? w.corners * z : 0);
    // With a shadow of 50 and k at 1 the alpha is 0.2 + 0.3 × 0.5 = 0.35 and the two lengths are
    // 6.25 and 7.5. The alpha is capped at 1.
    if (shadow > 0) {
      const render::CanvasShadow cast{{0, 0, 0, static_cast<float>(std::min(1.0, 0.2 + 0.3 * shadow / 100))},
                                      static_cast<float>(0.25 * shadow * k / 2),
                                      0,
                                      static_cast<float>(0.15 * shadow * k)};
      frame_shadow_.paint(painter, l.frame_box, static_cast<float>(radius), cast, dpr);
    }
    if (!theme) {
      if (d <= 0) return;
      QPainterPath band;
      band.addRoundedRect(l.frame_box, radius, radius);
      painter.fillPath(band, parse_color_text(s.edge_color.value_or("#ffffff"), Qt::white));
      return;
    }
    // The edge colour fills a themed frame only when there is an inset band to show it; otherwise
    // the theme's own body colour is used.
    const QColor body = d > 0 && s.edge_color ? parse_color_text(*s.edge_color, Qt::white)
                                              : parse_color_text(std::string(theme->body), Qt::white);
    QPainterPath frame;
    frame.addRoundedRect(l.frame_box, radius, radius);
    painter.fillPath(frame, body);
    painter.setPen(QPen(parse_color_text(std::string(theme->outline), Qt::gray), 1));
    painter.drawPath(frame);
    // The title bar, its top corners following the frame.
    const QRectF bar(l.frame_box.x(), l.frame_box.y(), l.frame_box.width(), l.title_bar * z);
    painter.save();
    // The bar is a plain rectangle, so the clip gives it the frame's round top corners. It is
    // taken off again before the buttons are drawn.
    painter.setClipPath(frame);
    painter.fillRect(bar, parse_color_text(std::string(theme->title_bar), body));
    painter.setPen(QPen(parse_color_text(std::string(theme->separator), Qt::gray), 1));
    painter.drawLine(bar.bottomLeft(), bar.bottomRight());
    painter.restore();
    painter.setPen(Qt::NoPen);
    const double scale = p * z;
    if (render::is_windows_frame_style(w.window_frame.style)) {
      // The lower limits keep the buttons visible in a small picture: at a scale of 0.1 a width of
      // 4.6 is raised to 12 and a glyph of 0.9 to 4. The centres lie 2.5, 1.5 and 0.5 widths from
      // the right edge.
      const double bw = std::max(46 * scale, 12.0), g = std::max(9 * scale, 4.0);
      const QColor glyph = parse_color_text(std::string(theme->glyph), Qt::black);
      for (int i = 0; i < 3; ++i) {
        const QPointF c(bar.right() - bw * (2.5 - i), bar.center().y());
        if (i == 1) {
          painter.setPen(QPen(glyph, 1));
          painter.setBrush(Qt::NoBrush);
          painter.drawRect(QRectF(c.x() - g / 2, c.y() - g / 2, g, g));
          painter.setPen(Qt::NoPen);
        } else {
          painter.fillRect(QRectF(c.x() - g / 2, c.y(), g, 1), glyph);
        }
      }
      return;
    }
    const double dia = std::max(12 * scale, 3.0), gap = std::max(8 * scale, 2.0),
                 left = std::max(13 * scale, 3.0);
    const std::array<QColor, 3> lights{QColor("#FF5F57"), QColor("#FFBD2E"), QColor("#28C840")};
    for (std::size_t i = 0; i < lights.size(); ++i) {
      painter.setBrush(lights[i]);
      // At scale 1 the diameter is 12, the gap 8 and the left margin 13, so the three lights start
      // at 13, 33 and 53 from the bar's left side.
      painter.drawEllipse(QRectF(bar.x() + left + static_cast<double>(i) * (dia + gap),
                                 bar.center().y() - dia / 2, dia, dia));
    }
  }

  EditorWindow& window_;
  std::array<BoxShadowImage, 2> medium_;
  static constexpr int kZoomSettleMs = 150;
  BoxShadowImage frame_shadow_;
  // A running canvas job holds a plain pointer to this member, which is good only while the canvas
  // lives; run_canvas_job checks the canvas before it uses it.
  ScaledCopies copies_;
  QTimer settle_timer_;                // runs while the zoom settles
  std::optional<float> painted_zoom_;  // the zoom of the last frame
};

namespace {

// A small painted button of the zoom control and the edge targets.
class EditorButton : public QAbstractButton {
 public:
  // A button given no icon name paints its text instead, which is how the zoom control shows its
  // percentage.
  EditorButton(const char* id, std::string_view icon_name, QSize size, QWidget* parent)
      : QAbstractButton(parent), icon_name_(icon_name) {
    setObjectName(id);
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  // Switches to a filled accent disc. `rest_opacity` counts only for such a button, and only while
  // the pointer is not over it.
  bool round = false;
  float rest_opacity = 1;

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hovered = underMouse() && isEnabled();
    // Being disabled wins over the other two cases. An enabled round button is faded at rest and
    // becomes solid under the pointer.
    painter.setOpacity(!isEnabled() ? 0.4 : (round && !hovered ? rest_opacity : 1.0));
    // Half a pixel in from each side, so the antialiased edge is not cut off by the widget's
    // border.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (round) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette[9]);
      painter.drawEllipse(r);
    } else if (hovered) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(with_alpha(palette[1], 0.1));
      painter.drawRoundedRect(r, 4, 4);
    }
    const QColor ink = round ? palette[10] : palette[1];
    if (!icon_name_.empty()) {
      const float s = round ? 12 : 16;
      paint_icon(painter, QRectF((width() - s) / 2.0, (height() - s) / 2.0, s, s),
                 kestrova::icon(icon_name_, s), ink);
    } else {
      painter.setPen(with_alpha(ink, 0.7));
      painter.drawText(rect(), Qt::AlignCenter, text());
    }
  }

 private:
  std::string icon_name_;
};

}  // namespace

namespace {

void notify_unopened(AppContext& context, const render::ImageDecodeError& error) {
  if (!context.notifier) return;
  show_notification_owned(*context.notifier, "Unable to Open Screenshot",
                          fmt::format("The image could not be loaded: {}", error.message));
}

}  // namespace

// Takes the decode's result as it is, failures included: a failed one notifies the user, opens no
// window and returns null. The window deletes itself when it closes, so the returned pointer owns
// nothing and must not be kept without a QPointer.
EditorWindow* EditorWindow::open(AppContext& context, std::string path,
                                 std::expected<EditorImage, render::ImageDecodeError> image,
                                 std::optional<PersistedEditorState> restore, OpenedPicture picture) {
  KESTROVA_CHECK_UI_THREAD();
  if (!image) {
    notify_unopened(context, image.error());
    return nullptr;
  }
  return create(context, std::move(path), std::move(*image), std::move(restore), picture);
}

// Shows the window before its pixels exist. Until hand_in_picture is called, canvas pointer input
// is swallowed and actions and toolbar commands do nothing, so nothing can be drawn on or exported
// from the empty placeholder.
EditorWindow* EditorWindow::open_pending(AppContext& context, std::string path, std::uint32_t width,
                                         std::uint32_t height, std::optional<PersistedEditorState> restore) {
  KESTROVA_CHECK_UI_THREAD();
  // The picture's size fits and sizes the window; no pixels are read until the picture is handed in.
  EditorImage placeholder;
  placeholder.width = width, placeholder.height = height;
  placeholder.pixels = {std::make_shared<render::RgbaImage>(), render::new_display_image_id()};
  EditorWindow* window = create(context, std::move(path), std::move(placeholder), std::move(restore));
  if (window != nullptr) window->picture_pending_ = true;
  return window;
}

bool EditorWindow::hand_in_picture(std::expected<EditorImage, render::ImageDecodeError> image,
                                   std::optional<ScaledCopies::Copy> copy) {
  KESTROVA_CHECK_UI_THREAD();
  if (!picture_pending_) return false;
  // Cleared before anything else, so a second picture handed in is refused and the renders below
  // already count as having the picture.
  picture_pending_ = false;
  hear_place_ = nullptr;
  // Adopted before the canvas is refreshed, so the first frame with the picture can draw from this
  // copy instead of scaling one itself.
  if (copy) canvas_->adopt_copy(std::move(*copy));
  if (!image) {
    notify_unopened(context_, image.error());
    // Nothing was edited without a picture: the close writes nothing back.
    hide();
    close();
    return false;
  }
  // The image goes in first, because the stage raster and the canvas snapshot are both made from
  // it. The full render follows, as the fit may change with the real picture.
  view_->hand_in_file_image(std::move(*image));
  view_->schedule_stage_raster();
  view_->refresh_canvas();
  render();
  return true;
}

// Works out the window's size from the picture, the screen and the remembered size, then builds
// the window and puts it in the middle of the screen. Without any screen it starts at the origin
// with a scale of 1.
EditorWindow* EditorWindow::create(AppContext& context, std::string path, EditorImage image,
                                   std::optional<PersistedEditorState> restore, OpenedPicture picture) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr && !QGuiApplication::screens().empty()) screen = QGuiApplication::screens().front();
  std::optional<QSizeF> work;
  if (screen != nullptr) work = display_work_area(*screen).size();
  std::optional<WindowSize> remembered;
  if (context.window_sizes) remembered = context.window_sizes->window_size_for(kWindowKey);
  // A cropped document shows only its crop of the file.
  std::optional<ImageCrop> crop;
  // A picture that comes as DocumentCrop is cut already, so the document's crop must not shrink
  // the size a second time.
  if (restore && restore->crop && picture == OpenedPicture::WholeFile)
    crop = fit_crop(*restore->crop, image.width, image.height);
  // Done before `image` and `restore` are moved into the state below. A file of 4000 × 3000 with a
  // crop of 800 × 600 sizes the window for 800 × 600.
  const EditorWindowSize size =
      editor_window_size(static_cast<float>(crop ? crop->width : image.width),
                         static_cast<float>(crop ? crop->height : image.height), work, remembered);

  EditorOpenState state;
  state.source_path = std::move(path);
  state.image = std::move(image);
  state.document = std::move(restore).value_or(PersistedEditorState{});
  state.picture = picture;
  state.preferences = settings_snapshot(context.state.settings).editor;
  state.window_scale = screen != nullptr ? display_scale_factor(*screen) : 1.0;
  auto* window = new EditorWindow(context, std::move(state));

  QRectF bounds(0, 0, size.width, size.height);
  if (screen != nullptr) bounds.moveCenter(QRectF(screen->geometry()).center());
  window->setMinimumSize(static_cast<int>(size.min_width), static_cast<int>(size.min_height));
  apply_window_options(*window, app_window_options(bounds, screen));
  if (context.window_sizes) {
    // The job holds the size store itself and a copy of the size, so it needs neither the window
    // nor the context to live on.
    run_in_background([sizes = context.window_sizes, size] {
      sizes->store_window_size(kWindowKey, size.width, size.height);
    });
  }
  return window;
}

EditorWindow::EditorWindow(AppContext& context, EditorOpenState state) : QWidget(nullptr), context_(context) {
  // Closing deletes the window, so each callback that may come later holds a QPointer and tests it
  // before use.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("editor-window");
  const ThemePalette palette = current_theme_palette();
  QPalette colors = this->palette();
  colors.setColor(QPalette::Window, palette[0]);
  colors.setColor(QPalette::WindowText, palette[1]);
  setPalette(colors);
  setAutoFillBackground(true);
  // Lets the window itself hold the focus, so key bindings go on working once the text box has
  // given it up.
  setFocusPolicy(Qt::StrongFocus);

  std::shared_ptr<HistoryStore> history = history_store_for(config_dir());
  persist_timer_.setSingleShot(true);
  // The view decides when to save; these steps supply the timer and the write. They are built
  // before view_ is set, so they may read it only when called.
  EditorPersistSteps steps{
      .schedule =
          [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            // Drops the callback of the earlier schedule. Without this, one timeout would run each
            // callback ever connected.
            persist_timer_.disconnect();
            QObject::connect(&persist_timer_, &QTimer::timeout, this, [fire = std::move(fire)] { fire(); });
            persist_timer_.start(delay);
          },
      .cancel = [this] { persist_timer_.stop(); },
      .write =
          [this, history](std::string source_path, PersistedEditorState doc, std::uint64_t generation,
                          std::shared_ptr<const std::atomic<bool>> cancelled,
                          std::function<void(EditorPersistResult)> done) {
            // Taken on the UI thread and passed to the job, which compares its own generation with
            // the newest one without needing the view, which may be gone by then.
            auto latest = view_->persistence().persist_generation;
            // Counted until the job is over (or dropped), so that quitting waits for a document closed
            // just before.
            pending_editor_writes().begin();
            // A shared_ptr made with a deleter runs it even for a null pointer, when the last
            // holder goes. end() is thus called exactly once, whether the job writes, returns
            // early or is thrown away unrun.
            std::shared_ptr<void> counted(nullptr, [](void*) { pending_editor_writes().end(); });
            // The close's write outlives the window: its answer goes nowhere then.
            QPointer<EditorWindow> self(this);
            run_in_background([self, history, latest, cancelled, generation, counted = std::move(counted),
                               source_path = std::move(source_path), doc = std::move(doc),
                               done = std::move(done)]() mutable {
              if (cancelled->load()) return;
              const EditorPersistResult result =
                  persist_editor_state(*history, source_path, doc, generation, *latest);
              // Counted as over once the write is done. Waiting for the answer below as well could
              // hold up a quit on a main thread that is itself waiting.
              counted.reset();
              post_to_main_thread([self, done = std::move(done), result] {
                if (self) done(result);
              });
            });
          },
  };
  view_ = std::make_unique<EditorView>(std::move(state), std::move(steps));
  // The same write without a job: it runs on the caller's thread and returns its result directly.
  // It shares the generation counter with the background writes, so one order holds for both.
  view_->persistence().persist_editor_state = [history, latest = view_->persistence().persist_generation](
                                                  const std::string& path, const PersistedEditorState& doc,
                                                  std::uint64_t generation) {
    return persist_editor_state(*history, path, doc, generation, *latest);
  };
  view_->set_background_loader([this](BackgroundSource source) { load_background(std::move(source)); });
  // The view can report a raster before the canvas is built further down, hence the null check.
  view_->on_stage_raster = [this] {
    if (canvas_ != nullptr) canvas_->update();
  };
  // Two parts: the first runs a job in the background and brings its result back, the second is
  // the rendering itself. The second holds the caches and not the window, because it runs on a
  // worker that the window may not outlast.
  view_->bind_stage_raster(
      [this](std::function<StageRasterResult()> job, std::function<void(StageRasterResult)> done) {
        // The window may close while the job runs: the result goes back only to a window that still exists.
        run_in_background(
            [self = QPointer<EditorWindow>(this), job = std::move(job), done = std::move(done)]() mutable {
              StageRasterResult result = job();
              post_to_main_thread([self, done = std::move(done), result = std::move(result)]() mutable {
                if (self) done(std::move(result));
              });
            });
      },
      [caches = context_.state.render_caches, stage = view_->stage_caches()](
          const StageRasterRequest& r, const std::atomic<bool>& superseded) {
        return render_stage_raster(*caches, stage.get(), r, &superseded);
      });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* title_bar = new TitleBar("editor-title-drag", palette[0], this);
  title_bar->setObjectName("editor-title-bar");
  toolbar_ = new EditorToolbar(title_bar);
  toolbar_->on_event = [this](const EditorOptionEvent& event) { handle_option_event(event); };
  toolbar_->on_action = [this](ToolbarAction action) { run_toolbar_command(static_cast<int>(action)); };
  title_bar->add_leading(toolbar_);
  column->addWidget(title_bar);
  auto* body = new QWidget(this);
  body->setObjectName("editor-body");
  column->addWidget(body, 1);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The sheet sends its changes through the same handler as the toolbar, so both are applied,
  // stored and redrawn alike.
  sheet_ = new WallpaperSheet(
      context_.state.render_caches, [this](const EditorOptionEvent& event) { handle_option_event(event); },
      body);
  sheet_->preset_name_typed = [this](std::string typed) {
    // Text that arrives after the name field was closed is ignored; otherwise it would open the
    // field again.
    if (!sheet_state_.preset_name) return;
    sheet_state_.preset_name = std::move(typed);
    refresh_sheet();
  };
  row->addWidget(sheet_);
  canvas_area_ = new QWidget(body);
  canvas_area_->setObjectName("canvas-area");
  canvas_area_->setCursor(Qt::ArrowCursor);
  row->addWidget(canvas_area_, 1);

  stage_ = new QScrollArea(canvas_area_);
  stage_->setObjectName("editor-stage");
  stage_->setFrameShape(QFrame::NoFrame);
  stage_->setAlignment(Qt::AlignCenter);
  // layout_canvas gives the canvas its size from the zoom. The scroll area must not stretch it,
  // only centre it or scroll over it.
  stage_->setWidgetResizable(false);
  QPalette stage_colors = stage_->palette();
  stage_colors.setColor(QPalette::Window, palette[0]);
  stage_->setPalette(stage_colors);
  stage_->viewport()->setPalette(stage_colors);
  stage_->viewport()->setAutoFillBackground(true);
  scrollbar("editor-stage", *stage_, ScrollAxes::Both);
  // Made without a parent, as setWidget on the next line hands it to the scroll area, which owns
  // it from then on.
  canvas_ = new EditorCanvas(*this, nullptr);
  stage_->setWidget(canvas_);
  // A child of the canvas, so it scrolls along with the picture and its position is in canvas
  // coordinates.
  text_box_ = new InlineTextInput(canvas_);
  text_box_->hide();
  text_box_->on_change = [this](const std::string& typed) {
    if (auto* text = view_->in_progress ? view_->in_progress->as<Annotation::Text>() : nullptr)
      text->text = typed;
    view_->refresh_canvas();
    canvas_->update();
  };
  text_box_->on_submit = [this] {
    // The commit ends the edit, the sync then finds none and hides the box, and the focus goes
    // back to the window so that key bindings work again.
    commit_text_edit(*view_);
    sync_text_box();
    setFocus(Qt::OtherFocusReason);
    canvas_->update();
  };
  text_box_->on_cancel = [this] {
    // `in_progress` is also where other unfinished marks live, so it is discarded only when a text
    // edit is really open.
    if (view_->inline_text) view_->in_progress.reset();
    view_->inline_text.reset();
    view_->refresh_canvas();
    sync_text_box();
    setFocus(Qt::OtherFocusReason);
    canvas_->update();
  };
  // Both are watched, because a canvas smaller than the stage leaves room around it where a
  // gesture may start too.
  stage_->viewport()->installEventFilter(this);
  canvas_->installEventFilter(this);

  zoom_control_ = new QWidget(canvas_area_);
  zoom_control_->setObjectName("zoom-control");
  auto* zoom_row = new QHBoxLayout(zoom_control_);
  zoom_row->setContentsMargins(4, 4, 4, 4);
  zoom_row->setSpacing(2);
  auto* out = new EditorButton("zoom-out", "minus", QSize(28, 28), zoom_control_);
  out->setToolTip("Zoom Out");
  auto* reset = new EditorButton("zoom-reset", "", QSize(56, 28), zoom_control_);
  reset->setToolTip("Reset Zoom");
  auto* in = new EditorButton("zoom-in", "plus", QSize(28, 28), zoom_control_);
  in->setToolTip("Zoom In");
  zoom_row->addWidget(out);
  zoom_row->addWidget(reset);
  zoom_row->addWidget(in);
  zoom_out_ = out, zoom_reset_ = reset, zoom_in_ = in;
  connect(out, &QAbstractButton::clicked, this, [this] { set_zoom(view_->zoom() - 0.1F); });
  connect(reset, &QAbstractButton::clicked, this, [this] { set_zoom(1.0F); });
  connect(in, &QAbstractButton::clicked, this, [this] { set_zoom(view_->zoom() + 0.1F); });
  zoom_control_->installEventFilter(this);
  canvas_area_->installEventFilter(this);
  // The whole area takes drops and not just the canvas, so a picture can be dropped beside the
  // screenshot.
  canvas_area_->setAcceptDrops(true);
  drop_highlight_ = new QWidget(canvas_area_);
  drop_highlight_->setObjectName("drop-highlight");
  // The highlight lies over the canvas area and must not take the pointer input meant for what is
  // beneath it.
  drop_highlight_->setAttribute(Qt::WA_TransparentForMouseEvents);
  drop_highlight_->hide();
  drop_highlight_->installEventFilter(this);

  // The two arrays run in step, and place_overlays lists its rectangles in the same order: top,
  // bottom, left, right. A change to one has to be made in all three.
  constexpr std::array<const char*, 4> kSides{"top", "bottom", "left", "right"};
  constexpr std::array<LayerEdge, 4> kEdges{LayerEdge::Top, LayerEdge::Bottom, LayerEdge::Left,
                                            LayerEdge::Right};
  for (std::size_t i = 0; i < kSides.size(); ++i) {
    auto* strip = new QWidget(canvas_area_);
    strip->setObjectName(QString("capture-edge-strip-%1").arg(kSides[i]));
    auto* button =
        new EditorButton(fmt::format("capture-edge-{}", kSides[i]).c_str(), "camera", QSize(24, 24), strip);
    button->round = true;
    button->rest_opacity = 0.4F;
    button->setToolTip(QString("Capture and attach at the %1 edge").arg(kSides[i]));
    connect(button, &QAbstractButton::clicked, this,
            [this, edge = kEdges[i]] { start_capture_and_attach(edge); });
    auto* center = new QHBoxLayout(strip);
    center->setContentsMargins(0, 0, 0, 0);
    center->addWidget(button, 0, Qt::AlignCenter);
    strip->hide();
    edge_targets_[i] = strip;
  }

  size_timer_.setSingleShot(true);
  size_timer_.setInterval(250);
  connect(&size_timer_, &QTimer::timeout, this, [this] {
    // A maximised or full-screen size is not stored, since the next window would open that large
    // as an ordinary one. Width and height are read here on the UI thread and travel with the job.
    if (isMaximized() || isFullScreen() || !context_.window_sizes) return;
    run_in_background([sizes = context_.window_sizes, w = static_cast<float>(width()),
                       h = static_cast<float>(height())] { sizes->store_window_size(kWindowKey, w, h); });
  });
  qApp->installEventFilter(this);  // Ctrl is watched wherever the focus is inside the window
  follow_tool_cursor();
}

EditorWindow::~EditorWindow() {
  // Taken off before the members go: the filter sees events of the whole application and reads
  // those members.
  qApp->removeEventFilter(this);
}

// A zoom that the view turns down changes nothing and costs no layout. The snapshot is refreshed
// first, as layout_canvas takes its sizes from it.
void EditorWindow::set_zoom(float zoom) {
  if (!view_->set_editor_zoom(zoom)) return;
  view_->refresh_canvas();
  layout_canvas();
}

// The full path, which fits the picture to the space there is. It is needed when the window, the
// sheet or the picture's size changes; edits that keep the size use the lighter after_edit.
void EditorWindow::render() {
  // With the sheet open, an area 700 wide beside a sheet of 300 is passed on as 1000.
  QSize viewport = canvas_area_->size();
  // The fit leaves room for the sheet itself.
  if (sheet_->isVisible()) viewport.rwidth() += sheet_->width();
  view_->update_for_render(static_cast<float>(viewport.width()), static_cast<float>(viewport.height()),
                           devicePixelRatioF());
  layout_canvas();
}

void EditorWindow::layout_canvas() {
  const EditorCanvas::Layout l = canvas_->layout();
  // Rounded up so the last partly covered pixel is not cut off, and kept at 1 or more: 400.2 gives
  // 401.
  canvas_->setFixedSize(std::max(1, static_cast<int>(std::ceil(l.content.width()))),
                        std::max(1, static_cast<int>(std::ceil(l.content.height()))));
  const float z = view_->zoom();
  // The buttons go dead at the limits of the zoom, and the label shows it rounded: 0.667 reads
  // 67%.
  zoom_out_->setEnabled(z > kMinZoom);
  zoom_in_->setEnabled(z < kMaxZoom);
  zoom_reset_->setText(QString("%1%").arg(std::lround(z * 100)));
  render_toolbar();
  canvas_->update();
  zoom_control_->update();
  sync_text_box();  // the box follows the zoom and the layout
}

void EditorWindow::load_background(BackgroundSource source) {
  // `text` becomes what is actually loaded, while `source` stays as the view asked for it and goes
  // back with the answer. The settings are read here, before the job starts.
  std::string text = source.text;
  if (source.kind == BackgroundSource::Kind::Picture) {
    // A custom background's id names its picture; any other text is a data URL or a path itself.
    for (const CustomBackground& b :
         settings_snapshot(context_.state.settings).wallpaper.custom_backgrounds) {
      const auto* picture = std::get_if<ImageBackgroundData>(&b.data);
      if (picture != nullptr && b.id == text) {
        text = picture->image_url;
        break;
      }
    }
  }
  run_in_background([self = QPointer<EditorWindow>(this), caches = context_.state.render_caches,
                     source = std::move(source), text = std::move(text)]() mutable {
    std::optional<render::DisplayImage> image;
    if (source.kind == BackgroundSource::Kind::Artwork) {
      // Artworks are drawn on an 800 × 600 sheet and cover the composition like pictures.
      image = render_wallpaper_svg_cached(caches->wallpaper_svgs, text, 300);
    } else if (auto pixmap = render::decode_image_cached(caches->images, text)) {
      render::DisplayImage shown = render::demultiply_rgba_to_bgra_parallel(*pixmap);
      if (shown.image) image = std::move(shown);
    }
    if (!image) fmt::print(stderr, "[editor] could not load the background {}\n", source.text.substr(0, 80));
    post_to_main_thread([self, source = std::move(source), image = std::move(image)]() mutable {
      if (!self) return;
      // Passed on also when nothing could be loaded, so the view gets an answer for each request
      // that ends.
      self->view_->background_loaded(source, std::move(image));
      self->canvas_->update();
    });
  });
}

// Both rectangles are in window coordinates. The control is repainted only when its backdrop
// changed, since this runs with every frame of the canvas.
void EditorWindow::refresh_zoom_backdrop() {
  const QRectF control(QPointF(zoom_control_->mapTo(this, QPoint(0, 0))), QSizeF(zoom_control_->size()));
  if (view_->update_zoom_backdrop(control, image_bounds_)) zoom_control_->update();
}

void EditorWindow::start_capture_and_attach(LayerEdge edge) {
  if (!context_.services.request_editor_attach) return;
  view_->capture_mode = false;
  QPointer<EditorWindow> self(this);
  // The capture may end after the window has closed, so both callbacks test the QPointer.
  // show_again brings the editor back and add_image_layer puts in the captured picture.
  EditorAttachTarget target{
      .show_again =
          [self] {
            if (!self) return;
            set_native_window_visible(self->windowHandle(), WindowVisibility::Shown);
            self->activateWindow();
            note_front_window(*self);
          },
      .add_image_layer =
          [self](const std::string& url, double width, double height, std::uint8_t code) {
            // The edge travels as a plain number. Only 1 to 4 are turned back into an edge;
            // another number is refused, so no layer gets a side that does not exist.
            if (!self || code < 1 || code > 4) return false;
            self->view_->add_image_layer(url, width, height, static_cast<LayerEdge>(code));
            self->render();
            return true;
          },
  };
  // Off the screen before the capture grabs it: X11 cannot leave a window out of a grab.
  set_native_window_visible(windowHandle(), WindowVisibility::Hidden);
  const auto code = static_cast<std::uint8_t>(edge);
  if (!context_.services.request_editor_attach(context_, code, std::move(target))) {
    // Another editor's request is pending: this click does nothing.
    set_native_window_visible(windowHandle(), WindowVisibility::Shown);
  }
  // Capture mode was switched off above, and this puts the edge targets in line with it.
  place_overlays();
}

// No layout manages these children, so they are placed by hand whenever the area or the shown
// targets change. In an area of 1000 × 700 a zoom control of 128 × 36 lands at (856, 648), 16 from
// the right and bottom.
void EditorWindow::place_overlays() {
  const QRect area = canvas_area_->rect();
  stage_->setGeometry(area);
  zoom_control_->adjustSize();
  zoom_control_->move(area.width() - 16 - zoom_control_->width(),
                      area.height() - 16 - zoom_control_->height());
  zoom_control_->raise();
  // Same order as the strips were made in. They overlap in the corners, where the ones raised
  // last, left and right, lie on top.
  const std::array<QRect, 4> strips{
      QRect(0, 0, area.width(), 32), QRect(0, area.height() - 32, area.width(), 32),
      QRect(0, 0, 32, area.height()), QRect(area.width() - 32, 0, 32, area.height())};
  for (std::size_t i = 0; i < strips.size(); ++i) {
    edge_targets_[i]->setGeometry(strips[i]);
    edge_targets_[i]->setVisible(view_->edge_targets_shown());
    edge_targets_[i]->raise();
  }
}

void EditorWindow::set_pan_modifier(bool held) {
  // A held key repeats its press event, so an unchanged state returns before the overlays are
  // placed again.
  if (view_->pan_modifier_held == held) return;
  view_->pan_modifier_held = held;
  place_overlays();
}

bool EditorWindow::event(QEvent* event) {
  // The key filter listens only while the window is active, so a Ctrl released elsewhere is not
  // seen. Losing activation counts as its release.
  if (event->type() == QEvent::WindowDeactivate && view_->pan_modifier_held) set_pan_modifier(false);
  return QWidget::event(event);
}

// Installed on the application and on single widgets, so it is called for events of unrelated
// objects too. Keys are therefore tested against the active window and the rest against `watched`.
// Returning true ends the event here.
bool EditorWindow::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && isActiveWindow()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only noted and not consumed, so the key still reaches the widget with the focus.
    if (key->key() == Qt::Key_Control) set_pan_modifier(type == QEvent::KeyPress);
  }
  if (watched == canvas_area_ && (type == QEvent::DragEnter || type == QEvent::DragMove ||
                                  type == QEvent::DragLeave || type == QEvent::Drop)) {
    return canvas_drag_event(*event);
  }
  if (watched == drop_highlight_ && type == QEvent::Paint) {
    paint_drop_highlight();
    return true;
  }
  if (watched == canvas_area_ && type == QEvent::Resize) {
    place_overlays();
    render();
    return false;
  }
  if (watched == zoom_control_ && type == QEvent::Paint) {
    // The control's backing: the surface colour at 90 % of its alpha, rounded.
    QPainter painter(zoom_control_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(zoom_control_->rect());
    QPainterPath rounded;
    rounded.addRoundedRect(box, 6, 6);
    painter.setClipPath(rounded);
    // The blurred image under the control shows through its translucent layer.
    if (const auto& backdrop = view_->zoom_backdrop(); backdrop && backdrop->image)
      painter.drawImage(box, *backdrop->image);
    painter.fillPath(rounded, with_alpha(current_theme_palette()[2], 0.9));
    // False lets the widget's own paint go on. The buttons are children and are painted over this
    // backing.
    return false;
  }
  if ((watched == stage_->viewport() || watched == canvas_) &&
      (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove ||
       type == QEvent::MouseButtonRelease)) {
    return canvas_pointer_event(*static_cast<QWidget*>(watched), *event);
  }
  if ((watched == stage_->viewport() || watched == canvas_) && type == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    // A wheel without Ctrl is left to the scroll area, which scrolls the stage.
    if (!(wheel->modifiers() & Qt::ControlModifier)) return false;
    // A line is 120 units of angle and counts 36 px; −0.0 is below 0.
    const double dy = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() / 120.0 * 36.0
                                                   : static_cast<double>(wheel->pixelDelta().y());
    // Only the sign counts: one notch down has an angle of -120, gives -36 and zooms in by 0.1,
    // and any positive value zooms out by the same step. A plain zero does nothing.
    if (dy == 0 && !std::signbit(dy)) return false;
    set_zoom(std::signbit(dy) ? view_->zoom() + 0.1F : view_->zoom() - 0.1F);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Runs the stage's gestures: a press starts one, moves are queued for the next paint, and the
// release applies the last move and finishes. Panning comes first, then an open text box, then
// drawing. Returning false leaves the event to the widget.
bool EditorWindow::canvas_pointer_event(QWidget& source, QEvent& event) {
  if (picture_pending_) return true;  // nothing to draw on until the picture is in
  auto& mouse = static_cast<QMouseEvent&>(event);
  // Events come from the canvas or from the stage around it, each with its own origin. Mapped to
  // the window, both can be compared with image_bounds_.
  const QPointF p = source.mapTo(this, mouse.position());
  const bool shift = (mouse.modifiers() & Qt::ShiftModifier) != 0;
  const auto image_point = [&] {
    const QPointF q = window_to_image_point(image_bounds_, view_->zoom(), p);
    return Point{q.x(), q.y()};
  };
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      if (mouse.button() != Qt::LeftButton) return false;
      if ((mouse.modifiers() & Qt::ControlModifier) != 0) {
        // Ctrl-drag pans the stage whatever the tool; no gesture starts.
        pan_ = Pan{p, {stage_->horizontalScrollBar()->value(), stage_->verticalScrollBar()->value()}};
        return true;
      }
      if (view_->inline_text) {
        // A press outside the open text box only commits it; a second press starts anything new.
        commit_text_edit(*view_);
        setFocus(Qt::MouseFocusReason);
        sync_text_box();
        canvas_->update();
        return true;
      }
      // Noted before the press, which may change the selection: handles that were shown before
      // must be wiped by a full repaint.
      const bool nothing_shown = !view_->in_progress && view_->selection.empty();
      press_canvas(*view_, image_point(), event.type() == QEvent::MouseButtonDblClick ? 2 : 1, shift);
      sync_text_box();
      // A stroke's first dot, with nothing selected before or now, changes the canvas only around it.
      const auto dot =
          nothing_shown && view_->selection.empty() ? pending_stroke_extent(*view_) : std::nullopt;
      if (dot)
        canvas_->update(canvas_->image_area_rect(*dot));
      else
        canvas_->update();
      return true;
    }
    case QEvent::MouseMove:
      if (pan_) {
        const QPointF d = p - pan_->press;
        // Counted from the press and not from the last move, so rounding does not add up: pressed
        // at 100 with the bar at 40, a pointer at 130 gives 70. The scroll bar keeps the value in
        // its range.
        stage_->horizontalScrollBar()->setValue(pan_->offset.x() + static_cast<int>(std::lround(d.x())));
        stage_->verticalScrollBar()->setValue(pan_->offset.y() + static_cast<int>(std::lround(d.y())));
        return true;
      }
      // While text is being selected the drag belongs to the text box, also when the pointer has
      // left it. The position is mapped to the canvas, the box's parent.
      if (view_->inline_text && text_box_->state().selecting) {
        text_box_->drag_to(canvas_->mapFrom(this, p).x());
        return true;
      }
      if (!view_->gesture.active()) return false;
      (void)queue_pointer_move(*view_, image_point(), shift);
      // A growing stroke changes only around its new points: the rest of the stage is not repainted. Asked
      // on every move, as each queued point widens what the next frame changes (Qt joins the areas).
      if (const auto tail = pending_stroke_extent(*view_))
        canvas_->update(canvas_->image_area_rect(*tail));
      else
        canvas_->update();
      return true;
    case QEvent::MouseButtonRelease: {
      if (mouse.button() != Qt::LeftButton) return false;
      // Ends the pan and still gives its start, from which the final offset is worked out.
      if (const auto pan = std::exchange(pan_, std::nullopt)) {
        const QPointF d = p - pan->press;
        stage_->horizontalScrollBar()->setValue(pan->offset.x() + static_cast<int>(std::lround(d.x())));
        stage_->verticalScrollBar()->setValue(pan->offset.y() + static_cast<int>(std::lround(d.y())));
      } else if (view_->gesture.active()) {
        // The release position counts.
        (void)queue_pointer_move(*view_, image_point(), shift);
      }
      // With a text box open the release only ends its selection; the text edit itself stays open.
      if (view_->inline_text) {
        text_box_->state().selecting = false;
        return true;
      }
      // A stroke committed with nothing selected changes the canvas only where it lies.
      const auto stroke = view_->selection.empty() ? stroke_commit_extent(*view_) : std::nullopt;
      // The stroke's extent above is asked while the stroke is still pending. The last move is
      // then applied before the gesture finishes, so that the release point becomes part of the
      // mark.
      apply_pending_pointer_move(*view_);
      finish_gesture(*view_);
      render_toolbar();  // a new mark can be undone
      if (stroke && view_->selection.empty())
        canvas_->update(canvas_->image_area_rect(*stroke));
      else
        canvas_->update();
      return true;
    }
    default:
      return false;
  }
}

namespace {

std::vector<std::filesystem::path> dropped_paths(const QMimeData* mime) {
  std::vector<std::filesystem::path> out;
  // Other kinds of dragged data and remote addresses give an empty list, which canvas_drag_event
  // treats as nothing to take.
  if (mime == nullptr || !mime->hasUrls()) return out;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) out.emplace_back(url.toLocalFile().toStdString());  // local files only
  }
  return out;
}

}  // namespace

bool EditorWindow::canvas_drag_event(QEvent& event) {
  // Handled before the cast below: enter and move events derive from QDropEvent, but a leave event
  // does not and has neither data nor a position.
  if (event.type() == QEvent::DragLeave) {
    set_drag_edge(std::nullopt);
    return true;
  }
  auto& drop = static_cast<QDropEvent&>(event);
  const std::vector<std::filesystem::path> paths = dropped_paths(drop.mimeData());
  // The side was settled by the last move and is kept in the view, so the drop takes what the
  // highlight showed.
  if (event.type() == QEvent::Drop) {
    drop.acceptProposedAction();
    attach_image_file(paths);
    return true;
  }
  const bool image =
      std::any_of(paths.begin(), paths.end(), [](const auto& p) { return is_attachable_image_path(p); });
  if (image) {
    set_drag_edge(nearest_drop_edge(QRectF(canvas_area_->rect()), drop.position()));
  } else {
    set_drag_edge(std::nullopt);
  }
  // Accepted whenever it carries files, so the drop arrives and a drag without a picture clears the edge.
  if (!paths.empty()) {
    drop.acceptProposedAction();
  } else {
    drop.ignore();
  }
  return true;
}

void EditorWindow::set_drag_edge(std::optional<LayerEdge> edge) {
  // Drag moves arrive in a stream, so the highlight is painted again only when the side changes.
  if (view_->drag_over_edge == edge) return;
  view_->drag_over_edge = edge;
  drop_highlight_->setGeometry(canvas_area_->rect());
  drop_highlight_->setVisible(edge.has_value());
  drop_highlight_->raise();
  drop_highlight_->update();
}

void EditorWindow::attach_image_file(const std::vector<std::filesystem::path>& paths) {
  // Read before the highlight is cleared, which resets the same field.
  const std::optional<LayerEdge> edge = view_->drag_over_edge;
  set_drag_edge(std::nullopt);
  if (!edge) return;
  // Only the first picture among the files is attached; the others are left alone.
  const auto first =
      std::find_if(paths.begin(), paths.end(), [](const auto& p) { return is_attachable_image_path(p); });
  if (first == paths.end()) return;
  // Read and decoded off the UI thread: a large picture never stalls the editor.
  run_in_background([self = QPointer<EditorWindow>(this), path = *first, edge = *edge] {
    auto image = read_attached_image(path);
    post_to_main_thread([self, edge, image = std::move(image)] {
      if (!self) return;
      if (!image) {
        fmt::print(stderr, "[editor] could not attach a dropped file: {}\n", image.error());
        if (self->context_.notifier)
          show_notification_owned(*self->context_.notifier, "Could not attach",
                                  "That file could not be read as an image.");
        return;
      }
      self->view_->add_image_layer(image->url, image->width, image->height, edge);
      self->render();
    });
  });
}

void EditorWindow::paint_drop_highlight() {
  const std::optional<LayerEdge> edge = view_->drag_over_edge;
  if (!edge) return;
  QPainter painter(drop_highlight_);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = current_theme_palette()[9];
  const QRectF area(drop_highlight_->rect());
  painter.setPen(QPen(with_alpha(accent, 0.5), 2));
  painter.setBrush(with_alpha(accent, 0.05));
  painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 8, 8);
  // The band reaching a quarter into the area, and the bar along the side the picture goes to.
  QRectF band = area, bar = area;
  // In an area 800 wide the right band runs from 600 to 800 and the bar from 796 to 800. Setting a
  // left or top side keeps the opposite one in place. The default is the bottom.
  switch (*edge) {
    case LayerEdge::Left:
      band.setWidth(area.width() / 4), bar.setWidth(4);
      break;
    case LayerEdge::Right:
      band.setLeft(area.right() - area.width() / 4), bar.setLeft(area.right() - 4);
      break;
    case LayerEdge::Top:
      band.setHeight(area.height() / 4), bar.setHeight(4);
      break;
    default:
      band.setTop(area.bottom() - area.height() / 4), bar.setTop(area.bottom() - 4);
      break;
  }
  painter.fillRect(band, with_alpha(accent, 0.15));
  painter.setPen(Qt::NoPen);
  painter.setBrush(accent);
  painter.drawRoundedRect(bar, 2, 2);
}

// Brings the text box in line with the view: opens it for a new text edit, moves and styles it
// during one, and hides it when there is none. It may be called at any time, so callers need not
// know which of these applies.
void EditorWindow::sync_text_box() {
  const Annotation::Text* text =
      view_->inline_text && view_->in_progress ? view_->in_progress->as<Annotation::Text>() : nullptr;
  if (text == nullptr) {
    if (text_box_->isVisible()) {
      // Asked before hiding, because a hidden widget loses the focus. Only a box that had it hands
      // it to the window, so the focus is not taken from another widget.
      const bool had_focus = text_box_->hasFocus();
      text_box_->hide();
      if (had_focus) setFocus(Qt::OtherFocusReason);
    }
    text_box_id_.reset();
    return;
  }
  // Opening replaces the box's text, so it happens once for each edited mark. Later calls for the
  // same mark only renew the look and leave what was typed.
  const bool opening = text_box_id_ != view_->inline_text;
  if (opening) {
    text_box_id_ = view_->inline_text;
    text_box_->open(text->text);
  }
  const ThemePalette palette = current_theme_palette();
  const float z = view_->zoom();
  InlineTextLook look;
  look.family = font_family_for(text->font_family.value_or("sans"));
  look.font_size = text->font_size;
  // The font size goes in unscaled with the zoom beside it, while the origin, padding and radius
  // are multiplied here. The default padding of 8 and 4 is 4 and 2 at zoom 0.5.
  look.zoom = z;
  const EditorCanvas::Layout l = canvas_->layout();
  look.origin = l.image_box.topLeft() + QPointF(text->x * z, text->y * z);
  const auto qcolor = [](const Rgba& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); };
  look.text = qcolor(parse_color_or(text->fill, Rgba{0, 0, 0, 1}));
  look.border = with_alpha(palette[9], 0.8);
  look.selection = with_alpha(palette[9], 0.28);
  if (text->background_color) {
    look.background = qcolor(parse_color_or(*text->background_color, Rgba{0, 0, 0, 0.75F}));
    const Offset pad = text->background_padding.value_or(Offset{8, 4});
    look.padding_x = pad.x * z, look.padding_y = pad.y * z;
    look.radius = text->background_radius.value_or(4) * z;
  }
  text_box_->set_look(std::move(look));
  // Shown only after the look is set, so the box does not flash up at its earlier place or size.
  if (opening) {
    text_box_->show();
    text_box_->raise();
    text_box_->setFocus(Qt::OtherFocusReason);
  }
}

// Called at the start of each paint. Many moves between two frames thus cost one update of the
// view, and a frame without a queued move costs nothing.
void EditorWindow::apply_queued_moves() {
  if (!view_->gesture.apply_scheduled) return;
  apply_pending_pointer_move(*view_);
  view_->sync_canvas_during_drag();
}

void EditorWindow::follow_tool_cursor() {
  Qt::CursorShape shape = Qt::CrossCursor;
  if (view_->tool() == EditorTool::Select || view_->tool() == EditorTool::Wallpaper) shape = Qt::ArrowCursor;
  if (view_->tool() == EditorTool::Text) shape = Qt::IBeamCursor;
  // Set on both, since gestures may also start on the stage beside the canvas.
  canvas_->setCursor(shape);
  stage_->viewport()->setCursor(shape);
}

void EditorWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Each step of a resize starts the wait again, so the size is stored once, 250 ms after the last
  // step.
  size_timer_.start();
}

void EditorWindow::keyPressEvent(QKeyEvent* event) {
  if (run_key_binding(*event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool EditorWindow::run_key_binding(const QKeyEvent& event) {
  const auto pressed = recorded_keystroke(event);
  if (!pressed) return false;
  // The bindings are built at the first key press and again when the shortcuts in the settings
  // differ from those they were built from. A changed shortcut therefore works from the next key
  // on.
  if (!key_bindings_ || settings_snapshot(context_.state.settings).shortcuts != key_shortcuts_) rebind_keys();
  const auto action =
      match_editor_key(*key_bindings_, *pressed, focus_contexts(QApplication::focusWidget(), this));
  if (!action) return false;
  run_action(*action);
  return true;
}

void EditorWindow::rebind_keys() {
  ShortcutsConfig shortcuts = settings_snapshot(context_.state.settings).shortcuts;
  key_bindings_ =
      bind_editor_keys(shortcuts, [](const std::string& line) { fmt::print(stderr, "{}\n", line); });
  key_shortcuts_ = std::move(shortcuts);
}

// Two kinds of action: those that return inside the switch do their own refresh, and the rest go
// on to apply_view_action and the syncs at the end. A new action that returns early must refresh
// what it changed itself.
void EditorWindow::run_action(EditorAction action) {
  if (picture_pending_) return;  // no copy, save or crop of a picture that is not in yet
  switch (action) {
    case EditorAction::CopyAnnotation:
      // With no marks to copy, the same shortcut copies the whole picture.
      if (!copy_selection(*view_, mark_clipboard_)) copy_image();
      return;
    case EditorAction::CutAnnotation:
      // Marks are deleted only after they have reached the clipboard, so a cut that copies nothing
      // removes nothing.
      if (copy_selection(*view_, mark_clipboard_) &&
          delete_selected_annotations(*view_, view_->tool_styles().number_start_value,
                                      view_->tool_styles().number_style))
        after_edit();
      return;
    case EditorAction::PasteAnnotation:
      if (paste_annotations(*view_, mark_clipboard_)) after_edit();
      return;
    case EditorAction::DeleteAnnotation:
      if (delete_selected_annotations(*view_, view_->tool_styles().number_start_value,
                                      view_->tool_styles().number_style))
        after_edit();
      return;
    case EditorAction::CancelCrop:
      cancel_editing(*view_);
      after_edit();
      return;
    case EditorAction::SaveScreenshot:
      save_screenshot();
      return;
    case EditorAction::CloudUpload:
      cloud_upload();
      return;
    case EditorAction::PrintScreenshot:
      print_screenshot();
      return;
    case EditorAction::DeleteScreenshot:
      confirm_delete_screenshot();
      return;
    case EditorAction::ToggleCaptureMode:
      view_->capture_mode = !view_->capture_mode;
      place_overlays();
      return;
    case EditorAction::Undo:
    case EditorAction::Redo:
      // Text still in the box becomes a mark first, so undo and redo work on a document that
      // includes it.
      commit_typed_text();
      break;
    default:
      break;
  }
  const auto change = apply_view_action(*view_, action);
  if (change && *change == ViewChange::Image) {
    render();  // a new image size fits anew
  } else if (change && *change != ViewChange::None) {
    after_edit();
  }
  // Done also when nothing changed or the action was unknown to the view: a tool action can open
  // or close the sheet, change the cursor and end a text edit.
  sync_sheet();
  follow_tool_cursor();
  sync_text_box();
}

// The codes are the numbers of ToolbarAction, cast in the constructor, so the cases must follow
// that enum. Any code outside 1 to 6 toggles the capture mode.
void EditorWindow::run_toolbar_command(int code) {
  if (picture_pending_) return;
  switch (code) {
    case 1:
      run_action(EditorAction::Undo);
      break;
    case 2:
      run_action(EditorAction::Redo);
      break;
    case 3:
      copy_image();
      break;
    case 4:
      save_screenshot();
      break;
    case 5:
      cloud_upload();
      break;
    case 6:
      pin_screenshot();
      break;
    default:
      run_action(EditorAction::ToggleCaptureMode);
      break;
  }
  after_edit();
}

void EditorWindow::handle_option_event(const EditorOptionEvent& event) {
  if (apply_option_event(*view_, event) == OptionOutcome::Background) handle_background_event(*this, event);
  // The tool and its styles are the user's defaults from now on, also for windows opened later.
  const bool tool_event = event.index() <= EditorOptionEvent(style_change::SetShapeFillMode{}).index();
  // The test above compares positions in the event variant: the alternatives up to and including
  // SetShapeFillMode count as tool events. A new tool or style event has to stand before it, or
  // its change is not stored as a default.
  if (tool_event && context_.state.settings.shared) {
    update_settings(context_.state.settings, [&](SettingsConfig& config) {
      write_tool_styles(config.editor, view_->tool_styles(), view_->tool());
    });
  }
  // The snapshot is brought up to date before the bounds and the raster are worked out from the
  // view, and refreshed again afterwards to take in what they changed.
  view_->refresh_canvas();
  view_->refresh_content_bounds();
  view_->schedule_stage_raster();
  view_->refresh_canvas();
  render();
  sync_sheet();  // the sheet follows the tool and shows the wallpaper as it now is
  refresh_sheet();
  follow_tool_cursor();
  sync_text_box();
  update();
}

// Runs at the start of each output and before undo and redo, so text that is still being typed is
// part of the picture and not lost.
void EditorWindow::commit_typed_text() {
  if (!view_->inline_text) return;
  commit_text_edit(*view_);
  sync_text_box();
  canvas_->update();
}

void EditorWindow::copy_image() {
  commit_typed_text();
  // One copy at a time; the callback below clears the flag. The typed text is committed even when
  // the copy is refused.
  if (copying_) return;
  const bool close_on_copy = settings_snapshot(context_.state.settings).screenshot.close_on_copy;
  copying_ = true;
  copied_ = false;
  render_toolbar();
  QPointer<EditorWindow> self(this);
  start_editor_copy(context_, export_snapshot(*view_), [self, close_on_copy](bool copied) {
    if (!self) return;
    self->copying_ = false;
    self->copied_ = copied;
    self->render_toolbar();
    if (!copied) return;
    if (close_on_copy) return self->close_later();
    // The check mark stays a moment, unless another copy replaced it.
    QTimer::singleShot(2000, self, [self] {
      if (!self || self->copying_) return;
      self->copied_ = false;
      self->render_toolbar();
    });
  });
}

void EditorWindow::render_toolbar() {
  if (toolbar_ == nullptr) return;
  ShortcutsConfig shortcuts;
  if (const auto& shared = context_.state.settings.shared) {
    // The lock is held only while the shortcuts are copied, not during the toolbar's render.
    // Without shared settings the default shortcuts are shown.
    std::shared_lock guard(shared->lock);
    shortcuts = shared->config.shortcuts;
  }
  // `upload_state_` is 0 when idle, 1 while uploading, 2 after success and 3 after a failure. The
  // toolbar is told of 1 and 2 only.
  toolbar_->render(EditorToolbarProps{
      .tool = view_->tool(),
      .styles = view_->tool_styles(),
      .shortcuts = shortcuts.editor,
      .upload_shortcut = shortcuts.editor_actions.upload_to_cloud,
      .can_undo = view_->can_undo(),
      .can_redo = view_->can_redo(),
      .copied = copied_,
      .copying = copying_,
      .pinning = pinning_,
      .uploading = upload_state_ == 1,
      .uploaded = upload_state_ == 2,
      .capture_mode = view_->capture_mode,
  });
}

// The light path after an edit: new snapshot, new layout, and the sheet in line with the tool. The
// picture is not fitted anew, so the zoom stays as the user had it.
void EditorWindow::after_edit() {
  view_->refresh_canvas();
  layout_canvas();
  sync_sheet();
}

// A changed wallpaper can change the composition's size and makes the present raster outdated, so
// both are dealt with before the canvas is refreshed.
void EditorWindow::wallpaper_changed() {
  view_->refresh_content_bounds();
  view_->schedule_stage_raster();
  after_edit();
  refresh_sheet();
}

void EditorWindow::refresh_sheet() {
  // The sheet can still be seen while it slides out, so it is kept up to date until that has
  // ended.
  if (!sheet_open_ && !sheet_state_.closing) return;
  load_sheet_pictures(*this);
  sheet_->show_props({
      .state = &sheet_state_,
      .wallpaper = view_->wallpaper(),
      .config = settings_snapshot(context_.state.settings).wallpaper,
      .spacing_enabled = !view_->layers().empty(),
      .desktop_supported = platform_supports(Capability::DesktopWallpaper),
  });
}

void EditorWindow::sync_sheet() {
  const bool wanted = view_->tool() == EditorTool::Wallpaper;
  if (wanted == sheet_open_) return;
  sheet_open_ = wanted;
  if (wanted) {
    // Opening again during the slide out clears the mark. The callback of that slide then finds
    // the sheet open and leaves it alone.
    sheet_state_.closing = false;
    refresh_sheet();
    sheet_->slide_in();
    return;
  }
  sheet_state_.preset_name.reset();
  sheet_state_.closing = true;
  sheet_->slide_out([self = QPointer<EditorWindow>(this)] {
    if (!self || self->sheet_open_) return;
    self->sheet_state_.closing = false;
    // The canvas area is wider once the sheet has gone, so the picture is fitted again, but only
    // after the slide and not during it.
    self->render();
  });
}

void EditorWindow::close_later() {
  // Closes in a later turn of the event loop, so the callback that asked for it can finish while
  // the window still exists.
  QTimer::singleShot(0, this, [this] { close(); });
}

void EditorWindow::save_screenshot() {
  commit_typed_text();
  if (saving_) return;
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  // Any format other than "jpeg" is saved as PNG; extension, filter and encoder all follow from
  // this one value.
  const bool jpeg = settings.screenshot.format == "jpeg";
  const std::string extension = jpeg ? "jpg" : "png";
  const std::filesystem::path pictures =
      QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
  FileDialogRequest request{
      .mode = FileDialogMode::Save,
      .title = "Save Screenshot",
      .filters = {{jpeg ? "JPEG Image" : "PNG Image", {"*." + extension}}},
      .directory = save_dialog_folder(settings.save_locations.screenshot, pictures).string(),
      .suggested_name = screenshot_file_name(extension),
  };
  // Covers both the open dialog and the save after it, so a second one cannot start. A cancelled
  // dialog and a finished save must each clear it.
  saving_ = true;
  context_.trace.line("editor", "save dialog");
  // Taken now: edits made while the dialog is open are not part of this save.
  auto answer = open_file_dialog(request, this);
  answer.then(
      this, [this, snapshot = export_snapshot(*view_), jpeg,
             close_on_save = settings.screenshot.close_on_save](std::optional<std::string> chosen) mutable {
        if (!chosen) {
          saving_ = false;
          return;
        }
        QPointer<EditorWindow> self(this);
        start_editor_save(context_, std::move(snapshot), *chosen, jpeg, [self, close_on_save](bool saved) {
          if (!self) return;
          self->saving_ = false;
          if (saved && close_on_save) self->close_later();
        });
      });
}

void EditorWindow::cloud_upload() {
  commit_typed_text();
  // Only a running upload refuses a new one. During the two seconds in which a result is shown,
  // the next upload may start.
  if (upload_state_ == 1) return;
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  if (!settings.cloud.upload_enabled()) {
    if (context_.services.open_settings) context_.services.open_settings(context_, 7);
    return;
  }
  upload_state_ = 1;
  render_toolbar();
  QPointer<EditorWindow> self(this);
  start_editor_upload(context_, export_snapshot(*view_), settings.cloud, screenshot_file_name("png"),
                      [self](bool uploaded) {
                        if (!self) return;
                        const std::uint8_t state = uploaded ? 2 : 3;
                        self->upload_state_ = state;
                        self->render_toolbar();
                        QTimer::singleShot(2000, self, [self, state] {
                          // Clears the result only if it is still the one this timer was started
                          // for. An upload begun meanwhile has state 1, and its display is left
                          // alone.
                          if (!self || self->upload_state_ != state) return;
                          self->upload_state_ = 0;
                          self->render_toolbar();
                        });
                      });
}

void EditorWindow::print_screenshot() {
  commit_typed_text();
  if (!platform_supports(Capability::Printing)) {
    if (context_.notifier)
      show_notification(*context_.notifier, "Printing unavailable",
                        "This platform does not support printing");
    return;
  }
  start_editor_print(context_, export_snapshot(*view_));
}

void EditorWindow::pin_screenshot() {
  commit_typed_text();
  if (pinning_ || !context_.services.open_editor_pin) return;
  pinning_ = true;
  render_toolbar();
  start_editor_pin(context_, export_snapshot(*view_), [self = QPointer<EditorWindow>(this)](QImage picture) {
    if (!self) return;
    self->pinning_ = false;
    self->render_toolbar();
    // Closing the pin opens the editor again on this document.
    AppContext& context = self->context_;
    // Holds copies of the path, picture and document, because the window is closed by the time it
    // runs. The picture is the view's own, already cropped, hence DocumentCrop: create() must not
    // count the crop again.
    std::function<void()> restore = [&context, path = self->view_->source_path(),
                                     image = self->view_->image(),
                                     document = self->view_->document().to_state()] {
      (void)EditorWindow::open(context, path, image, document, OpenedPicture::DocumentCrop);
    };
    // The editor closes only once the pin is really open. An empty picture and a refused pin both
    // end in the notification, with the editor still there.
    if (!picture.isNull() &&
        context.services.open_editor_pin(context, std::move(picture), std::move(restore))) {
      self->close_later();
      return;
    }
    if (context.notifier)
      show_notification(*context.notifier, "Pin failed", "Could not open the pinned screenshot");
  });
}

void EditorWindow::confirm_delete_screenshot() {
  const std::string path = view_->source_path();
  // A picture without a file has nothing to delete, and only one question is open at a time.
  if (path.empty() || delete_confirmation_) return;
  QPointer<EditorWindow> self(this);
  delete_confirmation_ = open_confirmation_window(
      "editor-delete-confirmation",
      {.title = "Delete Screenshot", .message = fmt::format("Delete {}?", path), .confirm_label = "Delete"},
      [self, path](bool confirmed) {
        if (!self) return;
        if (QWidget* question = self->delete_confirmation_.data()) {
          // Forgotten before it is closed, so nothing that runs during the close finds the
          // question again. closeEvent keeps the same order.
          self->delete_confirmation_ = nullptr;
          question->close();
        }
        // The path is compared once more, as the question was about that file and the answer may
        // come much later.
        if (!confirmed || self->view_->source_path() != path) return;
        AppContext& context = self->context_;
        const bool show = settings_snapshot(context.state.settings).general.show_deletion_notifications;
        context.trace.line("editor", "delete " + path);
        delete_capture_from_editor(
            app_history_store(context), self, path, HistoryItemKind::Screenshot, show,
            [self, &context](DeletionNotices result) {
              if (result.deleted && self) {
                // The entry is gone: the close has nothing to write back.
                self->view_->forget_source_path();
                self->close();
              }
              // Tied to the application and not to the window, which may be deleted by the close
              // above. The notices are therefore shown in either case.
              QTimer::singleShot(0, context.app, [&context, notices = std::move(result.notices)] {
                if (!context.notifier) return;
                for (const Notice& notice : notices)
                  show_notification(*context.notifier, notice.title, notice.message);
              });
            });
      });
}

void EditorWindow::keyReleaseEvent(QKeyEvent* event) {
  QWidget::keyReleaseEvent(event);
}

void EditorWindow::closeEvent(QCloseEvent* event) {
  if (QWidget* question = delete_confirmation_.data()) {
    delete_confirmation_ = nullptr;
    question->close();
  }
  // Saves what is still waiting for the timer. The write may outlive the window, and
  // pending_editor_writes makes a quit wait for it.
  view_->flush_on_close();
  // These caches are not members of the window, so its deletion would not empty them.
  ui_preview_caches().clear_preview_caches(nullptr);
  QWidget::closeEvent(event);
}

void EditorWindow::canvas_painted(std::chrono::nanoseconds took) {
  // Runs after each frame, so the text is made only while tracing is on.
  if (context_.trace.enabled()) {
    context_.trace.line(
        "editor-paint",
        fmt::format("{}", std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  }
  // The canvas paints last of the window's first frame with the picture in it.
  if (!first_frame_traced_ && !picture_pending_) {
    // Once for each window: a pending window's empty frames do not count, and later frames find
    // the flag set.
    first_frame_traced_ = true;
    context_.trace.line("window", "editor");
  }
}

}  // namespace kestrova
