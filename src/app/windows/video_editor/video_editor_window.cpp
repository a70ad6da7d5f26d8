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
#include <QWheelEvent>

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
#include "app/video/project/state_file.h"
#include "app/video/subtitle_import.h"
#include "app/video/timeline_edit.h"
#include "app/video/timeline_map.h"
#include "app/windows/history/editor_deletion.h"
#include "app/windows/video_editor/data_editor_dialog.h"
#include "app/windows/video_editor/export_job.h"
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
namespace {

// Palette entries by role.
constexpr std::size_t kBackground = 0, kText = 1, kAccent = 9, kBorder = 18, kSurface = 25, kMutedText = 32;

// A composed frame as a QImage over its own premultiplied pixels: the image owns them from here, so a
// frame reaches the preview without a copy or a conversion on either thread.
QImage adopt_composed_image(render::Pixmap frame) {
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
QImage fitted_to_area(QImage image, std::optional<PixelSize> area) {
  if (!area || image.isNull() || area->width == 0 || area->height == 0) return image;
  const QSize fitted = image.size().scaled(
      QSize(static_cast<int>(area->width), static_cast<int>(area->height)), Qt::KeepAspectRatio);
  if (fitted.width() <= image.width() || fitted.height() <= image.height()) return image;
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
      .scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QColor with_alpha(QColor color, double fraction) {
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
    QColor color = selected_ ? palette[kAccent] : palette[kText];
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
};

QString hint_text(std::string_view description, std::string_view accelerator) {
  if (accelerator.empty()) return QString::fromUtf8(description.data(), static_cast<int>(description.size()));
  return QString::fromStdString(fmt::format("{} ({})", description, format_accelerator(accelerator)));
}

std::string_view sidebar_accelerator(const VideoEditorSidebarShortcuts& keys, std::size_t index) {
  const std::array<const std::string*, 10> all = {
      &keys.cursor,    &keys.zoom,     &keys.drawing,  &keys.camera,      &keys.audio,
      &keys.wallpaper, &keys.keyboard, &keys.subtitle, &keys.first_frame, &keys.export_};
  return index < all.size() ? std::string_view(*all[index]) : std::string_view();
}

constexpr std::chrono::milliseconds kScrubSnippet{120};
// The frames of play's first ticks composed while paused.
constexpr std::size_t kFramesPrimed = 2;
// A scrub's frame on its way is kept while the place it shows is younger than this, so it shows at most
// about 50 ms behind the pointer (the next move comes within a frame's time).
constexpr std::chrono::milliseconds kScrubFrameKept{30};

std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

QScreen* active_screen() {
  if (QWidget* active = QApplication::activeWindow(); active != nullptr && active->screen() != nullptr) {
    return active->screen();
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr && !QGuiApplication::screens().empty()) screen = QGuiApplication::screens().front();
  return screen;
}

// Shows `path` in its folder; when no file manager answers, the user is told instead of only the log.
void reveal_or_say(const std::shared_ptr<Notifier>& notifier, const std::string& path) {
  reveal_in_folder(path, [notifier, path](const std::string& error) {
    post_to_main_thread([notifier, text = fmt::format("No file manager showed {}: {}", path, error)] {
      if (notifier) show_notification_owned(*notifier, "Could not show in folder", text);
    });
  });
}

}  // namespace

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
    const bool loading = !window_.preview_image() && window_.load_state() == ProjectLoad::Loading;
    loader_->setVisible(loading);
    setCursor(window_.drawing_tool() ? Qt::CrossCursor : Qt::ArrowCursor);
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
        paint_drawing_in_progress(painter, *mark, redaction ? &*redaction : nullptr, target,
                                  QSizeF(image->size()), palette[kAccent]);
      }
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
        if (!window_.project_path()) {
          message_box(painter, inner, palette, "No video loaded",
                      "Open a .kestrova project to begin editing.", {});
        }
        return;
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !window_.drawing_tool()) return;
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
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hovered = underMouse();
    if (resize_.resizing || hovered)
      painter.fillRect(rect(), with_alpha(palette[kAccent], resize_.resizing ? 0.4 : 0.2));
    const QColor grip =
        resize_.resizing ? palette[kAccent] : with_alpha(palette[kMutedText], hovered ? 0.5 : 0.3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(grip);
    painter.drawRoundedRect(QRectF((width() - 32) / 2.0, 2, 32, 2), 1, 1);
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
    elapsed_->setText(QString::fromStdString(
        fmt::format("{} elapsed", format_minutes_seconds(std::floor(window_.export_elapsed())))));
    const auto& remaining = window_.export_progress().remaining;
    remaining_->setText(remaining ? QString::fromStdString(fmt::format(
                                        "{} remaining", format_minutes_seconds(std::max(*remaining, 0.0))))
                                  : QString("Calculating..."));
    adjustSize();
  }

 private:
  static std::string format_minutes_seconds(double seconds) {
    const auto s = static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0)));
    return fmt::format("{}:{:02}", s / 60, s % 60);
  }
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

void delete_recording_from_editor(AppContext& context, bool confirmed, std::string project) {
  if (!confirmed) return;
  QPointer<VideoEditorWindow> editor =
      dynamic_cast<VideoEditorWindow*>(context.windows.get(WindowKind::VideoEditor));
  // The prompt is not modal: meanwhile the editor may have moved to another recording, or started an
  // export that reads this one.
  if (!editor || editor->exporting_ || !editor->project_path_ || editor->project_path_->string() != project)
    return;
  delete_recording_from_editor(context, editor.data(), std::move(project), [editor] {
    if (!editor) return;
    editor->recording_deleted_ = true;
    editor->close();
  });
}

// ---- opening ----

VideoEditorWindow* VideoEditorWindow::open(AppContext& context, std::optional<std::filesystem::path> path,
                                           VideoEditorOptions options) {
  KESTROVA_CHECK_UI_THREAD();
  if (context.windows.focus_existing(WindowKind::VideoEditor)) {
    return dynamic_cast<VideoEditorWindow*>(context.windows.get(WindowKind::VideoEditor));
  }
  const bool auto_zoom = settings_snapshot(context.state.settings).recording.auto_zoom;
  auto project =
      load_video_editor_project(path, auto_zoom, options.now_ms != 0 ? options.now_ms : wall_clock_ms());
  if (!project) {
    if (context.notifier)
      show_notification_owned(*context.notifier, "Could not open recording", project.error());
    context.trace.line("video-editor", "open refused");
    return nullptr;
  }
  QScreen* screen = active_screen();
  std::optional<QRectF> work;
  if (screen != nullptr) work = display_work_area(*screen);
  std::optional<WindowSize> remembered;
  if (context.window_sizes) remembered = context.window_sizes->window_size_for(kVideoEditorWindowKey);
  const VideoEditorBounds bounds = video_editor_bounds(work, remembered);

  auto* window = new VideoEditorWindow(context, std::move(*project), std::move(path), std::move(options));
  window->setMinimumSize(bounds.minimum.toSize());
  context.windows.insert(WindowKind::VideoEditor, window);
  window->remembered_size_ = {static_cast<float>(bounds.frame.width()),
                              static_cast<float>(bounds.frame.height())};
  apply_window_options(*window, app_window_options(bounds.frame, screen));
  context.trace.line("video-editor",
                     fmt::format("open {}", window->project_path_ ? window->project_path_->string() : ""));
  return window;
}

VideoEditorWindow::VideoEditorWindow(AppContext& context, OpenedVideoProject project,
                                     std::optional<std::filesystem::path> path, VideoEditorOptions options)
    : QWidget(nullptr),
      context_(context),
      project_path_(std::move(path)),
      display_name_(std::move(project.display_name)),
      music_session_(std::move(project.music_session)),
      options_(std::move(options)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("video-editor-window");
  setWindowTitle(QString::fromStdString(display_name_ + " — Kestrova"));
  setFocusPolicy(Qt::StrongFocus);
  timeline_zoom_ = initial_timeline_zoom(project.state);
  timeline_height_ = initial_timeline_height(project.state);

  QPointer<VideoEditorWindow> self(this);
  EditHooks hooks{
      .schedule =
          [self](std::chrono::milliseconds delay, std::function<void()> fire) {
            if (!self) return;
            QTimer::singleShot(delay, self.data(), [fire = std::move(fire)] { fire(); });
          },
      .request_preview_render = [this] { request_preview_render(); },
      .refresh_audio_mix = [this] { refresh_audio_mix(); },
      .request_preview_frame = [this] { request_preview_frame(); },
      .notify = [this] { sync_widgets(); },
      .now_text = {},
  };
  edits_ = std::make_unique<EditCycle>(std::move(project.state), project_path_,
                                       project.camera_segments_edited, std::move(hooks));
  preview_audio_ =
      options_.make_preview_audio ? options_.make_preview_audio() : std::make_unique<EditorPreviewAudio>();
  tick_timer_.setTimerType(Qt::PreciseTimer);
  tick_timer_.setSingleShot(true);
  connect(&tick_timer_, &QTimer::timeout, this, [this] {
    if (playback_tick()) schedule_tick();
  });
  // The speech-to-text program is a child of ours: it must not outlive the application.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
          [this] { cancel_transcription(); });
  refresh_data_summaries();
  if (project_path_) {
    std::error_code ignored;
    has_camera_video_ = std::filesystem::exists(camera_video_path(*project_path_), ignored);
    has_mic_audio_ = std::filesystem::is_regular_file(mic_audio_path(*project_path_), ignored);
  }
  clip_menu_.on_change = [this] { render_positioned_menu(clip_menu_, *this); };
  install_side_panels();
  build_widgets();
  sync_widgets();
  if (project_path_) start_project_load();
}

