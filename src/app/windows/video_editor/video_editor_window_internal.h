// The window's private helpers and widgets, shared by the video_editor_window*.cpp files.
#pragma once

#include "app/windows/video_editor/video_editor_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include "app/cloud/cloud_upload.h"
#include "app/config/config_dir.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/history/history_store.h"
#include "app/render/vector_paint.h"
#include "app/runtime/main_thread.h"
#include "app/shortcuts/key_names.h"
#include "app/shortcuts/shortcut_text.h"
#include "app/system/clipboard.h"
#include "app/system/desktop_services.h"
#include "app/system/media_audio_tools.h"
#include "app/system/notifications.h"
#include "app/theme/formatters.h"
#include "app/theme/theme.h"
#include "app/ui/confirmation_window.h"
#include "app/ui/file_dialog.h"
#include "app/ui/icons.h"
#include "app/ui/menu_host.h"
#include "app/ui/message_dialog.h"
#include "app/ui/primitives.h"
#include "app/ui/title_bar.h"
#include "app/ui/window_options.h"
#include "app/video/auto_zoom.h"
#include "app/video/export_rules.h"
#include "app/video/music_retention.h"
#include "app/video/project/project_audio.h"
#include "app/video/project/project_folder.h"
#include "app/video/state_file.h"
#include "app/video/subtitle_import.h"
#include "app/video/timeline_edit.h"
#include "app/video/timeline_map.h"
#include "app/video_jobs/editor_deletion.h"
#include "app/video_jobs/export_job.h"
#include "app/windows/video_editor/data_editor_dialog.h"
#include "app/windows/video_editor/panels.h"
#include "app/windows/video_editor/project_rename.h"
#include "app/windows/video_editor/side_panel.h"
#include "app/windows/video_editor/timeline_helpers.h"
#include "app/windows/video_editor/timeline_strip.h"
#include "app/windows/video_editor/video_editor_actions.h"
#include "app/windows/video_editor/video_editor_close.h"
#include "app/windows/video_editor/video_editor_view_pieces.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace video_editor_detail {

// Palette entries by role.
inline constexpr std::size_t kBackground = 0, kText = 1, kAccent = 9, kBorder = 18, kSurface = 25,
                             kMutedText = 32;

// A composed frame as a QImage over its own premultiplied pixels: the image owns them from here, so a
// frame reaches the preview without a copy or a conversion on either thread.
inline QImage adopt_composed_image(render::Pixmap frame) {
  const auto width = static_cast<int>(frame.width()), height = static_cast<int>(frame.height());
  std::uint8_t* pixels = std::move(frame).release_storage().bytes.release();
  QImage image(
      pixels, width, height, static_cast<qsizetype>(width) * 4, QImage::Format_RGBA8888_Premultiplied,
      [](void* bytes) { std::free(bytes); }, pixels);
  if (image.isNull()) std::free(pixels);  // a refused size never calls the cleanup
  return image;
}

