#include "app/windows/video_editor/video_editor_window.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/render/vector_paint.h"
#include "app/runtime/main_thread.h"
#include "app/shortcuts/key_names.h"
#include "app/shortcuts/shortcut_text.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/theme/formatters.h"
#include "app/theme/theme.h"
#include "app/ui/confirmation_window.h"
#include "app/ui/icons.h"
#include "app/ui/menu_host.h"
#include "app/ui/message_dialog.h"
#include "app/ui/primitives.h"
#include "app/ui/title_bar.h"
#include "app/ui/window_options.h"
#include "app/video/project/project_folder.h"
#include "app/video/project/state_file.h"
#include "app/video/timeline_map.h"
#include "app/windows/history/editor_deletion.h"
#include "app/windows/video_editor/data_editor_dialog.h"
#include "app/windows/video_editor/timeline_helpers.h"
#include "app/windows/video_editor/timeline_strip.h"
#include "app/windows/video_editor/video_editor_close.h"
#include "app/windows/video_editor/video_editor_view_pieces.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

// Palette entries by role.
constexpr std::size_t kBackground = 0, kText = 1, kAccent = 9, kBorder = 18, kSurface = 25, kMutedText = 32;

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
      const QRectF target(inner.x() + (inner.width() - fitted.width()) / 2,
                          inner.y() + (inner.height() - fitted.height()) / 2, fitted.width(),
                          fitted.height());
      painter.drawImage(target, *image);
      if (const Annotation* mark = window_.drawing_stroke())
        paint_stroke(painter, *mark, target, image->width());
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

  // The stroke being drawn, over the frame shown in `target`.
  static void paint_stroke(QPainter& painter, const Annotation& mark, const QRectF& target, int frame_width) {
    const double scale = target.width() / std::max(frame_width, 1);
    const QPointF origin = target.topLeft();
    const auto at = [&](double x, double y) { return origin + QPointF(x, y) * scale; };
    painter.save();
    painter.setClipRect(target);
    if (const auto* pen = mark.as<Annotation::Pen>()) {
      paint_freehand_path(painter, pen->points, pen->stroke, pen->stroke_width, 1, origin, scale);
    } else if (const auto* marker = mark.as<Annotation::Highlight>()) {
      paint_freehand_path(painter, marker->points, marker->fill, marker->stroke_width, marker->opacity,
                          origin, scale);
    } else if (const auto* r = mark.as<Annotation::Rectangle>()) {
      QPainterPath path;
      add_rect_path(path, r->x, r->y, r->width, r->height, origin, scale);
      paint_vector_path(painter, path, stroke_style(static_cast<float>(r->stroke_width * scale)), r->stroke,
                        1);
    } else if (const auto* c = mark.as<Annotation::Circle>()) {
      QPainterPath path;
      if (add_circle_path(path, c->x, c->y, c->radius, origin, scale))
        paint_vector_path(painter, path, stroke_style(static_cast<float>(c->stroke_width * scale)), c->stroke,
                          1);
    } else if (const auto* l = mark.as<Annotation::Line>()) {
      QPainterPath path(at(l->points[0], l->points[1]));
      path.lineTo(at(l->points[2], l->points[3]));
      paint_vector_path(painter, path, stroke_style(static_cast<float>(l->stroke_width * scale)), l->stroke,
                        1);
    } else if (const auto* a = mark.as<Annotation::Arrow>()) {
      QPainterPath path(at(a->points[0], a->points[1]));
      path.lineTo(at(a->points[2], a->points[3]));
      const double angle = std::atan2(a->points[3] - a->points[1], a->points[2] - a->points[0]);
      add_arrow_head(path, a->points[2], a->points[3], angle, std::max(16.0, a->stroke_width * 4), origin,
                     scale);
      paint_vector_path(painter, path, stroke_style(static_cast<float>(a->stroke_width * scale)), a->stroke,
                        1);
    }
    painter.restore();
  }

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

  VideoEditorWindow& window_;
  Loader* loader_ = nullptr;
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