VideoEditorWindow::~VideoEditorWindow() {
  cancel_transcription();
  if (QWidget* question = confirmation_.data()) {
    confirmation_ = nullptr;
    question->close();
  }
  // The running jobs hold the session; their late reports find no window and are dropped.
  frame_request_sender_.reset();
  // A deleted recording's folder must not come back with a last save.
  const bool saved = recording_deleted_ || edits_->save_state_if_changed();
  // Unsaved, the state on disk may not name music the edits still use: the session file stays, keeping
  // collections away until this process has ended.
  if (!music_session_ || !saved) return;
  std::error_code error;
  std::filesystem::remove(music_session_->session_file, error);
  if (error || recording_deleted_) return;
  // Music taken off the timeline goes once no other user of the project is left.
  if (retention_has_records(music_session_->project_folder)) {
    run_in_background(
        [folder = music_session_->project_folder] { collect_unreferenced_music(folder, std::nullopt); });
  }
}

// ---- widgets ----

void VideoEditorWindow::build_widgets() {
  const ThemePalette palette = current_theme_palette();
  QPalette colors = this->palette();
  colors.setColor(QPalette::Window, palette[kBackground]);
  colors.setColor(QPalette::WindowText, palette[kText]);
  setPalette(colors);
  setAutoFillBackground(true);
  QFont base("Geist");
  base.setPixelSize(13);
  setFont(base);
  const ShortcutsConfig shortcuts = settings_snapshot(context_.state.settings).shortcuts;

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Header: the caption strip with the project's name and the action group.
  auto* header = new TitleBar("video-title-drag", palette[kSurface], this);
  root->addWidget(header);
  if (auto* drag = header->findChild<QWidget*>("video-title-drag")) {
    auto* row = new QHBoxLayout(drag);
    row->setContentsMargins(12, 0, 0, 0);
    title_ = new QLabel(drag);
    title_->setObjectName("video-title");
    QFont title_font = base;
    title_font.setPixelSize(14);
    title_font.setWeight(QFont::Medium);
    title_->setFont(title_font);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette muted = title_->palette();
    muted.setColor(QPalette::WindowText, palette[kMutedText]);
    title_->setPalette(muted);
    row->addWidget(title_, 1);
  }
  auto* actions = new QWidget(header);
  actions->setObjectName("video-actions");
  auto* action_row = new QHBoxLayout(actions);
  action_row->setContentsMargins(0, 0, 8, 0);
  action_row->setSpacing(4);
  undo_button_ = new IconButton("video-undo", "rotate-ccw", hint_text("Undo", "CommandOrControl+Z"), actions);
  redo_button_ =
      new IconButton("video-redo", "rotate-cw", hint_text("Redo", "CommandOrControl+Shift+Z"), actions);
  auto* reset = new IconButton("video-reset", "refresh-ccw", hint_text("Reset to Defaults", ""), actions);
  auto* remove = new IconButton("video-delete", "trash-2",
                                hint_text("Delete Video", "CommandOrControl+Backspace"), actions);
  sidebar_button_ = new IconButton("video-toggle-sidebar", "panel-right-close", "Hide Sidebar", actions);
  project_button_ = new IconButton("video-project-path", "folder-open", "Project Info", actions);
  connect(project_button_, &QAbstractButton::clicked, this, [this] { show_project_popover(); });
  action_row->addWidget(project_button_);
  export_indicator_ = new ExportIndicator(*this, actions);
  connect(export_indicator_, &QAbstractButton::clicked, this, [this] { show_export_popover(); });
  action_row->addWidget(export_indicator_);
  for (QAbstractButton* button :
       std::array<QAbstractButton*, 5>{undo_button_, redo_button_, reset, remove, sidebar_button_}) {
    action_row->addWidget(button);
  }
  connect(undo_button_, &QAbstractButton::clicked, this, [this] { undo(); });
  connect(redo_button_, &QAbstractButton::clicked, this, [this] { redo(); });
  connect(sidebar_button_, &QAbstractButton::clicked, this, [this] { toggle_sidebar(); });
  connect(reset, &QAbstractButton::clicked, this, [this] {
    context_.trace.line("video-editor", "reset asked");
    confirm_reset();
  });
  connect(remove, &QAbstractButton::clicked, this, [this] {
    context_.trace.line("video-editor", "delete asked");
    confirm_delete();
  });
  if (auto* strip_row = qobject_cast<QHBoxLayout*>(header->layout())) strip_row->insertWidget(1, actions);

  // Body: the main column (preview, timeline section), the side panel, the tab strip.
  auto* body = new QWidget(this);
  auto* body_row = new QHBoxLayout(body);
  body_row->setContentsMargins(0, 0, 0, 0);
  body_row->setSpacing(0);
  root->addWidget(body, 1);

  auto* main_column = new QWidget(body);
  auto* main_layout = new QVBoxLayout(main_column);
  main_layout->setContentsMargins(0, 0, 0, 0);
  main_layout->setSpacing(0);
  preview_ = new VideoEditorPreviewView(*this);
  preview_->setParent(main_column);
  main_layout->addWidget(preview_, 1);

  timeline_section_ = new QWidget(main_column);
  timeline_section_->setObjectName("video-timeline-section");
  timeline_section_->setAutoFillBackground(true);
  QPalette surface = timeline_section_->palette();
  surface.setColor(QPalette::Window, palette[kSurface]);
  timeline_section_->setPalette(surface);
  auto* section = new QVBoxLayout(timeline_section_);
  section->setContentsMargins(0, 0, 0, 0);
  section->setSpacing(0);
  timeline_ = new VideoEditorTimelineStrip(*this);
  timeline_->setParent(timeline_section_);
  section->addWidget(new TimelineResizeHandle(*this, timeline_, timeline_section_));

  // Control bar: play, the cut tool, the time; at the right end the timeline zoom.
  auto* bar = new QWidget(timeline_section_);
  bar->setObjectName("video-control-bar");
  auto* bar_row = new QHBoxLayout(bar);
  bar_row->setContentsMargins(8, 4, 8, 4);
  bar_row->setSpacing(6);
  auto separator = [&] {
    auto* line = new QWidget(bar);
    line->setFixedSize(1, 20);
    line->setAutoFillBackground(true);
    QPalette border = line->palette();
    border.setColor(QPalette::Window, palette[kBorder]);
    line->setPalette(border);
    bar_row->addWidget(line);
  };
  play_button_ = new IconButton("timeline-play", "play", hint_text("Play", "Space"), bar);
  connect(play_button_, &QAbstractButton::clicked, this, [this] { toggle_playback(); });
  bar_row->addWidget(play_button_);
  separator();
  cut_button_ = new IconButton("timeline-cut", "scissors", hint_text("Cut Tool", "C"), bar);
  connect(cut_button_, &QAbstractButton::clicked, this, [this] { toggle_split_tool(); });
  bar_row->addWidget(cut_button_);
  separator();
  time_label_ = new QLabel(bar);
  time_label_->setObjectName("timeline-time");
  QFont time_font = base;
  time_font.setPixelSize(13);
  time_label_->setFont(time_font);
  QPalette muted_text = time_label_->palette();
  muted_text.setColor(QPalette::WindowText, palette[kMutedText]);
  time_label_->setPalette(muted_text);
  bar_row->addWidget(time_label_);
  // The selected clip's speed, shown only while a clip is selected.
  speed_group_ = new QWidget(bar);
  auto* speed_row = new QHBoxLayout(speed_group_);
  speed_row->setContentsMargins(0, 0, 0, 0);
  speed_row->setSpacing(2);
  auto* speed_line = new QWidget(speed_group_);
  speed_line->setFixedSize(1, 20);
  speed_line->setAutoFillBackground(true);
  QPalette speed_border = speed_line->palette();
  speed_border.setColor(QPalette::Window, palette[kBorder]);
  speed_line->setPalette(speed_border);
  speed_row->addWidget(speed_line);
  speed_row->addSpacing(4);
  speed_down_button_ = new IconButton("timeline-speed-down", "minus", "Decrease speed", speed_group_);
  speed_label_ = new QLabel(speed_group_);
  speed_label_->setObjectName("timeline-speed");
  speed_label_->setFixedWidth(40);
  speed_label_->setAlignment(Qt::AlignCenter);
  QFont speed_font = base;
  speed_font.setPixelSize(12);
  speed_label_->setFont(speed_font);
  speed_up_button_ = new IconButton("timeline-speed-up", "plus", "Increase speed", speed_group_);
  connect(speed_down_button_, &QAbstractButton::clicked, this, [this] { step_segment_speed(-1); });
  connect(speed_up_button_, &QAbstractButton::clicked, this, [this] { step_segment_speed(1); });
  for (QWidget* item : std::array<QWidget*, 3>{speed_down_button_, speed_label_, speed_up_button_}) {
    speed_row->addWidget(item);
  }
  speed_group_->hide();
  bar_row->addWidget(speed_group_);
  bar_row->addStretch(1);
  separator();
  zoom_out_button_ =
      new IconButton("timeline-zoom-out", "minus", hint_text("Zoom Out", "CommandOrControl+-"), bar);
  zoom_slider_ = new QSlider(Qt::Horizontal, bar);
  zoom_slider_->setObjectName("timeline-zoom");
  zoom_slider_->setRange(static_cast<int>(kTimelineMinScale), static_cast<int>(kTimelineMaxScale));
  zoom_slider_->setFixedWidth(96);
  zoom_in_button_ =
      new IconButton("timeline-zoom-in", "plus", hint_text("Zoom In", "CommandOrControl+="), bar);
  auto* fit = new IconButton("timeline-fit", "maximize-2", hint_text("Fit to View", "F"), bar);
  connect(zoom_out_button_, &QAbstractButton::clicked, this, [this] { timeline_zoom_out(); });
  connect(zoom_in_button_, &QAbstractButton::clicked, this, [this] { timeline_zoom_in(); });
  connect(zoom_slider_, &QSlider::valueChanged, this,
          [this](int value) { set_timeline_zoom(static_cast<float>(value)); });
  connect(fit, &QAbstractButton::clicked, this, [this] { fit_timeline(); });
  for (QWidget* item : std::array<QWidget*, 4>{zoom_out_button_, zoom_slider_, zoom_in_button_, fit}) {
    bar_row->addWidget(item);
  }
  separator();
  auto* scrub_label = new QLabel("Scrub Audio", bar);
  QFont small = base;
  small.setPixelSize(11);
  scrub_label->setFont(small);
  scrub_label->setPalette(muted_text);
  bar_row->addWidget(scrub_label);
  scrub_switch_ =
      panel_switch("timeline-scrub-audio", "Scrub Audio", false, [this](bool on) { set_scrub_audio(on); });
  scrub_switch_->setParent(bar);
  bar_row->addWidget(scrub_switch_);
  separator();
  help_button_ = new IconButton("timeline-help", "help-circle", "Keyboard shortcuts", bar);
  help_button_->setFocusPolicy(Qt::NoFocus);
  bar_row->addWidget(help_button_);
  section->addWidget(bar);
  section->addWidget(timeline_);
  main_layout->addWidget(timeline_section_);
  body_row->addWidget(main_column, 1);

  // Side panel host: the active tab's panel in the shared frame.
  panel_host_ = new QWidget(body);
  panel_host_->setObjectName("video-sidebar");
  panel_host_->setAutoFillBackground(true);
  panel_host_->setPalette(surface);
  auto* panel = new QVBoxLayout(panel_host_);
  panel->setContentsMargins(0, 0, 6, 0);
  panel_frame_ = new SidePanelFrame(panel_host_);
  panel->addWidget(panel_frame_);
  body_row->addWidget(panel_host_);

  // Tab strip.
  auto* tabs = new QWidget(body);
  tabs->setObjectName("video-tabs");
  tabs->setFixedWidth(40);
  tabs->setAutoFillBackground(true);
  tabs->setPalette(surface);
  auto* tab_column = new QVBoxLayout(tabs);
  tab_column->setContentsMargins(6, 8, 6, 8);
  tab_column->setSpacing(4);
  for (std::size_t i = 0; i < kSidebarTabs.size(); ++i) {
    const SidebarTabInfo& tab = kSidebarTabs[i];
    auto* button =
        new IconButton(fmt::format("video-tab-{}", tab.name), tab.icon,
                       hint_text(tab.label, sidebar_accelerator(shortcuts.video_editor_sidebar, i)), tabs);
    connect(button, &QAbstractButton::clicked, this, [this, i] { select_sidebar_tab(i); });
    tab_column->addWidget(button, 0, Qt::AlignHCenter);
    tab_buttons_.push_back(button);
  }
  tab_column->addStretch(1);
  body_row->addWidget(tabs);
}