// A frame composed smaller than the preview's area, scaled up to the size it is drawn at. Made on the
// frame job's thread: scaled while painted, it took the UI thread several milliseconds a frame, and the
// paint of a frame of the drawn size is a plain copy.
inline QImage fitted_to_area(QImage image, std::optional<PixelSize> area) {
  if (!area || image.isNull() || area->width == 0 || area->height == 0) return image;
  const QSize fitted = image.size().scaled(
      QSize(static_cast<int>(area->width), static_cast<int>(area->height)), Qt::KeepAspectRatio);
  if (fitted.width() <= image.width() || fitted.height() <= image.height()) return image;
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
      .scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

inline QColor with_alpha(QColor color, double fraction) {
  color.setAlphaF(static_cast<float>(color.alphaF() * fraction));
  return color;
}

// A 16 px icon button of the header, the control bar and the tab strip: a rounded hover fill, dimmed
// while disabled, a filled accent background while selected.
class IconButton : public QAbstractButton {
 public:
  IconButton(std::string_view id, std::string_view icon_name, const QString& hint, QWidget* parent)
      : QAbstractButton(parent), icon_(kestrova::icon(icon_name, 16)) {
    setObjectName(QString::fromUtf8(id.data(), static_cast<int>(id.size())));
    setToolTip(hint);
    setAccessibleName(hint);
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }
  void set_icon(std::string_view name) {
    icon_ = kestrova::icon(name, 16);
    update();
  }
  void set_selected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
  }
  // The glyph in the danger colour (a destructive action).
  void set_danger() {
    danger_ = true;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (selected_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(with_alpha(palette[kAccent], 0.22));
      painter.drawRoundedRect(box, 6, 6);
    } else if (isEnabled() && underMouse()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(with_alpha(palette[kText], 0.08));
      painter.drawRoundedRect(box, 6, 6);
    }
    QColor color = selected_ ? palette[kAccent] : danger_ ? danger_color_with_alpha(1) : palette[kText];
    if (!isEnabled()) color = with_alpha(palette[kMutedText], 0.45);
    const QRectF glyph((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16);
    paint_icon(painter, glyph, icon_, color);
  }
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }

 private:
  Icon icon_;
  bool selected_ = false;
  bool danger_ = false;
};

// The control bar's vertical separator: 1 × 20 in the border colour.
inline QWidget* separator_line(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedSize(1, 20);
  line->setAutoFillBackground(true);
  QPalette border = line->palette();
  border.setColor(QPalette::Window, current_theme_palette()[kBorder]);
  line->setPalette(border);
  return line;
}

inline QString hint_text(std::string_view description, std::string_view accelerator) {
  if (accelerator.empty()) return QString::fromUtf8(description.data(), static_cast<int>(description.size()));
  return QString::fromStdString(fmt::format("{} ({})", description, format_accelerator(accelerator)));
}

inline std::string_view sidebar_accelerator(const VideoEditorSidebarShortcuts& keys, std::size_t index) {
  const std::array<const std::string*, 10> all = {
      &keys.cursor,    &keys.zoom,     &keys.drawing,  &keys.camera,      &keys.audio,
      &keys.wallpaper, &keys.keyboard, &keys.subtitle, &keys.first_frame, &keys.export_};
  return index < all.size() ? std::string_view(*all[index]) : std::string_view();
}

inline constexpr std::chrono::milliseconds kScrubSnippet{120};
// The frames of play's first ticks composed while paused.
inline constexpr std::size_t kFramesPrimed = 2;
// A scrub's frame on its way is kept while the place it shows is younger than this, so it shows at most
// about 50 ms behind the pointer (the next move comes within a frame's time).
inline constexpr std::chrono::milliseconds kScrubFrameKept{30};

inline std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline QScreen* active_screen() {
  if (QWidget* active = QApplication::activeWindow(); active != nullptr && active->screen() != nullptr) {
    return active->screen();
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr && !QGuiApplication::screens().empty()) screen = QGuiApplication::screens().front();
  return screen;
}

// Shows `path` in its folder; when no file manager answers, the user is told instead of only the log.
inline void reveal_or_say(const std::shared_ptr<Notifier>& notifier, const std::string& path) {
  reveal_in_folder(path, [notifier, path](const std::string& error) {
    post_to_main_thread([notifier, text = fmt::format("No file manager showed {}: {}", path, error)] {
      if (notifier) show_notification_owned(*notifier, "Could not show in folder", text);
    });
  });
}

}  // namespace video_editor_detail

// What used to be the window file's anonymous namespace: visible to the window's files only.
using namespace video_editor_detail;

// ---- the preview element ----