void delete_recording_from_editor(AppContext& context, bool confirmed, std::string project) {
  if (!confirmed) return;
  QPointer<VideoEditorWindow> editor =
      dynamic_cast<VideoEditorWindow*>(context.windows.get(WindowKind::VideoEditor));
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
      .refresh_audio_mix = {},
      .request_preview_frame = [this] { request_preview_frame(); },
      .notify = [this] { sync_widgets(); },
      .now_text = {},
  };
  edits_ = std::make_unique<EditCycle>(std::move(project.state), project_path_,
                                       project.camera_segments_edited, std::move(hooks));
  tick_timer_.setTimerType(Qt::PreciseTimer);
  tick_timer_.setSingleShot(true);
  connect(&tick_timer_, &QTimer::timeout, this, [this] { playback_tick(); });
  if (project_path_) {
    std::error_code error;
    has_camera_video_ = std::filesystem::exists(camera_video_path(*project_path_), error);
  }
  clip_menu_.on_change = [this] { render_positioned_menu(clip_menu_, *this); };
  build_widgets();
  sync_widgets();
  if (project_path_) start_project_load();
}

VideoEditorWindow::~VideoEditorWindow() {
  if (QWidget* question = confirmation_.data()) {
    confirmation_ = nullptr;
    question->close();
  }
  // The running jobs hold the session; their late reports find no window and are dropped.
  frame_request_sender_.reset();
  if (music_session_) {
    std::error_code ignored;
    std::filesystem::remove(music_session_->session_file, ignored);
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
  for (QAbstractButton* button :
       std::array<QAbstractButton*, 5>{undo_button_, redo_button_, reset, remove, sidebar_button_}) {
    action_row->addWidget(button);
  }
  connect(undo_button_, &QAbstractButton::clicked, this, [this] { undo(); });
  connect(redo_button_, &QAbstractButton::clicked, this, [this] { redo(); });
  connect(sidebar_button_, &QAbstractButton::clicked, this, [this] { toggle_sidebar(); });
  connect(reset, &QAbstractButton::clicked, this,
          [this] { context_.trace.line("video-editor", "reset asked"); });
  connect(remove, &QAbstractButton::clicked, this,
          [this] { context_.trace.line("video-editor", "delete asked"); });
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
  connect(zoom_out_button_, &QAbstractButton::clicked, this,
          [this] { set_timeline_zoom(timeline_zoom_ / 1.25f); });
  connect(zoom_in_button_, &QAbstractButton::clicked, this,
          [this] { set_timeline_zoom(timeline_zoom_ * 1.25f); });
  connect(zoom_slider_, &QSlider::valueChanged, this,
          [this](int value) { set_timeline_zoom(static_cast<float>(value)); });
  connect(fit, &QAbstractButton::clicked, this, [this] { fit_timeline(); });
  for (QWidget* item : std::array<QWidget*, 4>{zoom_out_button_, zoom_slider_, zoom_in_button_, fit}) {
    bar_row->addWidget(item);
  }
  section->addWidget(bar);
  section->addWidget(timeline_);
  main_layout->addWidget(timeline_section_);
  body_row->addWidget(main_column, 1);

  // Side panel host: the active tab's panel.
  panel_host_ = new QWidget(body);
  panel_host_->setObjectName("video-sidebar");
  panel_host_->setAutoFillBackground(true);
  panel_host_->setPalette(surface);
  auto* panel = new QVBoxLayout(panel_host_);
  panel->setContentsMargins(16, 16, 16, 16);
  panel->setSpacing(8);
  panel_title_ = new QLabel(panel_host_);
  QFont heading = base;
  heading.setPixelSize(14);
  heading.setWeight(QFont::DemiBold);
  panel_title_->setFont(heading);
  panel->addWidget(panel_title_);
  panel_body_ = new QLabel(panel_host_);
  panel_body_->setWordWrap(true);
  QPalette muted = panel_body_->palette();
  muted.setColor(QPalette::WindowText, palette[kMutedText]);
  panel_body_->setPalette(muted);
  panel->addWidget(panel_body_);
  // The cursor and subtitle panels open their data as JSON.
  data_button_ = new QPushButton("Edit Data", panel_host_);
  data_button_->setObjectName("video-panel-edit-data");
  data_button_->setCursor(Qt::PointingHandCursor);
  connect(data_button_, &QPushButton::clicked, this, [this] {
    open_data_editor(sidebar_tab_name(sidebar_index()) == "subtitle" ? DataEditorKind::Subtitles
                                                                     : DataEditorKind::Cursor);
  });
  panel->addWidget(data_button_, 0, Qt::AlignLeft);
  // The drawing panel: the tools, then the colour of new marks.
  drawing_panel_ = new QWidget(panel_host_);
  drawing_panel_->setObjectName("video-drawing-panel");
  auto* drawing = new QVBoxLayout(drawing_panel_);
  drawing->setContentsMargins(0, 4, 0, 0);
  drawing->setSpacing(8);
  auto* tools_row = new QHBoxLayout();
  tools_row->setSpacing(2);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTools = {
      {{"Select", "mouse-pointer-2"},
       {"Pen", "pen-line"},
       {"Highlight", "highlighter"},
       {"Rectangle", "square"},
       {"Circle", "circle"},
       {"Line", "minus"},
       {"Arrow", "arrow-up-right"}}};
  static constexpr std::array<AnnotationKind, 6> kToolKinds = {
      AnnotationKind::Pen,    AnnotationKind::Highlight, AnnotationKind::Rectangle,
      AnnotationKind::Circle, AnnotationKind::Line,      AnnotationKind::Arrow};
  for (std::size_t i = 0; i < kTools.size(); ++i) {
    auto* tool = new IconButton(fmt::format("video-drawing-tool-{}", i), kTools[i].second,
                                hint_text(kTools[i].first, {}), drawing_panel_);
    connect(tool, &QAbstractButton::clicked, this,
            [this, i] { set_drawing_tool(i == 0 ? std::nullopt : std::optional(kToolKinds[i - 1])); });
    tools_row->addWidget(tool);
    drawing_tool_buttons_.push_back(tool);
  }
  tools_row->addStretch(1);
  drawing->addLayout(tools_row);
  auto* color_label = new QLabel("Color", drawing_panel_);
  drawing->addWidget(color_label);
  auto* swatches = new QHBoxLayout();
  swatches->setSpacing(6);
  for (std::string_view color :
       {"#ef4444", "#f59e0b", "#22c55e", "#3b82f6", "#a855f7", "#ffffff", "#000000"}) {
    auto* swatch = new QPushButton(drawing_panel_);
    swatch->setObjectName(QString::fromStdString(fmt::format("video-drawing-color-{}", color.substr(1))));
    swatch->setFixedSize(22, 22);
    swatch->setCursor(Qt::PointingHandCursor);
    swatch->setToolTip(QString::fromUtf8(color.data(), static_cast<int>(color.size())));
    swatch->setStyleSheet(
        QString("QPushButton{background:%1;border:1px solid rgba(128,128,128,120);border-radius:11px;}"
                "QPushButton:hover{border:2px solid rgba(255,255,255,200);}")
            .arg(QString::fromUtf8(color.data(), static_cast<int>(color.size()))));
    connect(swatch, &QPushButton::clicked, this, [this, color] { set_drawing_color(std::string(color)); });
    swatches->addWidget(swatch);
  }
  swatches->addStretch(1);
  drawing->addLayout(swatches);
  panel->addWidget(drawing_panel_);
  panel->addStretch(1);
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
  const std::size_t tab = sidebar_index();
  for (std::size_t i = 0; i < tab_buttons_.size(); ++i) {
    static_cast<IconButton*>(tab_buttons_[i])->set_selected(s.ui.sidebar_open && i == tab);
  }
  panel_host_->setVisible(s.ui.sidebar_open);
  panel_host_->setFixedWidth(static_cast<int>(std::max(sidebar_width_, 0.0f)));
  panel_title_->setText(
      QString::fromUtf8(kSidebarTabs[tab].label.data(), static_cast<int>(kSidebarTabs[tab].label.size())));
  panel_body_->setText(project_path_ ? QString() : QString("Open a recording to edit its settings."));
  const std::string_view tab_name = sidebar_tab_name(tab);
  data_button_->setText(tab_name == "subtitle" ? "Edit Subtitle Data" : "Edit Cursor Data");
  data_button_->setVisible(project_path_.has_value() && (tab_name == "subtitle" || tab_name == "cursor"));
  drawing_panel_->setVisible(tab_name == "drawing");
  for (std::size_t i = 0; i < drawing_tool_buttons_.size(); ++i) {
    // The buttons after "Select" follow the kinds pen .. arrow in order.
    const bool chosen =
        i == 0 ? !drawing_tool_ : drawing_tool_ && static_cast<std::size_t>(drawing_tool_->kind) == i - 1;
    static_cast<IconButton*>(drawing_tool_buttons_[i])->set_selected(chosen);
  }
  preview_->sync();
  timeline_->sync();
}

// ---- project load and preview frames ----

void VideoEditorWindow::start_project_load() {
  load_state_ = ProjectLoad::Loading;
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, path = *project_path_, state = state(), caches = context_.state.render_caches,
                     opener = options_.open_video]() mutable {
    std::shared_ptr<PreviewSession> session = build_preview_session(path, state, caches, opener);
    post_to_main_thread([self, session = std::move(session)]() mutable {
      if (self) self->project_loaded(std::move(session));
    });
  });
}