void VideoEditorWindow::repaint_preview() {
  if (preview_ != nullptr) preview_->update();
}

std::size_t VideoEditorWindow::sidebar_index() const {
  return sidebar_tab_index(state().ui.sidebar_tab);
}

void VideoEditorWindow::sync_widgets() {
  if (title_ == nullptr) return;
  const VideoEditorState& s = state();
  title_->setText(QString::fromStdString(display_name_));
  undo_button_->setEnabled(edits_->undo_size() > 0);
  redo_button_->setEnabled(edits_->redo_size() > 0);
  auto* sidebar = static_cast<IconButton*>(sidebar_button_);
  sidebar->set_icon(s.ui.sidebar_open ? "panel-right-close" : "panel-right-open");
  sidebar->setToolTip(s.ui.sidebar_open ? "Hide Sidebar" : "Show Sidebar");
  static_cast<IconButton*>(play_button_)->set_icon(playing_ ? "pause" : "play");
  play_button_->setToolTip(hint_text(playing_ ? "Pause" : "Play", "Space"));
  time_label_->setText(
      QString::fromStdString(control_bar_time(playhead_, output_duration(), s.segments.size())));
  {
    const QSignalBlocker quiet(zoom_slider_);
    zoom_slider_->setValue(static_cast<int>(std::lround(timeline_zoom_)));
  }
  zoom_out_button_->setEnabled(timeline_zoom_ > kTimelineMinScale);
  zoom_in_button_->setEnabled(timeline_zoom_ < kTimelineMaxScale);
  static_cast<IconButton*>(cut_button_)->set_selected(split_tool_);
  const Segment* selected = nullptr;
  if (selected_item_id_) {
    const auto found = std::ranges::find(s.segments, *selected_item_id_, &Segment::id);
    if (found != s.segments.end()) selected = &*found;
  }
  speed_group_->setVisible(selected != nullptr);
  if (selected != nullptr) {
    const double speed = selected->speed.value_or(1.0);
    speed_label_->setText(QString::fromStdString(format_zoom_factor(speed)));
    speed_down_button_->setEnabled(speed > 0.5);
    speed_up_button_->setEnabled(speed < 4.0);
  }
  {
    const QSignalBlocker quiet(scrub_switch_);
    scrub_switch_->setChecked(s.ui.scrub_audio_enabled);
  }
  scrub_switch_->setEnabled(scrub_audio_available());
  help_button_->setToolTip(split_tool_
                               ? "Click a track to cut all tracks at that position | Shift+Click to cut a "
                                 "single track"
                               : "Drag edges to trim | Hover to scrub | Click to select | Backspace to "
                                 "delete | ←/→ seek 1s (Shift 5s) | , . step frame | Home/End jump | F "
                                 "fit to view");
  const std::size_t tab = sidebar_index();
  for (std::size_t i = 0; i < tab_buttons_.size(); ++i) {
    static_cast<IconButton*>(tab_buttons_[i])->set_selected(s.ui.sidebar_open && i == tab);
  }
  panel_host_->setVisible(s.ui.sidebar_open);
  panel_host_->setFixedWidth(static_cast<int>(std::max(sidebar_width_, 0.0f)));
  if (!shown_panel_ || *shown_panel_ != tab) {
    shown_panel_ = tab;
    build_side_panel(ScrollPanel::ToTop);
  } else if (panel_sync_) {
    // A copy: the panel may build itself again from inside, replacing `panel_sync_`.
    const std::function<void()> sync = panel_sync_;
    sync();
  }
  export_indicator_->setVisible(exporting_ || export_finished_);
  export_indicator_->update();
  if (auto* popover = static_cast<ExportPopover*>(export_popover_.data())) popover->sync();
  project_button_->setVisible(project_path_.has_value());
  if (auto* popover = static_cast<ProjectPopover*>(project_popover_.data())) popover->sync();
  preview_->sync();
  timeline_->sync();
}

// ---- side panel ----

void VideoEditorWindow::set_panel_builder(SidebarTab tab, PanelBuilder builder) {
  panel_builders_[static_cast<std::size_t>(tab)] = std::move(builder);
  if (shown_panel_ == static_cast<std::size_t>(tab)) build_side_panel(ScrollPanel::Keep);
}

PanelFacts VideoEditorWindow::panel_facts() const {
  PanelFacts facts;
  if (!project_path_) return facts;
  std::error_code ignored;
  facts.cursor_data = std::filesystem::is_regular_file(cursor_data_path(*project_path_), ignored);
  facts.camera_video = std::filesystem::is_regular_file(camera_video_path(*project_path_), ignored);
  facts.keyboard_data =
      std::filesystem::is_regular_file(project_sidecar_path(*project_path_, "keys.json"), ignored);
  facts.mic_audio = has_mic_audio_;
  return facts;
}

void VideoEditorWindow::build_side_panel(ScrollPanel scroll) {
  if (panel_frame_ == nullptr) return;
  const std::size_t tab = shown_panel_.value_or(sidebar_index());
  panel_sync_ = {};
  SidePanelContent content;
  if (const PanelBuilder& builder = panel_builders_[tab]) {
    content = builder(*this, panel_facts());
  } else {
    // A tab whose panel is not built into this window: its name and where its settings are.
    const SidebarTabInfo& info = kSidebarTabs[tab];
    content.rows = {
        panel_header(QString::fromUtf8(info.label.data(), static_cast<int>(info.label.size())), {}),
        panel_message_box({project_path_ ? QString("These settings are not available in this version.")
                                         : QString("Open a recording to edit its settings.")})};
  }
  panel_sync_ = std::move(content.sync);
  panel_frame_->set_rows(content.rows, scroll == ScrollPanel::ToTop);
}

void VideoEditorWindow::install_side_panels() {
  set_panel_builder(SidebarTab::Drawing, build_drawing_panel);
  set_panel_builder(SidebarTab::Cursor, cursor_panel);
  set_panel_builder(SidebarTab::Zoom, build_zoom_panel);
  set_panel_builder(SidebarTab::Camera, build_camera_panel);
  set_panel_builder(SidebarTab::Audio, build_audio_panel);
  set_panel_builder(SidebarTab::Keyboard, build_keyboard_panel);
  set_panel_builder(SidebarTab::Subtitle, subtitle_panel);
  set_panel_builder(SidebarTab::Wallpaper, wallpaper_panel);
  set_panel_builder(SidebarTab::FirstFrame, first_frame_panel);
  set_panel_builder(SidebarTab::Export, export_panel);
}

void VideoEditorWindow::begin_slider_gesture() {
  edits_->begin_gesture();
}

void VideoEditorWindow::finish_clip_drag() {
  edits_->end_gesture();
}