// Paints the preview image fitted into its box, or the placeholder of the load state; reports its size in
// device pixels to the window whenever it changes.
class VideoEditorPreviewView : public QWidget {
 public:
  explicit VideoEditorPreviewView(VideoEditorWindow& window) : QWidget(&window), window_(window) {
    setObjectName("video-editor-preview");
    setMinimumHeight(84);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    loader_ = loader("video-preview-loading", 32, this);
    loader_->hide();
  }
  void sync() {
    const bool loading = !window_.preview_image() && window_.load_state() == ProjectLoad::Loading &&
                         window_.history_thumbnail() == nullptr;
    loader_->setVisible(loading);
    setCursor(window_.drawing_tool_live() ? Qt::CrossCursor : Qt::ArrowCursor);
    if (loading) loader_->move((width() - 32) / 2, height() / 2 - 40);
    // Every playback tick renders the window; painting the same frame again would take the UI thread's
    // time from the next one.
    Shown shown{window_.frames_shown(), window_.preview_image() != nullptr, window_.load_state(),
                window_.project_path()};
    if (shown == shown_) return;
    shown_ = std::move(shown);
    update();
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const double scale = std::max(devicePixelRatioF(), 1.0);
    const QRect inner = contentRect();
    const auto w = static_cast<std::uint32_t>(std::lround(inner.width() * scale));
    const auto h = static_cast<std::uint32_t>(std::lround(inner.height() * scale));
    if (w != 0 && h != 0) window_.set_preview_pixel_size({w, h});
    sync();
  }
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette[kBackground]);
    const QRect inner = contentRect();
    if (const auto& image = window_.preview_image()) {
      QSizeF fitted = QSizeF(image->size()).scaled(QSizeF(inner.size()), Qt::KeepAspectRatio);
      // A frame made at the size it is drawn at lands on whole pixels, so it is copied, not resampled.
      if (std::abs(fitted.width() - image->width()) < 1 && std::abs(fitted.height() - image->height()) < 1)
        fitted = QSizeF(image->size());
      const QRectF target(std::round(inner.x() + (inner.width() - fitted.width()) / 2),
                          std::round(inner.y() + (inner.height() - fitted.height()) / 2), fitted.width(),
                          fitted.height());
      painter.drawImage(target, *image);
      window_.preview_painted();
      if (const Annotation* mark = window_.drawing_stroke()) {
        const auto& redaction = window_.redaction_preview();
        if (const std::optional<QSizeF> canvas = window_.frame_size())
          paint_drawing_in_progress(painter, *mark, redaction ? &*redaction : nullptr, target, *canvas,
                                    palette[kAccent]);
      }
      return;
    }
    // Until the first frame: the capture's history thumbnail while loading or before a frame came.
    if (const QImage* thumbnail = window_.history_thumbnail();
        thumbnail != nullptr && window_.load_state() != ProjectLoad::Failed) {
      const QSizeF fitted = QSizeF(thumbnail->size()).scaled(QSizeF(inner.size()), Qt::KeepAspectRatio);
      painter.drawImage(
          QRectF(inner.x() + (inner.width() - fitted.width()) / 2,
                 inner.y() + (inner.height() - fitted.height()) / 2, fitted.width(), fitted.height()),
          *thumbnail);
      return;
    }
    painter.setPen(palette[kMutedText]);
    QFont font = painter.font();
    switch (window_.load_state()) {
      case ProjectLoad::Loading:
        font.setPixelSize(12);
        painter.setFont(font);
        painter.drawText(QRectF(inner.x(), inner.center().y() + 4, inner.width(), 20), Qt::AlignCenter,
                         "Loading recording...");
        return;
      case ProjectLoad::Failed:
        message_box(painter, inner, palette, "Could not read this recording",
                    "The video file could not be decoded. Make sure FFmpeg is installed and the recording is "
                    "not damaged.",
                    window_.project_path() ? window_.project_path()->string() : std::string());
        return;
      default:
        message_box(painter, inner, palette, "No video loaded", "Open a .kestrova project to begin editing.",
                    {});
        return;
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !window_.drawing_tool_live()) return;
    if (auto canvas = preview_point_to_canvas(window_.frame_size(), contentRect(), event->position(), true))
      window_.drawing_press(*canvas);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!event->buttons().testFlag(Qt::LeftButton)) return;
    if (auto canvas = preview_point_to_canvas(window_.frame_size(), contentRect(), event->position(), false))
      window_.drawing_move(*canvas, event->modifiers().testFlag(Qt::ShiftModifier));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) window_.drawing_release();
  }

 private:
  QRect contentRect() const { return rect().adjusted(16, 16, -16, -16); }

  static void message_box(QPainter& painter, const QRect& area, const ThemePalette& palette,
                          const QString& title, const QString& text, const std::string& detail) {
    const QRectF box(area.center().x() - 180, area.center().y() - 60, 360, detail.empty() ? 110 : 136);
    painter.setPen(QPen(palette[kBorder], 1));
    painter.setBrush(palette[kSurface]);
    painter.drawRoundedRect(box, 10, 10);
    QFont font = painter.font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(palette[kText]);
    painter.drawText(box.adjusted(20, 18, -20, 0), Qt::AlignHCenter | Qt::AlignTop, title);
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(palette[kMutedText]);
    painter.drawText(box.adjusted(20, 46, -20, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    if (!detail.empty()) {
      const QString elided = painter.fontMetrics().elidedText(QString::fromStdString(detail), Qt::ElideMiddle,
                                                              static_cast<int>(box.width()) - 40);
      painter.drawText(box.adjusted(20, 0, -20, -16), Qt::AlignHCenter | Qt::AlignBottom, elided);
    }
  }

  // What the last sync asked to paint; marks in progress repaint through `repaint_preview`.
  // A frame is known by its count, not its address: a freed frame's address may come back for a later one.
  struct Shown {
    std::uint64_t frame = 0;
    bool has_image = false;
    ProjectLoad load = ProjectLoad::Idle;
    std::optional<std::filesystem::path> project;
    bool operator==(const Shown&) const = default;
  };

  VideoEditorWindow& window_;
  Loader* loader_ = nullptr;
  std::optional<Shown> shown_;
};

// ---- the resize handles ----

// A resize handle's face: the accent at 40 % while dragged, 20 % while hovered, and its grip in `grip`:
// the accent while dragged, else the muted text at 50 % or 30 %.
inline void paint_resize_handle(QWidget& handle, bool resizing, const QRectF& grip) {
  const ThemePalette palette = current_theme_palette();
  QPainter painter(&handle);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool hovered = handle.underMouse();
  if (resizing || hovered)
    painter.fillRect(handle.rect(), with_alpha(palette[kAccent], resizing ? 0.4 : 0.2));
  painter.setPen(Qt::NoPen);
  painter.setBrush(resizing ? palette[kAccent] : with_alpha(palette[kMutedText], hovered ? 0.5 : 0.3));
  painter.drawRoundedRect(grip, 1, 1);
}

// ---- the timeline's resize handle ----

// A 6 px strip above the control bar with a grip in its middle: dragging it up makes the timeline taller.
class TimelineResizeHandle : public QWidget {
 public:
  explicit TimelineResizeHandle(VideoEditorWindow& window, QWidget* timeline, QWidget* parent)
      : QWidget(parent), window_(window), timeline_(timeline) {
    setObjectName("video-timeline-resize");
    setFixedHeight(6);
    setCursor(Qt::SizeVerCursor);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    std::optional<float> laid_out;
    if (timeline_->isVisible()) laid_out = static_cast<float>(timeline_->height() - kTimelineRuler);
    resize_ = start_timeline_resize(static_cast<float>(event->globalPosition().y()), laid_out,
                                    window_.timeline_height());
    update();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!resize_.resizing || !(event->buttons() & Qt::LeftButton)) return;
    window_.set_timeline_height(
        timeline_resize_height(resize_, static_cast<float>(event->globalPosition().y())),
        VideoEditorWindow::HeightChange::Dragging);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!resize_.resizing) return;
    window_.set_timeline_height(
        timeline_resize_height(resize_, static_cast<float>(event->globalPosition().y())),
        VideoEditorWindow::HeightChange::Done);
    resize_ = {};
    update();
  }
  void paintEvent(QPaintEvent*) override {
    paint_resize_handle(*this, resize_.resizing, QRectF((width() - 32) / 2.0, 2, 32, 2));
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QWidget::event(event);
  }

 public:
  static constexpr int kTimelineRuler = VideoEditorTimelineStrip::kRuler;

 private:
  VideoEditorWindow& window_;
  QWidget* timeline_;
  TimelineResize resize_;
};