void VideoEditorWindow::project_loaded(std::shared_ptr<PreviewSession> session) {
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
  // The state is brought in line with the video's real length (and the camera's visible ranges).
  VideoEditorState reconciled = state();
  const auto changed = load_camera_data(project_path_, reconciled, info.duration, DeriveCameraSegments::Yes);
  if (changed &&
      (changed->source_duration_changed || changed->segments_changed || changed->camera_segments_changed)) {
    edits_->change_without_history([&](VideoEditorState& s) { s = reconciled; });
    request_preview_render();
  }
  context_.trace.line("video-editor", fmt::format("loaded {}x{}", info.width, info.height));
  sync_widgets();
  request_preview_frame();
}

void VideoEditorWindow::set_preview_pixel_size(PixelSize size) {
  if (preview_pixel_size_ == size) return;
  preview_pixel_size_ = size;
  if (!playing_) request_preview_frame();
}

void VideoEditorWindow::abandon_frame_request() {
  ++frame_request_generation_;
  frame_request_sender_.reset();
}

void VideoEditorWindow::request_preview_frame() {
  if (preview_suspended_) {
    frame_request_deferred_ = true;
    return;
  }
  if (!session_) return;
  const double t = hover_time_.value_or(playhead_);
  const PreviewMode mode = playing_ ? PreviewMode::Fast : PreviewMode::Still;
  if (frame_request_in_flight_ || render_pending_) {
    queued_frame_time_ = t;
    return;
  }
  frame_request_sender_.emplace();
  frame_request_in_flight_ = true;
  queued_frame_time_.reset();
  FrameRequest request{.session = session_,
                       .cancel = frame_request_sender_->token(),
                       .camera_cancel = std::nullopt,
                       .time = t,
                       .bounds = preview_target_size(preview_pixel_size_, mode, governor_.quality),
                       .release_all_after = !playing_ && t > 0 && t >= output_duration()};
  const std::uint64_t generation = frame_request_generation_;
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, generation, mode, request = std::move(request)]() mutable {
    FrameResult result = render_preview_frame(request);
    request.session.reset();
    post_to_main_thread([self, generation, mode, result = std::move(result)]() mutable {
      if (self) self->preview_frame_ready(generation, mode, std::move(result));
    });
  });
}