void VideoEditorWindow::set_music_group_enabled(std::string_view group_key, bool enabled) {
  edits_->commit_edit([&](VideoEditorState& s) {
    for (MusicTrack& track : s.music_tracks) {
      if (track.group_key() == group_key) track.enabled = enabled;
    }
  });
}

// ---- project load and preview frames ----

void VideoEditorWindow::start_project_load() {
  load_state_ = ProjectLoad::Loading;
  const std::uint64_t load = ++load_generation_;
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, load, path = *project_path_, state = state(),
                     caches = context_.state.render_caches, opener = options_.open_video]() mutable {
    std::shared_ptr<PreviewSession> session = build_preview_session(path, state, caches, opener);
    post_to_main_thread([self, load, path = std::move(path), session = std::move(session)]() mutable {
      if (self) self->project_loaded(load, path, std::move(session));
    });
  });
}

void VideoEditorWindow::project_loaded(std::uint64_t load, const std::filesystem::path& path,
                                       std::shared_ptr<PreviewSession> session) {
  if (load != load_generation_ || project_path_ != path) {
    // Overtaken by a rename or an import: the load started after it answers for the window.
    context_.trace.line("video-editor", "stale load dropped");
    sync_widgets();
    return;
  }
  if (!session) {
    load_state_ = ProjectLoad::Failed;
    context_.trace.line("video-editor", "load failed");
    sync_widgets();
    return;
  }
  const platform::VideoStreamInfo info = session->info;
  session_ = std::move(session);
  load_state_ = ProjectLoad::Loaded;
  if (info.frame_rate > 0) preview_frame_rate_ = info.frame_rate;
  governor_ = {};
  const ProjectAudioSources audio = locate_project_audio(*project_path_);
  has_system_audio_ = audio.system_audio.has_value() && (!audio.system_audio_in_video || info.has_audio);
  // The state is brought in line with the video's real length, the camera's ranges and its sound rows.
  std::error_code ignored;
  VideoEditorState reconciled = state();
  const std::optional<LoadedStateEffects> effects =
      reconcile_loaded_state(reconciled, *project_path_, audio,
                             {.duration = info.duration,
                              .has_sound = info.has_audio,
                              .camera_segments_edited = edits_->camera_segments_edited(),
                              .state_file_exists = std::filesystem::exists(
                                  project_sidecar_path(*project_path_, "state.json"), ignored)});
  if (effects) {
    edits_->adopt_loaded_state(std::move(reconciled));
    if (effects->autosave) edits_->schedule_autosave();
    if (effects->refresh) request_preview_render();
  }
  context_.trace.line("video-editor", fmt::format("loaded {}x{}", info.width, info.height));
  refresh_audio_mix();
  sync_widgets();
  request_preview_frame();
}

bool VideoEditorWindow::scrub_audio_available() const {
  const bool system = has_system_audio_ ? *has_system_audio_ : project_path_.has_value();
  return system || has_mic_audio_;
}

void VideoEditorWindow::set_scrub_audio(bool on) {
  if (state().ui.scrub_audio_enabled == on) return;
  edits_->change_without_history([on](VideoEditorState& s) { s.ui.scrub_audio_enabled = on; });
  if (!on) {
    ++scrub_generation_;
    preview_audio_->pause_marked();
  }
  sync_widgets();
}

void VideoEditorWindow::refresh_audio_mix() {
  const VideoEditorState& s = state();
  preview_audio_->sync_volumes(s);
  if (!project_path_) return;
  const std::uint64_t generation = ++audio_generation_;
  PreviewMixKey key = preview_mix_key(s);
  if (preview_audio_->mix_is(key)) return;
  ProjectAudioSources audio = locate_project_audio(*project_path_);
  // A video without a sound track has nothing to give as the system sound.
  if (has_system_audio_ == false && audio.system_audio_in_video) audio.system_audio.reset();
  std::vector<PlayableSource> sources = build_audio_sources(audio, s, s.source_duration.value_or(0));
  std::optional<KeyboardSoundSettings> keys;
  if (s.audio_style.keyboard_sound_enabled) {
    keys = KeyboardSoundSettings{.segments = s.segments,
                                 .sound_type = s.audio_style.keyboard_sound_type,
                                 .duration = output_duration() - s.first_frame_duration()};
  }
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, sources = std::move(sources), keys = std::move(keys), path = *project_path_,
                     cache = preview_audio_->cache(), generation, key = std::move(key)]() mutable {
    PreviewAudioResult result =
        prepare_preview_audio(sources, keys, path, std::move(cache), generation, media_audio_tools());
    result.key = std::move(key);
    post_to_main_thread([self, result = std::move(result)]() mutable {
      if (!self) return;
      const bool was_playing = self->playing_;
      if (self->preview_audio_->apply(std::move(result), self->audio_generation_, self->state(), was_playing,
                                      self->audio_time())) {
        // The card is silent: a result that comes while it shows waits for the playhead to leave it.
        if (was_playing) {
          self->resync_audio();
          // Sound arrived for a silent clock: tick by frames to keep it with the playhead.
          if (self->tick_silent_) self->restart_tick_task();
        }
      }
    });
  });
}

void VideoEditorWindow::resync_audio() {
  preview_audio_->follow(audio_time(), playing_);
}

void VideoEditorWindow::set_preview_pixel_size(PixelSize size) {
  if (preview_pixel_size_ == size) return;
  preview_pixel_size_ = size;
  // Only a still preview is asked again: playback and drags ask on their own.
  if (!playing_ && !edits_->gesture_in_progress()) request_preview_frame();
}

void VideoEditorWindow::abandon_frame_request() {
  ++frame_request_generation_;
  frame_request_sender_.reset();
  drop_frames_ahead();
}

void VideoEditorWindow::drop_frames_ahead() {
  held_frames_.clear();
  ahead_tick_.reset();
  last_ahead_tick_.reset();
  read_on_sender_.reset();
}

void VideoEditorWindow::request_preview_frame() {
  if (preview_suspended_) {
    frame_request_deferred_ = true;
    release_preview_caches();
    return;
  }
  if (!session_) return;
  // Frames primed for play belong to the place the preview rested at.
  if (!playing_ && (ahead_tick_ || !held_frames_.empty())) abandon_frame_request();
  const double t = hover_time_.value_or(playhead_);
  // A drag of the playhead or of an edit wants answers quickly, as playback does.
  const PreviewMode mode =
      playing_ || scrubbing_ || edits_->gesture_in_progress() ? PreviewMode::Fast : PreviewMode::Still;
  if (frame_request_in_flight_ || render_pending_) {
    queued_frame_time_ = t;
    return;
  }
  ahead_tick_.reset();  // shown as soon as it lands
  start_frame_job(t, mode);
}

void VideoEditorWindow::start_frame_job(double t, PreviewMode mode) {
  frame_request_sender_.emplace();
  frame_request_in_flight_ = true;
  decoders_released_ = false;
  // A scrub's frame is as old as the pointer's place it shows.
  frame_requested_at_ = scrubbing_ ? playhead_moved_at_ : std::chrono::steady_clock::now();
  queued_frame_time_.reset();
  FrameRequest request{.session = session_,
                       .cancel = frame_request_sender_->token(),
                       .camera_cancel = std::nullopt,
                       .time = t,
                       .bounds = preview_target_size(preview_pixel_size_, mode, governor_.quality),
                       .release_all_after = !playing_ && !hover_time_ && t > 0 && t >= output_duration()};
  // Playback asks for the next tick's frame soon; a paused playhead is where play starts from.
  const bool resting = !scrubbing_ && !hover_time_ && !edits_->gesture_in_progress();
  if ((playing_ || resting) && t < output_duration()) {
    request.next_time = t + std::chrono::duration<double>(tick_period(preview_frame_rate_)).count();
  }
  if (playing_) {
    if (!read_on_sender_) read_on_sender_.emplace();
    request.read_on_cancel = read_on_sender_->token();
  }
  const std::uint64_t generation = frame_request_generation_;
  QPointer<VideoEditorWindow> self(this);
  run_in_background(
      [self, generation, mode, request = std::move(request), area = preview_pixel_size_]() mutable {
        FrameResult result = render_preview_frame(request);
        request.session.reset();
        std::shared_ptr<const QImage> image;
        if (result.image) {
          image = std::make_shared<const QImage>(
              fitted_to_area(adopt_composed_image(std::move(*result.image)), area));
          result.image.reset();
        }
        post_to_main_thread([self, generation, mode, time = request.time, result = std::move(result),
                             image = std::move(image)]() mutable {
          if (self) self->preview_frame_ready(generation, mode, time, std::move(result), std::move(image));
        });
      });
}

void VideoEditorWindow::preview_frame_ready(std::uint64_t generation, PreviewMode mode, double time,
                                            FrameResult result, std::shared_ptr<const QImage> image) {
  frame_request_in_flight_ = false;
  const FrameAnswer answer =
      generation == frame_request_generation_ ? FrameAnswer::Current : FrameAnswer::Abandoned;
  govern_completed_frame(
      governor_, preview_frame_rate_,
      {.answer = answer, .mode = mode, .has_frame = image != nullptr, .elapsed = result.elapsed});
  const std::optional<std::int64_t> tick =
      answer == FrameAnswer::Current ? std::exchange(ahead_tick_, std::nullopt) : std::nullopt;
  if (answer == FrameAnswer::Current && image) {
    // A frame made ahead waits for its tick; one that comes at or after its tick shows at once.
    if (tick && *tick > current_tick()) {
      held_frames_.push_back({*tick, std::move(image), time});
    } else {
      show_preview_image(std::move(image), time);
    }
  }
  if (queued_frame_time_) {
    queued_frame_time_.reset();
    request_preview_frame();
  } else {
    ask_ahead();
  }
  release_preview_caches();
}