// ---- the side panel's host and its resize handle ----

// A 6 px strip at the side panel's left edge with a grip in its middle: dragging it left widens the panel.
class SidebarResizeHandle : public QWidget {
 public:
  SidebarResizeHandle(VideoEditorWindow& window, QWidget* parent) : QWidget(parent), window_(window) {
    setObjectName("video-sidebar-resize");
    setFixedWidth(6);
    setCursor(Qt::SizeHorCursor);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    resize_ = {.resizing = true,
               .start_x = static_cast<float>(event->globalPosition().x()),
               .start_width = window_.sidebar_width()};
    update();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!resize_.resizing || !(event->buttons() & Qt::LeftButton)) return;
    window_.set_sidebar_width(sidebar_resize_width(resize_, static_cast<float>(event->globalPosition().x())));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!resize_.resizing) return;
    window_.set_sidebar_width(sidebar_resize_width(resize_, static_cast<float>(event->globalPosition().x())));
    resize_ = {};
    update();
  }
  void paintEvent(QPaintEvent*) override {
    paint_resize_handle(*this, resize_.resizing, QRectF(2, (height() - 32) / 2.0, 2, 32));
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QWidget::event(event);
  }

 private:
  VideoEditorWindow& window_;
  SidebarResize resize_;
};

// The side panel's wrapper: its one child keeps its own width and is packed to the right edge, clipped,
// so that the panel slides in from that edge while the wrapper's width grows.
class SidebarHost : public QWidget {
 public:
  explicit SidebarHost(QWidget* parent) : QWidget(parent) { setObjectName("video-sidebar"); }
  void set_content(QWidget* content) {
    content_ = content;
    content_->setParent(this);
    place();
  }
  // The content's width (the sidebar's) and the wrapper's shown width.
  void set_widths(int content, int shown) {
    content_width_ = std::max(content, 0);
    setFixedWidth(std::max(shown, 0));
    place();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    if (content_ != nullptr) content_->setGeometry(width() - content_width_, 0, content_width_, height());
  }
  QWidget* content_ = nullptr;
  int content_width_ = 0;
};