void VideoEditorWindow::preview_frame_ready(std::uint64_t generation, PreviewMode mode, FrameResult result) {
  frame_request_in_flight_ = false;
  if (mode == PreviewMode::Fast) {
    if (result.image) {
      govern_preview(governor_, preview_frame_rate_, result.elapsed);
    } else {
      governor_.fast_streak = 0;
    }
  }
  if (generation == frame_request_generation_ && result.image) {
    QImage image(result.image->pixels.data(), static_cast<int>(result.image->width),
                 static_cast<int>(result.image->height), static_cast<int>(result.image->width) * 4,
                 QImage::Format_RGBA8888);
    preview_image_ = std::make_shared<const QImage>(image.copy());
    ++frames_shown_;
    preview_->sync();
  }
  if (queued_frame_time_) {
    queued_frame_time_.reset();
    request_preview_frame();
  }
}

void VideoEditorWindow::request_preview_render() {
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
  return playback_clock_->first + static_cast<double>(playback_clock_->second.nsecsElapsed()) / 1e9;
}

void VideoEditorWindow::seek(double t) {
  t = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, std::max(output_duration(), 0.0));
  if (t != playhead_ || hover_time_) abandon_frame_request();
  playhead_ = t;
  hover_time_.reset();
  request_preview_frame();
  if (playing_) {
    playback_clock_.emplace(playhead_, QElapsedTimer());
    playback_clock_->second.start();
    schedule_tick();
  }
  sync_widgets();
}