void VideoEditorWindow::show_preview_image(std::shared_ptr<const QImage> image, double time) {
  preview_image_ = std::move(image);
  preview_image_time_ = time;
  ++frames_shown_;
  preview_->sync();
}

std::int64_t VideoEditorWindow::current_tick() const {
  if (!playback_clock_) return 0;
  return playback_tick_index(*playback_clock_, tick_period(preview_frame_rate_),
                             std::chrono::steady_clock::now());
}

void VideoEditorWindow::ask_ahead() {
  if (preview_suspended_ || !session_) return;
  if (frame_request_in_flight_ || render_pending_ || held_frames_.size() >= kFramesAhead) return;
  if (!playing_) {
    prime_playback();
    return;
  }
  if (!playback_clock_) return;
  const std::int64_t tick = tick_to_compose_ahead(last_ahead_tick_, current_tick());
  const double t = playback_tick_time(*playback_clock_, tick_period(preview_frame_rate_), tick);
  // The tick at the end stops playback and asks for the last frame itself.
  if (t >= output_duration()) return;
  last_ahead_tick_ = tick;
  start_frame_job(t, PreviewMode::Fast);
  ahead_tick_ = tick;
}

void VideoEditorWindow::prime_playback() {
  // Only at rest on the playhead's frame, where play starts. A window at the back lets its decoders go
  // while it waits, and play is pressed in front.
  if (hover_time_ || scrubbing_ || edits_->gesture_in_progress() || !window_active_) return;
  if (!preview_image_ || preview_image_time_ != playhead_ || held_frames_.size() >= kFramesPrimed) return;
  // Primed frames are play's first ticks in a row: after one that came without a picture, none more.
  const auto primed = static_cast<std::int64_t>(held_frames_.size());
  if (last_ahead_tick_.value_or(0) != primed) return;
  const std::int64_t tick = primed + 1;
  const double t = playback_tick_time(PlaybackClock{.start_position = playhead_, .start_instant = {}},
                                      tick_period(preview_frame_rate_), tick);
  if (t >= output_duration()) return;
  last_ahead_tick_ = tick;
  start_frame_job(t, PreviewMode::Fast);
  ahead_tick_ = tick;
}

void VideoEditorWindow::show_tick_frame() {
  const std::int64_t now = current_tick();
  std::optional<HeldFrame> due;
  while (!held_frames_.empty() && held_frames_.front().tick <= now) {
    due = std::move(held_frames_.front());
    held_frames_.pop_front();
  }
  if (due) show_preview_image(std::move(due->image), due->time);
  ask_ahead();
}

void VideoEditorWindow::preview_painted() {
  if (frames_painted_ == frames_shown_) return;
  frames_painted_ = frames_shown_;
  if (context_.trace.enabled())
    context_.trace.line("preview-frame", fmt::format("{:.6f}", preview_image_time_));
}

void VideoEditorWindow::request_preview_render() {
  // The edit may have moved the end the silent tick sleeps to.
  if (needs_silent_clock()) restart_tick_task();
  if (!session_) return;
  if (!edits_->gesture_in_progress()) {
    abandon_frame_request();
    render_pending_ = true;
  }
  if (render_in_flight_) {
    render_again_ = true;
    return;
  }
  render_in_flight_ = true;
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, session = session_, state = state()]() mutable {
    (void)update_preview_session(*session, state);
    session.reset();
    post_to_main_thread([self] {
      if (!self) return;
      self->render_in_flight_ = false;
      if (self->render_again_) {
        self->render_again_ = false;
        self->request_preview_render();
        return;
      }
      self->render_pending_ = false;
      self->request_preview_frame();
    });
  });
}

// ---- playback ----

double VideoEditorWindow::clock_position() const {
  if (!playback_clock_) return playhead_;
  return playback_position_secs(*playback_clock_, std::chrono::steady_clock::now());
}

void VideoEditorWindow::seek(double t) {
  t = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, std::max(output_duration(), 0.0));
  // A scrub keeps a young frame on its way and asks for the latest place once it is shown: cancelling it
  // at every pointer move would show nothing while the pointer moves faster than a frame is made. An
  // older one would show too late behind the pointer, so it goes.
  const bool keep = scrubbing_ && frame_request_in_flight_ &&
                    std::chrono::steady_clock::now() - frame_requested_at_ < kScrubFrameKept;
  if ((t != playhead_ && !keep) || hover_time_) abandon_frame_request();
  if (t != playhead_) playhead_moved_at_ = std::chrono::steady_clock::now();
  playhead_ = t;
  hover_time_.reset();
  if (timeline_) timeline_->follow_playhead(playhead_);
  request_preview_frame();
  if (playing_) {
    resync_audio();
    start_playback_clock();
  } else if (state().ui.scrub_audio_enabled && audio_time() >= 0) {
    // A snippet of sound at the new place, ended 120 ms after the last seek of a drag.
    preview_audio_->scrub(audio_time());
    const std::uint64_t snippet = ++scrub_generation_;
    QPointer<VideoEditorWindow> self(this);
    QTimer::singleShot(kScrubSnippet, this, [self, snippet] {
      if (self && self->scrub_generation_ == snippet) self->preview_audio_->pause_marked();
    });
  } else {
    preview_audio_->pause_marked();
  }
  sync_widgets();
}

void VideoEditorWindow::select_timeline_item(std::optional<std::string> id) {
  selected_item_id_ = std::move(id);
  sync_widgets();
}

void VideoEditorWindow::set_zoom_focus_from_pointer(const QRectF& picker, QPointF pointer) {
  const std::optional<FocusPoint> focus = zoom_focus_at(picker, pointer);
  if (!focus || !selected_item_id_) return;
  const auto& zooms = state().zoom_segments;
  const auto selected = std::ranges::find(zooms, *selected_item_id_, &ZoomSegment::id);
  if (selected == zooms.end()) return;
  const auto index = static_cast<std::size_t>(selected - zooms.begin());
  edits_->commit_edit([&](VideoEditorState& s) {
    s.zoom_segments[index].focus_point = focus;
    s.zoom_segments[index].target_mode = "manual";
  });
}

namespace {

// Press, drag and release of the left button over the zoom focus picker.
class ZoomFocusDrag : public QObject {
 public:
  ZoomFocusDrag(VideoEditorWindow& window, QWidget& picker) : QObject(&picker), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* picker = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) return false;
        if (event->type() == QEvent::MouseButtonPress) window_.begin_slider_gesture();
        window_.set_zoom_focus_from_pointer(QRectF(picker->rect()), mouse->position());
        return true;
      }
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        window_.finish_clip_drag();
        return true;
      default:
        return false;
    }
  }

 private:
  VideoEditorWindow& window_;
};

}  // namespace

void VideoEditorWindow::follow_zoom_focus_drag(QWidget& picker) {
  picker.installEventFilter(new ZoomFocusDrag(*this, picker));
}

void VideoEditorWindow::stop_playback_clock() {
  playback_clock_.reset();
  tick_timer_.stop();
}

void VideoEditorWindow::toggle_playback() {
  // Play from the playhead takes the frames primed there; the request still making one goes.
  std::deque<HeldFrame> primed;
  if (!playing_ && !hover_time_) primed = std::exchange(held_frames_, {});
  abandon_frame_request();
  playing_ = !playing_;
  if (!playing_) {
    playhead_ = std::min(clock_position(), output_duration());
    stop_playback_clock();
    preview_audio_->pause();
    request_preview_frame();
  } else {
    if (hover_time_) playhead_ = *hover_time_;
    hover_time_.reset();
    if (playhead_ >= output_duration()) playhead_ = 0;
    ++scrub_generation_;
    resync_audio();
    start_playback_clock(std::move(primed));
  }
  context_.trace.line("video-editor", playing_ ? "play" : "pause");
  sync_widgets();
}

void VideoEditorWindow::start_playback_clock(std::deque<HeldFrame> primed) {
  // Frames made ahead count their ticks from the clock's start: a new start makes them wrong.
  if (ahead_tick_ || !held_frames_.empty()) abandon_frame_request();
  playback_clock_ =
      PlaybackClock{.start_position = playhead_, .start_instant = std::chrono::steady_clock::now()};
  held_frames_ = std::move(primed);
  last_ahead_tick_.reset();
  if (!held_frames_.empty()) last_ahead_tick_ = held_frames_.back().tick;
  restart_tick_task();
  ask_ahead();
}

bool VideoEditorWindow::needs_silent_clock() const {
  return playing_ && preview_suspended_ && !preview_audio_->has_players();
}

void VideoEditorWindow::restart_tick_task() {
  tick_timer_.stop();
  if (!playback_clock_) return;
  tick_silent_ = needs_silent_clock();
  tick_duration_ = output_duration();
  schedule_tick();
}

void VideoEditorWindow::schedule_tick() {
  if (!playback_clock_) return;
  const auto delay = tick_sleep(tick_period(preview_frame_rate_), tick_silent_, tick_duration_,
                                *playback_clock_, std::chrono::steady_clock::now());
  // Whole milliseconds rounded up: a tick never comes before its time.
  tick_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(delay));
}

bool VideoEditorWindow::playback_tick() {
  if (!playback_clock_) return false;
  ++playback_ticks_;
  const double position = clock_position();
  const double duration = output_duration();
  playhead_ = std::isnan(duration) ? position : std::min(position, duration);
  if (duration <= position) {
    playing_ = false;
    stop_playback_clock();
    preview_audio_->pause();
    abandon_frame_request();
    frame_request_in_flight_ = false;
    request_preview_frame();
    sync_widgets();
    return false;
  }
  resync_audio();
  if (preview_suspended_) return true;
  if (timeline_) timeline_->follow_playhead(playhead_);
  show_tick_frame();
  sync_widgets();
  return playing_;
}