// ---- the export indicator ----

// "Export" beside the export's progress ring (a check for a moment once it finished); a click opens the
// progress popover.
class ExportIndicator : public QAbstractButton {
 public:
  explicit ExportIndicator(VideoEditorWindow& window, QWidget* parent)
      : QAbstractButton(parent), window_(window) {
    setObjectName("video-export-indicator");
    setToolTip("Export progress");
    setAccessibleName("Export progress");
    setFixedHeight(28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
  }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance("Export") + 44, 28}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(with_alpha(palette[kText], 0.08));
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    const QPointF ring(10, (height() - 16) / 2.0);
    if (window_.export_recently_finished()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette[kAccent]);
      painter.drawRoundedRect(QRectF(ring, QSizeF(16, 16)), 4, 4);
      painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.drawPolyline(
          QPolygonF({ring + QPointF(4, 8.5), ring + QPointF(7, 11.5), ring + QPointF(12, 5)}));
    } else {
      paint_progress_ring(painter, ring, with_alpha(palette[kMutedText], 0.3), palette[kText],
                          std::clamp(window_.export_progress().display_fraction, 0.0f, 1.0f));
    }
    painter.setPen(palette[kText]);
    painter.drawText(QRectF(32, 0, width() - 36, height()), Qt::AlignVCenter | Qt::AlignLeft, "Export");
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QAbstractButton::event(event);
  }

 private:
  VideoEditorWindow& window_;
};

