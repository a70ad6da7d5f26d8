#pragma once
// Private to the editor window's files: the colour and shadow helpers, the painted canvas and the
// small painted buttons.

#include "app/windows/editor/editor_window.h"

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
#include "app/windows/editor/editor_actions.h"
#include "app/windows/editor/editor_backgrounds.h"
#include "app/windows/editor/editor_gestures.h"
#include "app/windows/editor/editor_options.h"
#include "app/windows/editor/editor_toolbar.h"
#include "app/windows/editor/editor_wallpaper.h"
#include "app/windows/editor/image_attach.h"
#include "app/windows/editor/inline_text_input.h"
#include "app/windows/editor/selection_handles.h"
#include "app/windows/editor/stage/canvas_images.h"
#include "app/windows/editor/wallpaper_sheet.h"
#include "common/sync/thread_check.h"
#include "platform/thread/thread_priority.h"

namespace kestrova {
namespace editor_window_detail {

inline QColor with_alpha(QColor c, double factor) {
  c.setAlphaF(static_cast<float>(c.alphaF() * factor));
  return c;
}

inline render::Color to_render_color(const QColor& c) {
  return {static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF()),
          static_cast<float>(c.alphaF())};
}

inline Rgb to_rgb(const QColor& c) {
  auto channel = [](float v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L));
  };
  return {channel(static_cast<float>(c.redF())), channel(static_cast<float>(c.greenF())),
          channel(static_cast<float>(c.blueF()))};
}

inline QColor parse_color_text(const std::string& text, QColor fallback) {
  const QColor c(QString::fromStdString(text));
  return c.isValid() ? c : fallback;
}

// The two shadows of the kit's medium elevation.
inline void paint_medium_shadow(QPainter& painter, std::array<BoxShadowImage, 2>& images, const QRectF& box,
                                double radius, double device_scale,
                                BoxShadowImage::Cover cover = BoxShadowImage::Cover::None) {
  // CSS blur radius b is a Gaussian of sigma b / 2; a spread shrinks the box.
  const std::array<std::pair<QRectF, render::CanvasShadow>, 2> layers{{
      {box.adjusted(1, 1, -1, -1), {{0, 0, 0, 0.1F}, 3, 0, 4}},
      {box.adjusted(2, 2, -2, -2), {{0, 0, 0, 0.1F}, 2, 0, 2}},
  }};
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
  void release_image(const render::DisplayImage& image) override {
    copies_.release(image.id);
    plain_.release_image(image);
  }
  [[nodiscard]] std::optional<QRectF> visible_area() const override { return area_; }
  bool run_aside(std::uint64_t before, std::move_only_function<Aside()> work, const QRectF& area) override {
    run_canvas_job(canvas_, copies_, before, std::move(work), area, repaint_rect_);
    return true;
  }

 private:
  QPainter& painter_;
  QPainterPreviewPainter plain_;
  ScaledCopies& copies_;
  double dpr_;
  QRectF area_;  // what the paint event repaints
  QWidget* canvas_;
  QRect (*repaint_rect_)(QWidget&, const QRectF&);  // image pixels to the canvas's, at landing time
};

// A small painted button of the zoom control and the edge targets.
class EditorButton : public QAbstractButton {
 public:
  EditorButton(const char* id, std::string_view icon_name, QSize size, QWidget* parent)
      : QAbstractButton(parent), icon_name_(icon_name) {
    setObjectName(id);
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  bool round = false;
  float rest_opacity = 1;

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hovered = underMouse() && isEnabled();
    painter.setOpacity(!isEnabled() ? 0.4 : (round && !hovered ? rest_opacity : 1.0));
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

}  // namespace editor_window_detail

using editor_window_detail::CanvasMarksPainter;
using editor_window_detail::EditorButton;
using editor_window_detail::paint_medium_shadow;
using editor_window_detail::parse_color_text;
using editor_window_detail::run_canvas_job;
using editor_window_detail::to_render_color;
using editor_window_detail::to_rgb;
using editor_window_detail::with_alpha;

// The painted stage content: the screenshot (whole or tiled) at the zoom, the wallpaper composition as
// drawn from elements while no stage raster exists, the marks through the preview raster, and the selection
// handles. It records where the image area lies every frame.
class EditorCanvas : public QWidget {
 public:
  explicit EditorCanvas(EditorWindow& window, QWidget* parent) : QWidget(parent), window_(window) {
    setObjectName("editor-canvas");
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    settle_timer_.setSingleShot(true);
    settle_timer_.setInterval(kZoomSettleMs);
    connect(&settle_timer_, &QTimer::timeout, this, [this] { update(); });
  }