// ---- edits ----

void VideoEditorWindow::undo() {
  edits_->undo();
}
void VideoEditorWindow::redo() {
  edits_->redo();
}

QWidget* VideoEditorWindow::confirmation() const {
  return confirmation_.data();
}

void VideoEditorWindow::confirm_reset() {
  if (confirmation_) return;
  QPointer<VideoEditorWindow> self(this);
  confirmation_ = open_confirmation_window("video-editor-confirmation",
                                           {.title = "Reset Video Editor",
                                            .message = "Reset all video editor settings to their defaults?",
                                            .confirm_label = "Reset",
                                            .primary = false},
                                           [self, asked_for = project_path_](bool confirmed) {
                                             if (self) self->reset_confirmed(confirmed, asked_for);
                                           });
}

void VideoEditorWindow::reset_confirmed(bool confirmed,
                                        const std::optional<std::filesystem::path>& asked_for) {
  if (confirmation_) confirmation_->close();
  confirmation_ = nullptr;
  sync_widgets();
  if (!confirmed || asked_for != project_path_) return;
  std::optional<CursorData> cursor;
  if (project_path_ && settings_snapshot(context_.state.settings).recording.auto_zoom) {
    cursor = load_cursor_data(cursor_data_path(*project_path_));
  }
  edits_->replace_state(reset_editor_state(state(), cursor, wall_clock_ms()));
  context_.trace.line("video-editor", "reset");
}

void VideoEditorWindow::confirm_delete() {
  if (exporting_) {
    if (context_.notifier) {
      show_notification_owned(*context_.notifier, "Cannot delete recording",
                              "Wait for the video export to finish before deleting the recording.");
    }
    return;
  }
  if (confirmation_ || !project_path_) return;
  QPointer<VideoEditorWindow> self(this);
  AppContext* context = &context_;
  auto remove = options_.delete_recording;
  confirmation_ = open_confirmation_window(
      "video-editor-confirmation",
      {.title = "Delete Video",
       .message = fmt::format("Delete {}? This removes the recording and all of its assets.", display_name_),
       .confirm_label = "Delete",
       .primary = false},
      [self, context, remove, asked_for = project_path_->string()](bool confirmed) {
        if (!self) return;
        if (self->confirmation_) self->confirmation_->close();
        self->confirmation_ = nullptr;
        if (remove) remove(*context, confirmed, asked_for);
      });
}

void VideoEditorWindow::toggle_sidebar() {
  edits_->change_without_history([](VideoEditorState& s) { s.ui.sidebar_open = !s.ui.sidebar_open; });
  sync_widgets();
}

void VideoEditorWindow::select_sidebar_tab(std::size_t index) {
  const std::string name(sidebar_tab_name(index));
  edits_->change_without_history([&](VideoEditorState& s) {
    s.ui.sidebar_open = true;
    s.ui.sidebar_tab = name;
  });
  sync_widgets();
}

void VideoEditorWindow::set_timeline_height(float height, HeightChange change) {
  timeline_height_ = std::clamp(height, kTimelineHeightMin, kTimelineHeightMax);
  // The drag redraws as it goes; the state keeps the height where it ends.
  if (change == HeightChange::Done) {
    edits_->change_without_history([h = timeline_height_](VideoEditorState& s) { s.ui.timeline_height = h; });
  }
  sync_widgets();
}

void VideoEditorWindow::fit_timeline() {
  const double width = timeline_ != nullptr ? timeline_->viewport_width() : 0.0;
  const double duration = output_duration();
  set_timeline_zoom(width > 0 && duration > 0 ? static_cast<float>(width / duration) : 100.0f);
}

void VideoEditorWindow::set_timeline_zoom(float zoom) {
  zoom = std::clamp(zoom, kTimelineMinScale, kTimelineMaxScale);
  if (zoom == timeline_zoom_) return;
  timeline_zoom_ = zoom;
  edits_->change_without_history([zoom](VideoEditorState& s) { s.timeline_zoom = zoom; });
  sync_widgets();
}

// ---- the project popover ----

void VideoEditorWindow::show_project_popover() {
  if (!project_path_) return;
  if (project_popover_) {
    project_popover_->close();
    return;
  }
  rename_error_.reset();
  path_copied_at_.reset();
  auto* popover = new ProjectPopover(*this);
  project_popover_ = popover;
  const QPoint below =
      project_button_->mapToGlobal(QPoint(project_button_->width(), project_button_->height() + 4));
  popover->move(below.x() - popover->width(), below.y());
  popover->show();
}

bool VideoEditorWindow::path_recently_copied() const {
  return path_copied_at_ && std::chrono::steady_clock::now() - *path_copied_at_ < std::chrono::seconds(2);
}

void VideoEditorWindow::copy_project_path() {
  if (!project_path_) return;
  write_clipboard_text(project_path_->string());
  path_copied_at_ = std::chrono::steady_clock::now();
  // The confirmation goes back to "Copy Path" after its two seconds.
  QTimer::singleShot(std::chrono::milliseconds(2100), this, [this] { sync_widgets(); });
  sync_widgets();
}

void VideoEditorWindow::show_project_original() {
  if (project_path_) reveal_or_say(context_.notifier, project_path_->string());
  sync_widgets();
}

void VideoEditorWindow::rename_project(const std::string& name) {
  if (exporting_) {
    if (context_.notifier) {
      show_notification_owned(*context_.notifier, "Cannot rename recording",
                              "Wait for the video export to finish before renaming the recording.");
    }
    return;
  }
  if (!project_path_) return;
  const std::size_t first = name.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return;
  const std::string trimmed = name.substr(first, name.find_last_not_of(" \t\r\n\f\v") + 1 - first);
  if (trimmed == project_display_name(*project_path_)) return;
  // No file of the folder may stay open while it moves: the preview lets go and loads again afterwards.
  abandon_frame_request();
  session_.reset();
  auto renamed = rename_project_folder(*project_path_, name);
  if (!renamed) {
    rename_error_ = renamed.error();
    start_project_load();
    sync_widgets();
    return;
  }
  const std::filesystem::path old_path = *project_path_;
  if (const auto& image = state().wallpaper.background_image) {
    if (auto moved = moved_path_text(*image, renamed->old_folder, renamed->new_folder)) {
      edits_->change_without_history([&](VideoEditorState& s) { s.wallpaper.background_image = *moved; });
    }
  }
  const std::filesystem::path config = config_dir();
  std::error_code ignored;
  for (const auto& thumbnail :
       {thumbnail_path_for(config, old_path.string()), current_thumbnail_path(config, old_path.string())}) {
    if (!std::filesystem::exists(thumbnail, ignored)) continue;
    const std::filesystem::path target = thumbnail == thumbnail_path_for(config, old_path.string())
                                             ? thumbnail_path_for(config, renamed->new_path.string())
                                             : current_thumbnail_path(config, renamed->new_path.string());
    std::filesystem::create_directories(target.parent_path(), ignored);
    std::filesystem::rename(thumbnail, target, ignored);
  }
  auto history =
      history_store_for(config)->rewrite_original_path(old_path.string(), renamed->new_path.string());
  project_path_ = renamed->new_path;
  edits_->set_project_path(project_path_);
  if (music_session_) {
    if (auto folder = find_project_folder(renamed->new_path);
        folder && music_session_->session_file.has_filename()) {
      music_session_->session_file =
          *folder / ".kestrova-music-sessions" / music_session_->session_file.filename();
      music_session_->project_folder = *folder;
    }
  }
  rename_error_.reset();
  edits_->schedule_autosave();
  display_name_ = project_display_name(*project_path_);
  setWindowTitle(QString::fromStdString(display_name_ + " — Kestrova"));
  context_.trace.line("video-editor", fmt::format("renamed {}", project_path_->string()));
  start_project_load();
  sync_widgets();
  if (!context_.notifier) return;
  if (!history) {
    show_notification_owned(
        *context_.notifier, "History update failed",
        fmt::format("The recording was renamed, but history may still reference its previous path: {}",
                    history.error()));
  } else if (history->recovery_copy) {
    show_notification_owned(*context_.notifier, "History recovery copy remains",
                            fmt::format("The recording was renamed, but the recovery copy remains at {}",
                                        *history->recovery_copy));
  }
}

// ---- automatic zoom ----

void VideoEditorWindow::auto_zoom() {
  if (!project_path_) return;
  const std::optional<CursorData> cursor = load_cursor_data(cursor_data_path(*project_path_));
  if (!cursor) {
    if (context_.notifier) {
      show_notification_owned(*context_.notifier, "No cursor data",
                              "This recording has no pointer track to zoom from.");
    }
    return;
  }
  const std::vector<ZoomSegment> planned =
      plan_auto_zoom(*cursor, options_.now_ms != 0 ? options_.now_ms : wall_clock_ms());
  if (planned.empty()) {
    if (context_.notifier) {
      show_notification_owned(*context_.notifier, "Nothing to zoom",
                              "No activity in this recording was worth a zoom.");
    }
    return;
  }
  edits_->commit_edit(
      [&](VideoEditorState& s) { s.zoom_segments = merge_planned_zoom(s.zoom_segments, planned); });
}

// ---- subtitles ----

void VideoEditorWindow::restart_project_load() {
  abandon_frame_request();
  session_.reset();
  start_project_load();
}