void VideoEditorWindow::stop_playback_clock() {
  playback_clock_.reset();
  tick_timer_.stop();
}

void VideoEditorWindow::toggle_playback() {
  abandon_frame_request();
  playing_ = !playing_;
  if (!playing_) {
    playhead_ = std::min(clock_position(), output_duration());
    stop_playback_clock();
    request_preview_frame();
  } else {
    if (playhead_ >= output_duration()) playhead_ = 0;
    playback_clock_.emplace(playhead_, QElapsedTimer());
    playback_clock_->second.start();
    schedule_tick();
  }
  context_.trace.line("video-editor", playing_ ? "play" : "pause");
  sync_widgets();
}

void VideoEditorWindow::schedule_tick() {
  if (!playback_clock_) return;
  const auto since = std::chrono::nanoseconds(playback_clock_->second.nsecsElapsed());
  const auto delay = next_tick_delay(tick_period(preview_frame_rate_), since);
  tick_timer_.start(
      std::chrono::duration_cast<std::chrono::milliseconds>(delay + std::chrono::microseconds(500)));
}

void VideoEditorWindow::playback_tick() {
  if (!playback_clock_) return;
  const double position = clock_position();
  const double duration = output_duration();
  playhead_ = std::isnan(duration) ? position : std::min(position, duration);
  if (duration <= position) {
    playing_ = false;
    stop_playback_clock();
    abandon_frame_request();
    frame_request_in_flight_ = false;
    request_preview_frame();
    sync_widgets();
    return;
  }
  if (!preview_suspended_) request_preview_frame();
  sync_widgets();
  schedule_tick();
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
  // A maximised or full-screen size is the screen's, not the one to remember.
  if (isVisible() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) &&
      context_.window_sizes) {
    run_in_background(
        [sizes = context_.window_sizes, w = static_cast<float>(width()), h = static_cast<float>(height())] {
          sizes->store_window_size(kVideoEditorWindowKey, w, h);
        });
  }
}

void VideoEditorWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Minimised: nothing to show, so the running frame is cancelled and asked again on restoring.
  const bool suspended = windowState().testFlag(Qt::WindowMinimized);
  if (suspended == preview_suspended_) return;
  preview_suspended_ = suspended;
  if (suspended) {
    if (queued_frame_time_ || frame_request_in_flight_) {
      abandon_frame_request();
      frame_request_deferred_ = true;
    }
    queued_frame_time_.reset();
  } else if (frame_request_deferred_) {
    frame_request_deferred_ = false;
    request_preview_frame();
  }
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
  abandon_frame_request();
  preview_image_.reset();
  session_.reset();
  event->accept();
}

}  // namespace kestrova