  struct Layout {
    QSizeF content;
    QRectF composition;  // empty in plain mode
    QRectF image_box;    // the screenshot at the zoom
    QRectF frame_box;    // the frame or inset band while the raster is pending
    double title_bar = 0;
    double inset_band = 0;
    CanvasFlags flags;
  };

  // What the crop overlay under `at` (canvas pixels) offers the pointer; none without a crop rectangle.
  [[nodiscard]] CropPointer crop_pointer_at(QPointF at) const {
    const CanvasSnapshot& s = window_.view_->canvas_snapshot();
    if (!s.crop_rect) return CropPointer::None;
    const Layout l = layout();
    const QRectF box = l.flags.composition_visible ? l.composition : l.image_box;
    const CropRect crop{s.crop_rect->x(), s.crop_rect->y(), s.crop_rect->width(), s.crop_rect->height()};
    const CropOverlayLayout o =
        crop_overlay_layout(crop, l.image_box.topLeft() - box.topLeft(), box.size(), s.render.zoom);
    return crop_overlay_pointer(o, at - box.topLeft());
  }

  [[nodiscard]] Layout layout() const {
    const EditorView& view = *window_.view_;
    const CanvasSnapshot& s = view.canvas_snapshot();
    const auto& w = s.render.wallpaper;
    const double z = s.render.zoom;
    const double iw = s.render.image_width, ih = s.render.image_height;
    Layout out;
    out.flags = canvas_flags(s);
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
    const double z = window_.view_->canvas_snapshot().render.zoom;
    const QPointF origin = layout().image_box.topLeft();
    return QRectF(origin + QPointF(b.min_x * z, b.min_y * z), origin + QPointF(b.max_x * z, b.max_y * z))
        .adjusted(-3, -3, 3, 3)
        .toAlignedRect();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const auto started = std::chrono::steady_clock::now();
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
        const bool covered = image_hides || (filled && box_fill.alpha() == 255);
        if (covered) painter.setClipRegion(QRegion(rect()) - interior, Qt::IntersectClip);
        paint_medium_shadow(painter, medium_, l.image_box, 0, dpr,
                            covered ? BoxShadowImage::Cover::Inside : BoxShadowImage::Cover::None);
        painter.restore();
      }
      if (filled) {
        painter.save();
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
      painter.setClipRect(l.composition);
      painter.fillRect(l.composition, background);
      if (s.composite_raster && s.composite_raster->image) {
        // The stage raster: the whole composition with the screenshot and attached pictures in it. One made
        // for another geometry (a slider on the way) lies where its screenshot meets the marks, over the
        // background drawn from elements where it does not reach.
        const QRectF placed = stage_raster_box(s);
        QRectF box(placed.x() * z, placed.y() * z, placed.width() * z, placed.height() * z);
        if (s.raster_wallpaper) {
          // At whole device pixels: a slider step moves it a fraction of one, and each new position would
          // make the canvas scale the raster anew.
          box.moveTopLeft(QPointF(std::round(box.x() * dpr) / dpr, std::round(box.y() * dpr) / dpr));
        }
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
        if (l.flags.raster_pending && s.render.layers.empty()) paint_frame(painter, s, l, dpr);
        const double corners =
            theme ? 0 : std::max(std::max(w.corners, 0.0) - std::max(w.inset, 0.0), 0.0) * z;
        paint_image(painter, s, l.image_box, l.flags.raster_pending ? corners : 0);
      }
      painter.restore();
    }

    if (window_.picture_pending_ && window_.hear_place_) {
      window_.hear_place_({l.image_box, QRectF(0, 0, s.render.image_width, s.render.image_height), dpr,
                           painter.renderHints()});
    }
    window_.image_bounds_ = QRectF(mapTo(&window_, l.image_box.topLeft().toPoint()), l.image_box.size());
    window_.refresh_zoom_backdrop();
    // The marks through the preview raster, handles through the selection painter.
    CanvasMarksPainter marks(painter, copies_, dpr, QRectF(event->rect()), this,
                             [](QWidget& w, const QRectF& b) {
                               return static_cast<EditorCanvas&>(w).image_area_rect(
                                   Bounds{b.left(), b.top(), b.right(), b.bottom()});
                             });
    window_.view_->release_retired_images(marks);
    const PreviewBackdrops backdrops{to_rgb(background), to_rgb(box_fill)};
    prepare_preview_raster(marks, ui_preview_caches(), l.image_box.x(), l.image_box.y(), s.render,
                           to_render_color(with_alpha(accent, 0.8)), dpr, backdrops);
    const SelectionHandleView handles{&s.render.annotations, &s.render.selected_ids, z,
                                      l.image_box.topLeft()};
    paint_selection_handles(painter, handles, accent, accent_fg);