// A popover of the header: a bordered panel under its trigger with a column of 12 px gaps and padding.
class EditorPopover : public QFrame {
 protected:
  EditorPopover(QWidget& window, const char* id, int width, const QString& extra_style)
      : QFrame(&window, Qt::Popup) {
    setObjectName(id);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(width);
    const ThemePalette palette = current_theme_palette();
    setStyleSheet(QString("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                      .arg(id, palette[kSurface].name(), palette[kBorder].name()) +
                  extra_style);
    // A popup is a window of its own: it takes the theme's text colour from here, not from the editor.
    QPalette colors = this->palette();
    colors.setColor(QPalette::WindowText, palette[kText]);
    colors.setColor(QPalette::Window, palette[kSurface]);
    setPalette(colors);
    setFont(window.font());
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(12);
  }
  // A 14 px medium line in the text colour.
  QLabel* heading(const QString& text) {
    auto* label = new QLabel(text, this);
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, current_theme_palette()[kText]);
    label->setPalette(colors);
    return label;
  }
  QVBoxLayout* column_ = nullptr;
};

// The export's popover: "Exporting..." with the percentage, the bar, elapsed and remaining time and
// Cancel; "Canceling..." once asked; "Export Complete" for a moment after a success.
class ExportPopover : public EditorPopover {
 public:
  explicit ExportPopover(VideoEditorWindow& window)
      : EditorPopover(window, "video-export-indicator-popover", 256, {}), window_(window) {
    const ThemePalette palette = current_theme_palette();
    QVBoxLayout* column = column_;
    auto* top = new QHBoxLayout;
    title_ = heading({});
    percent_ = new QLabel(this);
    percent_->setObjectName("video-export-popover-percent");
    QPalette muted = percent_->palette();
    muted.setColor(QPalette::WindowText, palette[kMutedText]);
    percent_->setPalette(muted);
    top->addWidget(title_, 1);
    top->addWidget(percent_);
    column->addLayout(top);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("video-export-popover-progress");
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    bar_->setStyleSheet(
        QString("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                "QProgressBar::chunk { background: %2; border-radius: 3px; }")
            .arg(with_alpha(palette[kMutedText], 0.25).name(QColor::HexArgb), palette[kAccent].name()));
    column->addWidget(bar_);
    auto* times = new QHBoxLayout;
    elapsed_ = new QLabel(this);
    elapsed_->setPalette(muted);
    remaining_ = new QLabel(this);
    remaining_->setPalette(muted);
    times->addWidget(elapsed_, 1);
    times->addWidget(remaining_);
    column->addLayout(times);
    cancel_ = icon_label_button("video-export-popover-cancel", "x", "Cancel", this);
    connect(cancel_, &QAbstractButton::clicked, &window_, [this] { window_.cancel_export(); });
    column->addWidget(cancel_, 0, Qt::AlignLeft);
    sync();
  }
  void sync() {
    const bool running = window_.exporting() && !window_.export_cancelling();
    if (window_.export_recently_finished()) {
      title_->setText("Export Complete");
    } else if (window_.export_cancelling()) {
      title_->setText("Canceling...");
    } else {
      title_->setText("Exporting...");
    }
    for (QWidget* part : std::array<QWidget*, 5>{percent_, bar_, elapsed_, remaining_, cancel_}) {
      part->setVisible(running);
    }
    const float p = std::clamp(window_.export_progress().display_fraction, 0.0f, 1.0f);
    percent_->setText(QString("%1%").arg(std::lround(p * 100)));
    bar_->setValue(static_cast<int>(std::lround(p * 1000)));
    elapsed_->setText(
        QString::fromStdString(fmt::format("{} elapsed", format_duration_clock(window_.export_elapsed()))));
    const auto& remaining = window_.export_progress().remaining;
    remaining_->setText(remaining ? QString::fromStdString(fmt::format(
                                        "{} remaining", format_duration_clock(std::round(*remaining))))
                                  : QString("Calculating..."));
    adjustSize();
  }

 private:
  VideoEditorWindow& window_;
  QLabel *title_ = nullptr, *percent_ = nullptr, *elapsed_ = nullptr, *remaining_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
};

// ---- the project popover ----

// "Project Name" with its field and Save, the rename's failure, "Project Path" with Copy Path and Show
// Original.
class ProjectPopover : public EditorPopover {
 public:
  explicit ProjectPopover(VideoEditorWindow& window)
      : EditorPopover(window, "video-project-path-popover", 320, field_style()), window_(window) {
    const ThemePalette palette = current_theme_palette();
    QVBoxLayout* column = column_;
    column->addWidget(heading("Project Name"));
    auto* name_row = new QHBoxLayout;
    name_row->setSpacing(8);
    name_ = new QLineEdit(this);
    name_->setObjectName("video-project-name");
    name_->setText(QString::fromStdString(window_.display_name()));
    auto* save = labeled_button("video-project-rename-save", "Save", this);
    connect(save, &QAbstractButton::clicked, this,
            [this] { window_.rename_project(name_->text().toStdString()); });
    connect(name_, &QLineEdit::returnPressed, this,
            [this] { window_.rename_project(name_->text().toStdString()); });
    name_row->addWidget(name_, 1);
    name_row->addWidget(save);
    column->addLayout(name_row);
    error_ = new QLabel(this);
    error_->setObjectName("video-project-rename-error");
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    QFont small = font();
    small.setPixelSize(12);
    error_->setFont(small);
    QPalette error_colour = error_->palette();
    error_colour.setColor(QPalette::WindowText, palette[35]);
    error_->setPalette(error_colour);
    column->addWidget(error_);
    column->addWidget(heading("Project Path"));
    path_ = new QLabel(this);
    path_->setObjectName("video-project-path-box");
    path_->setFont(small);
    QPalette muted = path_->palette();
    muted.setColor(QPalette::WindowText, palette[kMutedText]);
    path_->setPalette(muted);
    column->addWidget(path_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    copy_ = icon_label_button("video-project-copy-path", "copy", "Copy Path", this);
    connect(copy_, &QAbstractButton::clicked, this, [this] { window_.copy_project_path(); });
    auto* reveal = icon_label_button("video-project-show-original", "folder-open", "Show Original", this);
    connect(reveal, &QAbstractButton::clicked, this, [this] { window_.show_project_original(); });
    buttons->addWidget(copy_, 1);
    buttons->addWidget(reveal, 1);
    column->addLayout(buttons);
    sync();
  }
  void sync() {
    const auto& error = window_.rename_error();
    error_->setVisible(error.has_value());
    error_->setText(QString::fromStdString(error.value_or("")));
    const QString path =
        QString::fromStdString(window_.project_path() ? window_.project_path()->string() : "");
    path_->setToolTip(path);
    path_->setText(path_->fontMetrics().elidedText(path, Qt::ElideMiddle, 320 - 24 - 18 - 12));
    copy_->setText(window_.path_recently_copied() ? "Copied" : "Copy Path");
    adjustSize();
  }

 private:
  static QString field_style() {
    const ThemePalette palette = current_theme_palette();
    return QString(
               "QLineEdit { background: %1; border: 1px solid %2; border-radius: 4px; padding: 4px 6px; "
               "color: "
               "%3; }"
               "QLabel#video-project-path-box { background: %1; border: 1px solid %2; border-radius: 2px; "
               "padding: 6px 8px; }")
        .arg(palette[12].name(), palette[15].name(), palette[kText].name());
  }
  VideoEditorWindow& window_;
  QLineEdit* name_ = nullptr;
  QLabel *error_ = nullptr, *path_ = nullptr;
  QAbstractButton* copy_ = nullptr;
};

}  // namespace kestrova