void VideoEditorWindow::refresh_data_summaries() {
  subtitle_summary_.clear();
  subtitle_segments_ = 0;
  cursor_summary_.clear();
  if (!project_path_) return;
  if (const std::optional<CursorData> cursor = load_cursor_data(cursor_data_path(*project_path_))) {
    cursor_summary_ =
        fmt::format("{} events, {:.1f}s duration", cursor->events.size(), cursor->meta.duration);
  } else {
    cursor_summary_ = "Edit or replace cursor movement data";
  }
  const std::optional<SubtitleData> subtitles = load_subtitle_data(subtitle_data_path(*project_path_));
  if (!subtitles) return;
  subtitle_segments_ = subtitles->segments.size();
  subtitle_summary_ = fmt::format("{} segments", subtitles->segments.size());
  if (!subtitles->meta.model.empty())
    subtitle_summary_ += fmt::format(" · Generated with {} model", subtitles->meta.model);
  if (subtitles->meta.prompt && subtitles->meta.prompt->find_first_not_of(" \t\r\n") != std::string::npos) {
    subtitle_summary_ += " · Using custom prompt";
  }
}

void VideoEditorWindow::pick_subtitle_data() {
  if (!project_path_ || dialog_open_) return;
  dialog_open_ = true;
  sync_widgets();
  QPointer<VideoEditorWindow> self(this);
  open_file_dialog({.mode = FileDialogMode::Open,
                    .title = "Import Subtitle Data",
                    .filters = {FileFilter{"Transcripts", {"*.json", "*.srt"}}},
                    .directory = {},
                    .suggested_name = {}},
                   this)
      .then(this, [self](std::optional<std::string> chosen) {
        if (!self) return;
        std::optional<std::filesystem::path> picked;
        if (chosen) picked = std::filesystem::path(*chosen);
        self->import_subtitles(picked);
      });
}

void VideoEditorWindow::import_subtitles(const std::optional<std::filesystem::path>& picked) {
  if (!picked || !project_path_) {
    dialog_open_ = false;
    sync_widgets();
    return;
  }
  const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  // Read off the UI thread; no other dialog or close comes before the outcome.
  dialog_open_ = true;
  sync_widgets();
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, notifier = context_.notifier, project = *project_path_, file = *picked, now] {
    auto imported = import_subtitle_file(project, file, now);
    post_to_main_thread([self, notifier, imported = std::move(imported)] {
      if (notifier) {
        if (imported)
          show_notification_owned(*notifier, "Subtitles imported",
                                  fmt::format("{} segments loaded.", *imported));
        else
          show_notification_owned(*notifier, "Import failed", imported.error());
      }
      if (self) self->data_imported(imported.has_value());
    });
  });
}

void VideoEditorWindow::data_imported(bool replaced) {
  dialog_open_ = false;
  if (replaced) {
    refresh_data_summaries();
    restart_project_load();
  }
  sync_widgets();
}

void VideoEditorWindow::rebuild_side_panel() {
  build_side_panel(ScrollPanel::Keep);
}

// ---- export ----

void VideoEditorWindow::export_dialog() {
  if (exporting_ || dialog_open_ || !project_path_) return;
  const bool gif = state().export_settings.format == "gif";
  const std::filesystem::path proposed = default_export_path(*project_path_, state().export_settings.format);
  std::filesystem::path folder = proposed.parent_path();
  const std::string remembered = settings_snapshot(context_.state.settings).save_locations.video;
  std::error_code error;
  if (!remembered.empty() && std::filesystem::is_directory(remembered, error)) folder = remembered;
  FileDialogRequest request{
      .mode = FileDialogMode::Save,
      .title = {},
      .filters = {gif ? FileFilter{"GIF Image", {"*.gif"}} : FileFilter{"MP4 Video", {"*.mp4"}}},
      .directory = folder.string(),
      .suggested_name =
          proposed.has_filename() ? proposed.filename().string() : (gif ? "export.gif" : "export.mp4"),
  };
  dialog_open_ = true;
  sync_widgets();
  QPointer<VideoEditorWindow> self(this);
  open_file_dialog(request, this).then(this, [self, gif](std::optional<std::string> chosen) {
    if (!self) return;
    self->dialog_open_ = false;
    if (!chosen) {
      self->sync_widgets();
      return;
    }
    const std::filesystem::path path(*chosen);
    if (path.has_parent_path()) {
      update_settings(self->context_.state.settings,
                      [folder = path.parent_path().string()](SettingsConfig& config) {
                        config.save_locations.video = folder;
                      });
    }
    self->start_export(export_output_path(path, gif));
  });
}

bool VideoEditorWindow::cloud_upload_configured() const {
  return settings_snapshot(context_.state.settings).cloud.upload_enabled();
}

void VideoEditorWindow::set_upload_after_export(bool on) {
  if (on && !cloud_upload_configured()) {
    sync_widgets();  // the switch goes back off
    return;
  }
  upload_after_export_ = on;
  sync_widgets();
}

void VideoEditorWindow::update_export_setting(const std::function<void(ExportSettings&)>& change) {
  ExportSettings changed = state().export_settings;
  change(changed);
  ExportSettings current = state().export_settings;
  if (!update_export_settings(current, changed)) return;
  edits_->change_without_history([&](VideoEditorState& s) { s.export_settings = current; });
}

void VideoEditorWindow::start_export(std::filesystem::path output) {
  if (exporting_ || !project_path_) return;
  std::optional<MusicSession> session;
  if (music_session_) {
    auto registered = register_music_session(music_session_->project_folder);
    if (!registered) {
      if (context_.notifier) {
        show_notification_owned(
            *context_.notifier, "Could not export video",
            fmt::format("The recording's music files are in use: {}", registered.error().message));
      }
      return;
    }
    session = std::move(*registered);
  }
  exporting_ = true;
  export_message_.reset();
  export_finished_ = false;
  export_view_ = {};
  export_counter_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  export_cancel_ = std::make_shared<std::atomic<bool>>(false);
  export_started_at_ = std::chrono::steady_clock::now();
  export_ticker_.setInterval(100);
  export_ticker_.disconnect();
  connect(&export_ticker_, &QTimer::timeout, this, [this] {
    if (!export_progress_tick()) export_ticker_.stop();
  });
  export_ticker_.start();
  context_.trace.line("video-editor", fmt::format("export {}", output.string()));
  sync_widgets();

  QPointer<VideoEditorWindow> self(this);
  ExportJob job{.state = state(), .project_path = *project_path_, .output_path = std::move(output)};
  const bool reveal = job.state.export_settings.open_in_finder;
  std::shared_ptr<Notifier> notifier = context_.notifier;
  run_in_background([self, job = std::move(job), counter = export_counter_, cancel = export_cancel_,
                     started = *export_started_at_, reveal, notifier, caches = context_.state.render_caches,
                     session = std::move(session)]() mutable {
    ExportCallbacks callbacks{
        .progress = [counter](float f) { counter->store(export_progress_count(f)); },
        .should_cancel = [cancel] { return cancel->load(); },
    };
    auto outcome = export_video(std::move(job), true, callbacks,
                                {.open_video = {}, .audio = {}, .caches = std::move(caches)});
    if (cancel->load()) {
      // A cancel that came as the job finished still wins: the finished file goes.
      if (outcome) {
        std::error_code ignored;
        std::filesystem::remove(*outcome, ignored);
      }
      outcome = std::unexpected(std::string("the export was cancelled"));
    } else if (outcome) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (notifier) {
        show_notification_owned(
            *notifier, "Export Complete",
            fmt::format("Video exported successfully in {}", export_duration_text(seconds)));
      }
      if (reveal) reveal_or_say(notifier, outcome->string());
    }
    if (session) {
      std::error_code ignored;
      std::filesystem::remove(session->session_file, ignored);
    }
    post_to_main_thread([self, outcome = std::move(outcome)]() mutable {
      if (self) self->after_export(std::move(outcome));
    });
  });
}

bool VideoEditorWindow::export_progress_tick() {
  if (!exporting_ || !export_counter_ || (export_cancel_ && export_cancel_->load())) return false;
  std::optional<double> elapsed;
  if (export_started_at_) elapsed = export_elapsed();
  kestrova::export_progress_tick(export_view_, export_counter_->load(), elapsed);
  sync_widgets();
  return true;
}

double VideoEditorWindow::export_elapsed() const {
  if (!export_started_at_) return 0;
  return std::max(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - *export_started_at_).count(), 0.0);
}

void VideoEditorWindow::cancel_export() {
  if (!exporting_ || !export_cancel_) return;
  export_cancel_->store(true);
  export_message_.reset();
  export_finished_ = false;
  context_.trace.line("video-editor", "export cancel");
  sync_widgets();
}

void VideoEditorWindow::after_export(std::expected<std::filesystem::path, std::string> outcome) {
  exporting_ = false;
  export_ticker_.stop();
  export_view_ = {};
  export_started_at_.reset();
  export_message_ = outcome ? std::nullopt : std::optional<std::string>(outcome.error());
  context_.trace.line("video-editor",
                      outcome ? "export done" : fmt::format("export failed: {}", outcome.error()));
  if (outcome) {
    export_finished_ = true;
    export_finished_timer_.setSingleShot(true);
    export_finished_timer_.disconnect();
    connect(&export_finished_timer_, &QTimer::timeout, this, [this] {
      export_finished_ = false;
      sync_widgets();
    });
    export_finished_timer_.start(3000);
    if (upload_after_export_) start_cloud_upload(*outcome);
  }
  sync_widgets();
}

void VideoEditorWindow::start_cloud_upload(const std::filesystem::path& file) {
  if (upload_cancel_) upload_cancel_->store(true);  // an older upload's link would be stale
  upload_cancel_ = std::make_shared<std::atomic<bool>>(false);
  cloud_upload_ = CloudUpload::Uploading;
  cloud_link_.reset();
  QPointer<VideoEditorWindow> self(this);
  run_in_background(
      [self, file, cancel = upload_cancel_, cloud = settings_snapshot(context_.state.settings).cloud] {
        auto link = run_upload_job(file, cloud, cancel);
        post_to_main_thread([self, cancel, link = std::move(link)] {
          if (!self || cancel->load() || self->upload_cancel_ != cancel) return;
          self->upload_cancel_.reset();
          self->cloud_upload_ = link ? CloudUpload::Uploaded : CloudUpload::Failed;
          if (link) self->cloud_link_ = *link;
          self->context_.trace.line("video-editor",
                                    link ? "upload done" : fmt::format("upload failed: {}", link.error()));
          self->sync_widgets();
        });
      });
}