    // A rubber band and the outlines of a multiple selection.
    if (s.marquee_rect) {
      const QRectF r(s.marquee_rect->x() * z + l.image_box.x(), s.marquee_rect->y() * z + l.image_box.y(),
                     s.marquee_rect->width() * z, s.marquee_rect->height() * z);
      painter.fillRect(r, with_alpha(accent, 0.1));
      painter.setPen(QPen(accent, 1));
      painter.drawRect(r);
    }
    if (s.crop_rect) {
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
        painter.drawRoundedRect(QRectF(b.min_x * z - 4 + l.image_box.x(), b.min_y * z - 4 + l.image_box.y(),
                                       (b.max_x - b.min_x) * z + 8, (b.max_y - b.min_y) * z + 8),
                                3, 3);
      }
    }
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
    painter.translate(box.topLeft());
    for (const QRectF& dim : o.dims) painter.fillRect(dim, QColor(0, 0, 0, 128));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.85F), 1));
    painter.drawRoundedRect(o.frame, 1, 1);
    for (const QRectF& handle : o.handles) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, 77));
      painter.drawRoundedRect(handle.translated(0, 1), 2, 2);
      painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.45F), 1));
      painter.setBrush(Qt::white);
      painter.drawRoundedRect(handle, 2, 2);
    }
    if (o.label_anchor) {
      QFont font(QStringLiteral("Geist"));
      font.setPixelSize(12);
      font.setWeight(QFont::Medium);
      painter.setFont(font);
      const QString text = QStringLiteral("Press Enter to crop");
      const double tw = QFontMetricsF(font).horizontalAdvance(text);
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
    const int left = static_cast<int>(std::ceil(box.left() * dpr)),
              top = static_cast<int>(std::ceil(box.top() * dpr));
    const int right = static_cast<int>(std::floor(box.right() * dpr));
    const int bottom = static_cast<int>(std::floor(box.bottom() * dpr));
    if (right <= left || bottom <= top || dpr != 1) return {};
    return QRegion(left, top, right - left, bottom - top);
  }

  // The composite raster over `box`, whole or through its tiles.
  void paint_stage_raster(QPainter& painter, const CanvasSnapshot& s, const QRectF& box) {
    const QImage& whole = *s.composite_raster->image;
    const double dpr = devicePixelRatioF();
    if (s.patches.empty() || whole.width() <= 0 || whole.height() <= 0) {
      copies_.draw(painter, *s.composite_raster, box, QRectF(whole.rect()), dpr);
      return;
    }
    const double sx = box.width() / whole.width(), sy = box.height() / whole.height();
    for (const auto& t : s.patches) {
      if (!t.image.image) continue;
      const QRectF target(box.x() + t.x * sx, box.y() + t.y * sy, t.width * sx, t.height * sy);
      copies_.draw(painter, t.image, target, QRectF(t.offset_x, t.offset_y, t.width, t.height), dpr);
    }
  }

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
        const double half =
            (std::abs(box.width() * std::cos(rad)) + std::abs(box.height() * std::sin(rad))) / 2;
        const QPointF c = box.center(), d(std::cos(rad) * half, std::sin(rad) * half);
        QLinearGradient g(c - d, c + d);
        g.setColorAt(0, first);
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

  void paint_frame(QPainter& painter, const CanvasSnapshot& s, const Layout& l, double dpr) {
    const auto& w = s.render.wallpaper;
    const double z = s.render.zoom, p = s.render.scale;
    const auto theme = render::window_frame_theme(w.window_frame.style);
    const double d = l.inset_band;
    const double shadow = w.shadow;
    const double k = theme ? p * z : z;
    const double radius = theme ? render::window_frame_corner_radius(w.window_frame.style) * p * z
                                : (w.corners > 0 ? w.corners * z : 0);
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
    painter.setClipPath(frame);
    painter.fillRect(bar, parse_color_text(std::string(theme->title_bar), body));
    painter.setPen(QPen(parse_color_text(std::string(theme->separator), Qt::gray), 1));
    painter.drawLine(bar.bottomLeft(), bar.bottomRight());
    painter.restore();
    painter.setPen(Qt::NoPen);
    const double scale = p * z;
    if (render::is_windows_frame_style(w.window_frame.style)) {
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
      painter.drawEllipse(QRectF(bar.x() + left + static_cast<double>(i) * (dia + gap),
                                 bar.center().y() - dia / 2, dia, dia));
    }
  }

  EditorWindow& window_;
  std::array<BoxShadowImage, 2> medium_;
  static constexpr int kZoomSettleMs = 150;
  BoxShadowImage frame_shadow_;
  ScaledCopies copies_;
  QTimer settle_timer_;                // runs while the zoom settles
  std::optional<float> painted_zoom_;  // the zoom of the last frame
};

}  // namespace kestrova