void VideoEditorWindow::cancel_cloud_upload() {
  if (upload_cancel_) upload_cancel_->store(true);
  upload_cancel_.reset();
  cloud_upload_ = CloudUpload::Idle;
  sync_widgets();
}

void VideoEditorWindow::copy_cloud_link() {
  if (!cloud_link_) return;
  write_clipboard_text(*cloud_link_);
  cloud_link_copied_at_ = std::chrono::steady_clock::now();
  QTimer::singleShot(std::chrono::milliseconds(2100), this, [this] { sync_widgets(); });
  sync_widgets();
}

void VideoEditorWindow::open_cloud_link() {
  if (!cloud_link_) return;
  if (context_.services.open_url) context_.services.open_url(context_, *cloud_link_);
  sync_widgets();
}

bool VideoEditorWindow::cloud_link_recently_copied() const {
  return cloud_link_copied_at_ &&
         std::chrono::steady_clock::now() - *cloud_link_copied_at_ < std::chrono::seconds(2);
}

void VideoEditorWindow::show_export_popover() {
  if (export_popover_) {
    export_popover_->close();
    return;
  }
  auto* popover = new ExportPopover(*this);
  export_popover_ = popover;
  popover->adjustSize();
  const QPoint below =
      export_indicator_->mapToGlobal(QPoint(export_indicator_->width(), export_indicator_->height() + 4));
  popover->move(below.x() - popover->width(), below.y());
  popover->show();
}

// ---- window events ----

void VideoEditorWindow::keyPressEvent(QKeyEvent* event) {
  const std::optional<RecordedKeystroke> key = recorded_keystroke(*event);
  if (key && handle_key_down(*key)) return;
  QWidget::keyPressEvent(event);
}

bool VideoEditorWindow::handle_key_down(const RecordedKeystroke& key) {
  if (data_editor_) return false;
  QWidget* focus = QApplication::focusWidget();
  const bool text_focused = qobject_cast<QLineEdit*>(focus) != nullptr ||
                            qobject_cast<QPlainTextEdit*>(focus) != nullptr ||
                            qobject_cast<QTextEdit*>(focus) != nullptr;
  if (key.key == "escape") {
    if (clip_menu_.is_visible()) return true;
    if (text_focused) focus->clearFocus();
    selected_item_id_.reset();
    if (clip_drag_) {
      clip_drag_.reset();
      drag_snapshot_.reset();
      edits_->end_gesture();
    }
    reorder_.reset();
    pending_range_.reset();
    sync_widgets();
    return true;
  }
  if (text_focused) return false;
  // A focused button keeps its own keys.
  if (qobject_cast<QAbstractButton*>(focus) != nullptr && focus != this &&
      (key.key == "space" || key.key == "enter"))
    return false;
  if (key.control || key.platform) {
    if (key.key == "backspace")
      confirm_delete();
    else if (key.key == "s")
      select_sidebar_tab(sidebar_tab_index("export"));
    else if (key.key == "z")
      key.shift ? redo() : undo();
    else if (key.key == "=" || key.key == "+")
      timeline_zoom_in();
    else if (key.key == "-")
      timeline_zoom_out();
    else if (key.key == "0")
      set_timeline_zoom(100);
    else
      return false;
    return true;
  }
  if (key.alt) {
    if (key.key == "left")
      move_selected_clip(-1);
    else if (key.key == "right")
      move_selected_clip(1);
    else
      return false;
    return true;
  }
  bool acted = true;
  if (key.key == "space") {
    toggle_playback();
  } else if (key.key == "c") {
    toggle_split_tool();
  } else if (key.key == "f") {
    fit_timeline();
  } else if (key.key == "left") {
    seek_relative(key.shift ? -5 : -1);
  } else if (key.key == "right") {
    seek_relative(key.shift ? 5 : 1);
  } else if (key.key == "home") {
    seek(0);
  } else if (key.key == "end") {
    seek(std::max(output_duration() - 0.01, 0.0));
  } else if (key.key == "backspace" || key.key == "delete") {
    if (selected_item_id_) {
      const VideoEditorState& s = state();
      const std::string id = *selected_item_id_;
      const auto holds = [&](const auto& list) {
        return std::ranges::any_of(list, [&](const auto& item) { return item.id == id; });
      };
      if (holds(s.segments))
        delete_timeline_item(LaneKind::Video, id);
      else if (holds(s.zoom_segments))
        delete_timeline_item(LaneKind::Zoom, id);
      else if (holds(s.camera_segments))
        delete_timeline_item(LaneKind::Camera, id);
      else if (holds(s.drawing_segments))
        delete_timeline_item(LaneKind::Drawing, id);
      else if (holds(s.music_tracks))
        delete_timeline_item(LaneKind::Music, id);
    }
  } else if (key.key == ",") {
    seek_relative(-1.0 / 30);
  } else if (key.key == ".") {
    seek_relative(1.0 / 30);
  } else {
    acted = false;
  }
  if (key.shift) return acted;
  const ShortcutsConfig shortcuts = settings_snapshot(context_.state.settings).shortcuts;
  for (std::size_t i = 0; i < kSidebarTabs.size(); ++i) {
    const std::string_view shortcut = sidebar_accelerator(shortcuts.video_editor_sidebar, i);
    const bool same =
        shortcut.size() == key.key.size() &&
        std::equal(shortcut.begin(), shortcut.end(), key.key.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    if (same) {
      select_sidebar_tab(i);
      return true;
    }
  }
  return acted;
}

void VideoEditorWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A maximised or full-screen size is the screen's, not the one to remember; an unchanged one is not
  // written again.
  if (!isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) ||
      !context_.window_sizes) {
    return;
  }
  const std::pair<float, float> size{static_cast<float>(width()), static_cast<float>(height())};
  if (size == remembered_size_) return;
  remembered_size_ = size;
  run_in_background([sizes = context_.window_sizes, size] {
    sizes->store_window_size(kVideoEditorWindowKey, size.first, size.second);
  });
}

void VideoEditorWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    window_active_ = isActiveWindow();
    release_preview_caches();
    // Back in front while paused: the frame is asked again (from the session's own copy), which reads the
    // decoder let go meanwhile on to where play starts.
    if (window_active_ && decoders_released_ && !playing_) request_preview_frame();
  } else if (event->type() == QEvent::WindowStateChange) {
    set_preview_hidden(windowState().testFlag(Qt::WindowMinimized) || !isVisible());
  }
}

void VideoEditorWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  set_preview_hidden(windowState().testFlag(Qt::WindowMinimized));
}

void VideoEditorWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  set_preview_hidden(true);
}

void VideoEditorWindow::set_preview_hidden(bool hidden) {
  if (hidden == preview_suspended_) return;
  preview_suspended_ = hidden;
  if (hidden) {
    // Nothing to show: the running frame is cancelled and asked again once the window shows.
    if (queued_frame_time_ || frame_request_in_flight_) {
      abandon_frame_request();
      frame_request_deferred_ = true;
    }
    drop_frames_ahead();  // their ticks pass unseen
    queued_frame_time_.reset();
    release_preview_caches();
    if (needs_silent_clock()) restart_tick_task();
    return;
  }
  if (playing_) {
    // A silent tick task would sleep to the end and leave the shown picture standing: tick by frames again.
    playhead_ = std::min(clock_position(), output_duration());
    if (playback_tick()) restart_tick_task();
  } else if (frame_request_deferred_) {
    frame_request_deferred_ = false;
    request_preview_frame();
  }
}

void VideoEditorWindow::release_preview_caches() {
  if (!session_) return;
  const PreviewRelease release = preview_cache_release({.request_in_flight = frame_request_in_flight_,
                                                        .active = window_active_,
                                                        .playing = playing_,
                                                        .scrubbing = scrubbing_,
                                                        .gesture = edits_->gesture_in_progress(),
                                                        .suspended = preview_suspended_});
  if (release == PreviewRelease::Nothing) return;
  decoders_released_ = true;
  // The session's lock may be held by a running job: the release waits for it off this thread.
  run_in_background([session = session_, release] {
    std::lock_guard guard(session->lock);
    if (release == PreviewRelease::Everything) {
      drop_frames_and_release(*session);
    } else {
      release_preview_decoders(*session);
    }
  });
}

void VideoEditorWindow::closeEvent(QCloseEvent* event) {
  VideoEditorPreview preview;
  preview.file_dialog_open = dialog_open_;
  preview.frame = preview_image_;
  // A deleted recording's folder must not come back with a last save.
  preview.save_state_if_changed = [this] { return recording_deleted_ || edits_->save_state_if_changed(); };
  const CloseVerdict verdict = prepare_video_editor_close(preview);
  if (!verdict.may_close) {
    event->ignore();
    if (verdict.save_failed && !close_error_shown_) {
      close_error_shown_ = true;
      QPointer<VideoEditorWindow> self(this);
      show_message_dialog(
          "Could not close video editor",
          "Finish the open file dialog and check that the recording folder is writable, then try closing "
          "again.",
          MessageLevel::Error)
          .then(this, [self] {
            if (self) self->close_error_shown_ = false;
          });
    }
    return;
  }
  stop_playback_clock();
  preview_audio_->pause();
  abandon_frame_request();
  preview_image_.reset();
  session_.reset();
  event->accept();
}

}  // namespace kestrova
