#include "app/capture/overlay_windows_qt.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <QBackingStore>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/capture/area_overlay.h"
#include "app/capture/overlay_render.h"
#include "app/system/platform_capability.h"
#include "app/ui/native_tooltip.h"
#include "common/sync/thread_check.h"
#include "platform/x11/monitors.h"
#include "platform/x11/overlay_frame.h"
#include "platform/x11/screen_grab.h"
#include "platform/x11/x_shape.h"
#include "platform/x11/x_sync.h"

namespace kestrova {
namespace {

inline constexpr const char* kOverlayTitle = "Kestrova capture overlay";
// A refused keyboard grab (another program holds one, say while its menu is open or the key of a global
// shortcut is still down) is tried again this often while the overlay wants it; after about a second
// the refusal is logged once.
inline constexpr int kKeyboardGrabRetryMs = 20;
inline constexpr int kKeyboardGrabTriesLogged = 50;

void* own_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

void sync_own_connection() {
  platform::sync_x_connection(own_connection());
}

// The window shows all of itself but the overlay's selection, when it has one (`open`), or all of itself.
void set_overlay_window_region(QWidget& widget, const AreaOverlay& overlay, bool open) {
  const CaptureRect device = display_capture_target(overlay.display());
  platform::set_window_bounding_shape(
      own_connection(), static_cast<std::uint32_t>(widget.winId()),
      open ? overlay_region_with_hole(overlay.selection(), overlay.display().scale, device.width,
                                      device.height)
           : std::nullopt);
  widget.update();
}

Qt::CursorShape qt_cursor(OverlayCursor cursor) {
  switch (cursor) {
    case OverlayCursor::Arrow:
      return Qt::ArrowCursor;
    case OverlayCursor::ClosedHand:
      return Qt::ClosedHandCursor;
    case OverlayCursor::OpenHand:
      return Qt::OpenHandCursor;
    case OverlayCursor::ResizeLeftRight:
      return Qt::SizeHorCursor;
    case OverlayCursor::ResizeUpDown:
      return Qt::SizeVerCursor;
    case OverlayCursor::ResizeDiagonalDown:
      return Qt::SizeFDiagCursor;
    case OverlayCursor::ResizeDiagonalUp:
      return Qt::SizeBDiagCursor;
    case OverlayCursor::Crosshair:
      break;
  }
  return Qt::CrossCursor;
}

SelectionPoint point_of(const QPointF& p) {
  return SelectionPoint{static_cast<float>(p.x()), static_cast<float>(p.y())};
}

BarCapabilities bar_capabilities() {
  return BarCapabilities{
      .record = platform_supports(Capability::Recording),
      .text = platform_supports(Capability::TextRecognition),
      .pick_color = platform_supports(Capability::ColorPicker),
      .targets = {platform_supports(Capability::AreaCapture), platform_supports(Capability::WindowCapture),
                  platform_supports(Capability::ScreenCapture)}};
}

// What one window tells the others of its cycle.
struct OverlayBroadcast {
  std::function<void(OverlayId from)> mode_changed;
  std::function<void(OverlayId from, bool on)> color_picker;
};

// One overlay window: its display's frame as the background, the overlay's view state painted over it.
class OverlayWindow : public QWidget {
 public:
  OverlayWindow(OverlayId id, OverlayHost& host, const OverlayBroadcast& broadcast,
                std::shared_ptr<TooltipBackend> tooltips)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint),
        id_(id),
        host_(host),
        broadcast_(broadcast),
        overlay_(effects()),
        caps_(bar_capabilities()),
        tooltip_(new_native_tooltip_state(std::move(tooltips))) {
    setWindowTitle(QString::fromUtf8(kOverlayTitle));
    setAttribute(Qt::WA_AlwaysShowToolTips);  // the bar's, also while another window has the focus
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    regrab_.setSingleShot(true);
    regrab_.setInterval(kKeyboardGrabRetryMs);
    QObject::connect(&regrab_, &QTimer::timeout, this, [this] { sync_keyboard(); });
  }

  // The cycle's focused overlay holds the keyboard while it shows and takes input, as X11 selection
  // tools do: an override-redirect window gets no focus from a window manager, so without the grab the
  // keys (Escape first) would reach the program that had the focus.
  void want_keyboard(bool wanted) {
    keyboard_wanted_ = wanted;
    grab_tries_ = 0;
    sync_keyboard();
  }
  // Takes or lets go of the keyboard as the overlay's state now asks.
  void sync_keyboard() {
    if (!keyboard_wanted_ || !isVisible() || !overlay_.takes_keyboard()) {
      release_keyboard();
      return;
    }
    if (keyboard_held_) return;
    // The server's grab alone: its focus-in makes this Qt's focus window, so the keys come here. Qt's
    // widget grab on top of it left the parked window 2 x 2 instead of 1 x 1.
    QWindow* native = windowHandle();
    keyboard_held_ = native && native->setKeyboardGrabEnabled(true);
    if (keyboard_held_) {
      if (host_.trace) host_.trace("overlay", fmt::format("keyboard {}", id_));
    } else {
      if (++grab_tries_ == kKeyboardGrabTriesLogged)
        fmt::print(stderr, "[overlay] another program holds the keyboard; keys may not reach the overlay\n");
      regrab_.start();
    }
  }

  void set_frame(QImage frame) {
    frame_ = std::move(frame);
    update();
  }
  // Paints what the window shows over `frame` into its backing store while it is hidden: Qt makes the
  // store's buffer at the first paint of a size, and the first text drawn loads its fonts.
  void paint_hidden(const QImage& frame, const QSize& size) {
    QBackingStore* store = backingStore();
    if (!store) return;
    store->resize(size);
    const QRegion all(QRect(QPoint(), size));
    store->beginPaint(all);
    if (QPaintDevice* device = store->paintDevice()) {
      QPainter painter(device);
      paint_background(painter, frame, QRect(QPoint(), size));
      paint_area_overlay(painter, overlay_, overlay_colors(), caps_);
    }
    store->endPaint();
  }
  AreaOverlay& overlay() { return overlay_; }
  [[nodiscard]] const QImage& frame() const { return frame_; }
  // Lets go of the native window and with it the backing store, a display's size of shared memory that
  // Qt keeps as long as the window exists; the next showing makes both again.
  void drop_native_window() { destroy(); }

  // A new role: the remembered all-in-one targets come from the settings.
  void reset(const OverlayRequest& request) {
    const auto [screenshot, record] = host_.remembered_targets
                                          ? host_.remembered_targets()
                                          : std::pair{CaptureTarget::Area, CaptureTarget::Area};
    overlay_.reset(request, screenshot, record);
  }

  // The colour picker on this window; the others are told when `tell_others`.
  void start_color_picker(bool tell_others) {
    const std::uint64_t generation = overlay_.start_color_picker();
    if (tell_others && broadcast_.color_picker) broadcast_.color_picker(id_, true);
    if (host_.on_color_frame_needed) host_.on_color_frame_needed(id_, generation, overlay_.display());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint_background(painter, frame_, rect());
    paint_area_overlay(painter, overlay_, overlay_colors(), caps_);
    sync_cursor();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      overlay_.on_escape();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      show_bar_tooltip(static_cast<QHelpEvent*>(event)->pos());
      return true;
    }
    return QWidget::event(event);
  }
  void hideEvent(QHideEvent*) override {
    drop_bar_tooltip();
    keyboard_wanted_ = false;
    release_keyboard();
  }
  void mousePressEvent(QMouseEvent* event) override {
    drop_bar_tooltip();
    if (event->button() != Qt::LeftButton) return;
    if (press_bar(event->position())) return;
    overlay_.on_pointer_down(point_of(event->position()));
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (tooltip_->last_request &&
        tooltip_->last_request->element_id != bar_tooltip_at(event->position()).element_id)
      drop_bar_tooltip();
    overlay_.on_pointer_move(point_of(event->position()));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) overlay_.on_pointer_up(point_of(event->position()));
  }
  void enterEvent(QEnterEvent*) override {
    overlay_.hovered = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    drop_bar_tooltip();
    overlay_.hovered = false;
    update();
  }

 private:
  AreaOverlayEffects effects() {
    AreaOverlayEffects e;
    e.redraw = [this] { update(); };
    e.cancel = [this](CaptureMode) {
      if (host_.on_escape) host_.on_escape(id_);
    };
    e.confirm_area = [this](const DisplayRegion& region, CaptureMode mode) {
      if (host_.on_confirm) host_.on_confirm(id_, region, mode);
    };
    e.pick_display = [this](CaptureMode mode) {
      if (host_.on_pick_display) host_.on_pick_display(id_, overlay_.display(), mode);
    };
    e.pick_window = [this](const WindowInfo& window, CaptureMode mode) {
      if (host_.on_pick_window) host_.on_pick_window(id_, window, overlay_.display(), mode);
    };
    e.request_window_list = [this](std::uint64_t generation) {
      if (host_.on_window_list_needed) host_.on_window_list_needed(id_, generation);
    };
    e.pick_color = [this](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
      if (host_.on_color_picked) host_.on_color_picked(id_, color_text(r, g, b, false));
    };
    e.color_picker_ended = [this] {
      if (broadcast_.color_picker) broadcast_.color_picker(id_, false);
    };
    e.mode_changed = [this] {
      if (host_.on_all_in_one_choice)
        host_.on_all_in_one_choice(overlay_.all_in_one_mode(), overlay_.target());
      if (broadcast_.mode_changed) broadcast_.mode_changed(id_);
    };
    return e;
  }

  static void paint_background(QPainter& painter, const QImage& frame, const QRect& rect) {
    if (!frame.isNull()) {
      painter.drawImage(rect, frame);
    } else {
      painter.fillRect(rect, Qt::black);
    }
  }

  // A press on the all-in-one bar or its open menu; true when the bar took it.
  bool press_bar(const QPointF& position) {
    if (!overlay_.bar_shown()) return false;
    const BarLayout layout = all_in_one_bar_layout(overlay_, caps_);
    const BarItem* item = bar_item_at(layout, position);
    if (overlay_.menu_open &&
        (!item || (item->kind != BarItemKind::MenuRow && item->kind != BarItemKind::Target))) {
      // A press outside the open menu only closes it.
      overlay_.menu_open = false;
      update();
      return true;
    }
    if (!item) return layout.frame.contains(position);
    switch (item->kind) {
      case BarItemKind::Mode:
        overlay_.set_mode(item->mode);
        break;
      case BarItemKind::Text:
        overlay_.set_mode(AllInOneMode::Text);
        break;
      case BarItemKind::Target:
        overlay_.menu_open = !overlay_.menu_open;
        update();
        break;
      case BarItemKind::MenuRow:
        overlay_.set_target(item->target);
        setFocus();
        break;
      case BarItemKind::PickColor:
        overlay_.menu_open = false;
        setFocus();
        start_color_picker(true);
        break;
      case BarItemKind::Close:
        if (host_.on_escape) host_.on_escape(id_);
        break;
      case BarItemKind::Divider:
        break;
    }
    return true;
  }
  BarTooltip bar_tooltip_at(QPointF position) const {
    if (!overlay_.bar_shown()) return {};
    const BarLayout layout = all_in_one_bar_layout(overlay_, caps_);
    const BarItem* item = bar_item_at(layout, position);
    return item ? bar_item_tooltip(*item) : BarTooltip{};
  }
  // Shown once Qt's hover delay has passed; gone when the pointer leaves the item or presses.
  void show_bar_tooltip(QPointF position) {
    const BarLayout layout = overlay_.bar_shown() ? all_in_one_bar_layout(overlay_, caps_) : BarLayout{};
    const BarItem* item = bar_item_at(layout, position);
    const BarTooltip tip = item ? bar_item_tooltip(*item) : BarTooltip{};
    if (tip.text.empty()) {
      drop_bar_tooltip();
      return;
    }
    NativeTooltipRequest request;
    request.bounds =
        TooltipBounds{static_cast<float>(item->rect.x()), static_cast<float>(item->rect.y()),
                      static_cast<float>(item->rect.width()), static_cast<float>(item->rect.height())};
    request.element_id = tip.element_id;
    request.text = tip.text;
    request.scale = static_cast<float>(devicePixelRatioF());
    const bool again = tooltip_->last_request == request;
    show_native_tooltip(*tooltip_, request, winId());
    if (!again && host_.trace && tooltip_->window.state == TooltipWindowState::Shown)
      host_.trace("overlay", fmt::format("tooltip {}", tip.text));
  }
  void drop_bar_tooltip() {
    if (tooltip_->last_request) hide_native_tooltip_for(*tooltip_, tooltip_->last_request->element_id);
  }
  void sync_cursor() {
    const Qt::CursorShape shape = qt_cursor(overlay_.cursor());
    if (cursor().shape() != shape) setCursor(shape);
  }
  void release_keyboard() {
    regrab_.stop();
    if (QWindow* native = windowHandle(); native && keyboard_held_) native->setKeyboardGrabEnabled(false);
    if (keyboard_held_ && host_.trace) host_.trace("overlay", fmt::format("keyboard released {}", id_));
    keyboard_held_ = false;
  }

  OverlayId id_;
  OverlayHost& host_;                  // outlives its windows
  const OverlayBroadcast& broadcast_;  // the host's
  AreaOverlay overlay_;
  BarCapabilities caps_;
  std::shared_ptr<NativeTooltipState> tooltip_;  // the bar's
  QImage frame_;
  bool keyboard_wanted_ = false;  // the cycle's focused overlay
  bool keyboard_held_ = false;    // the server gave the grab
  int grab_tries_ = 0;
  QTimer regrab_;
};

// Where the display lies in Qt's own coordinates. Displays are listed as root pixels over the scale, but
// Qt keeps each screen's origin in root pixels and scales only inside it, so past the first screen the
// two differ at any scale but 1.
QRect qt_geometry(const DisplayBounds& display) {
  const CaptureRect device = display_capture_target(display);
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->geometry().topLeft() == QPoint(device.x, device.y)) return screen->geometry();
  }
  return QRect(display.x, display.y, display.width, display.height);
}

// An unmapped overlay is 1 x 1 on its display. Qt keeps the geometry of a hidden widget to itself until
// it is shown, so the native window is resized directly.
void shrink(QWidget& widget, const DisplayBounds& display) {
  const QRect parked(qt_geometry(display).topLeft(), QSize(1, 1));
  widget.setGeometry(parked);
  if (QWindow* native = widget.windowHandle()) native->setGeometry(parked);
}

class QtOverlayHost : public OverlayHost {
 public:
  ~QtOverlayHost() override { windows_.clear(); }

  std::vector<DisplayBounds> list_displays() override {
    KESTROVA_CHECK_UI_THREAD();
    std::vector<DisplayInfo> monitors = platform::list_monitors();
    std::stable_partition(monitors.begin(), monitors.end(), [](const DisplayInfo& m) { return m.primary; });
    const double scale =
        qGuiApp && qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1.0;
    std::vector<DisplayBounds> displays;
    for (const DisplayInfo& m : monitors) {
      displays.push_back(DisplayBounds{.id = m.monitor,
                                       .x = static_cast<int>(m.rect.left / scale),
                                       .y = static_cast<int>(m.rect.top / scale),
                                       .width = static_cast<int>(m.rect.width() / scale),
                                       .height = static_cast<int>(m.rect.height() / scale),
                                       .scale = scale});
    }
    return displays;
  }

  std::optional<OverlayId> open(const OverlayRequest& request, std::string& error) override {
    KESTROVA_CHECK_UI_THREAD();
    const OverlayId id = next_id_++;
    auto window = std::make_unique<OverlayWindow>(id, *this, broadcast_, tooltips_);
    window->reset(request);
    (void)window->winId();  // the native window exists from now on, unmapped
    if (!window->windowHandle()) {
      error = "the native window could not be created";
      return std::nullopt;
    }
    shrink(*window, request.display);
    Window entry{.grabber = nullptr,
                 .reader = nullptr,
                 .widget = std::move(window),
                 .display = request.display,
                 .picture_format = std::nullopt};
    windows_.emplace(id, std::move(entry));
    if (!request.frozen) show(id, request.first);
    return id;
  }

  bool reuse(OverlayId id, const OverlayRequest& request, std::string& error) override {
    KESTROVA_CHECK_UI_THREAD();
    auto found = windows_.find(id);
    if (found == windows_.end()) {
      error = "window not found";
      return false;
    }
    found->second.display = request.display;
    found->second.widget->reset(request);
    set_overlay_window_region(*found->second.widget, found->second.widget->overlay(), false);
    if (!request.frozen) show(id, request.first);
    return true;
  }

  void warm(OverlayId id) override {
    KESTROVA_CHECK_UI_THREAD();
    auto found = windows_.find(id);
    if (found == windows_.end()) return;
    Window& w = found->second;
    // One grab fills the segment, so the server has faulted its pages in; reading it faults ours.
    const QImage frame = grab(w, true);
    touch_pages(frame);
    w.widget->paint_hidden(frame, qt_geometry(w.display).size());
    if (trace) trace("overlay", fmt::format("warm {}", id));
  }

  void show(OverlayId id, bool activate) override {
    KESTROVA_CHECK_UI_THREAD();
    auto found = windows_.find(id);
    if (found == windows_.end()) return;
    Window& w = found->second;
    // Paint first, then map: the frame is read while none of our overlays covers the monitor.
    if (trace) trace("overlay", fmt::format("show {}", id));
    sync_own_connection();
    w.widget->set_frame(grab(w, w.grabber && w.grabber->holds_segment()));
    if (trace) trace("overlay", fmt::format("grabbed {}", id));
    place_and_map(w, activate);
    dim_in_server(w);
  }

  bool park(OverlayId id) override {
    KESTROVA_CHECK_UI_THREAD();
    auto found = windows_.find(id);
    if (found == windows_.end()) return false;
    OverlayWindow& widget = *found->second.widget;
    widget.overlay().park();
    widget.hide();
    set_overlay_window_region(widget, widget.overlay(), false);
    shrink(widget, found->second.display);
    widget.set_frame(QImage());
    sync_own_connection();  // unmapped before any later grab
    return true;
  }

  void trim() override {
    KESTROVA_CHECK_UI_THREAD();
    for (auto& [id, window] : windows_) {
      // The segment, memory and backing store go; the connection stays, sparing the next showing its
      // set-up.
      if (!window.widget->frame().isNull() || window.widget->isVisible()) continue;
      if (window.grabber) window.grabber->trim();
      if (window.reader) window.reader->trim();
      window.widget->drop_native_window();
      window.picture_format.reset();  // the new window is set up for dimming again
    }
  }

  void start_timer() override {
    KESTROVA_CHECK_UI_THREAD();
    for (auto& [id, window] : windows_) {
      if (window.widget->overlay().start_timer()) {
        set_overlay_window_region(*window.widget, window.widget->overlay(), true);
        window.widget->sync_keyboard();  // the countdown owns Escape now
      }
    }
  }

  void apply_recording_area(const CaptureRect& area) override {
    KESTROVA_CHECK_UI_THREAD();
    for (auto& [id, window] : windows_) {
      if (window.widget->overlay().apply_recording_area(area)) {
        set_overlay_window_region(*window.widget, window.widget->overlay(), true);
        window.widget->sync_keyboard();  // the recording's controls own the keys now
      }
    }
  }

  void unmap_for_grab() override {
    KESTROVA_CHECK_UI_THREAD();
    for (auto& [id, window] : windows_) {
      if (window.widget->isVisible()) window.widget->hide();
    }
    sync_own_connection();
  }

  void deliver_window_list(OverlayId id, std::uint64_t generation, std::vector<WindowInfo> windows) override {
    KESTROVA_CHECK_UI_THREAD();
    if (auto found = windows_.find(id); found != windows_.end())
      (void)found->second.widget->overlay().apply_window_list(generation, std::move(windows));
  }

  void deliver_color_frame(OverlayId id, std::uint64_t generation,
                           std::shared_ptr<const OverlayFrame> frame) override {
    KESTROVA_CHECK_UI_THREAD();
    auto found = windows_.find(id);
    if (found == windows_.end()) return;
    AreaOverlay& overlay = found->second.widget->overlay();
    if (frame) {
      (void)overlay.apply_frame(generation, std::move(frame));
    } else if (overlay.picker_current(generation)) {
      overlay.cancel_color_picker();
    }
  }

  std::shared_ptr<const OverlayFrame> painted_frame(OverlayId id) override {
    KESTROVA_CHECK_UI_THREAD();
    auto found = windows_.find(id);
    if (found == windows_.end()) return nullptr;
    const QImage rgba = found->second.widget->frame().convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) return nullptr;
    auto frame = std::make_shared<OverlayFrame>();
    frame->width = static_cast<std::uint32_t>(rgba.width());
    frame->height = static_cast<std::uint32_t>(rgba.height());
    frame->rgba.reserve(static_cast<std::size_t>(rgba.width()) * rgba.height() * 4);
    for (int y = 0; y < rgba.height(); ++y) {
      const auto* row = rgba.constScanLine(y);
      frame->rgba.insert(frame->rgba.end(), row, row + static_cast<std::size_t>(rgba.width()) * 4);
    }
    return frame;
  }

  void close(OverlayId id) override {
    KESTROVA_CHECK_UI_THREAD();
    windows_.erase(id);
    sync_own_connection();
  }

 private:
  struct Window {
    // The window's grab connection and segment stay between showings: a fresh segment costs a page
    // fault per 4 KiB on both sides on its first read, most of a showing's time. The frame points into
    // the segment, so the widget goes first.
    std::unique_ptr<platform::ScreenGrabber> grabber;
    std::unique_ptr<platform::FrameReader> reader;  // reads without the segment
    std::unique_ptr<OverlayWindow> widget;
    DisplayBounds display;
    std::optional<std::uint32_t> picture_format;  // found at the first showing; 0: the server cannot dim
  };

  static void place_and_map(Window& w, bool activate) {
    w.widget->setGeometry(qt_geometry(w.display));
    w.widget->show();
    w.widget->raise();
    if (activate) {
      w.widget->activateWindow();
      w.widget->setFocus();
      w.widget->want_keyboard(true);
    }
  }

  // The window is mapped over what it read, untouched (no background): when the overlay dims all of it at
  // first, the server dims the screen in place, so the first frame is on screen before Qt has painted
  // the frame into its backing store and sent it over (tens of milliseconds at 4K). Qt's painting then
  // puts the same pixels there, with the hints.
  void dim_in_server(Window& w) {
    if (w.widget->frame().isNull() || !dims_whole_overlay(w.widget->overlay())) return;
    void* connection = own_connection();
    const auto window = static_cast<std::uint32_t>(w.widget->winId());
    if (!w.picture_format) {
      w.picture_format = platform::window_picture_format(connection, window).value_or(0);
      platform::keep_contents_under(connection, window);
    }
    if (*w.picture_format == 0) return;
    platform::dim_window(connection, window, *w.picture_format, w.widget->frame().width(),
                         w.widget->frame().height(), qPremultiply(overlay_colors().dim.rgba()));
    sync_own_connection();
  }

  static void touch_pages(const QImage& image) {
    const std::uint8_t* bytes = image.constBits();
    volatile std::uint8_t sink = 0;
    for (qsizetype at = 0; at < image.sizeInBytes(); at += 4096) sink = sink + bytes[at];
  }

  // The display's rectangle in root pixels.
  static ScreenRect device_rect(const DisplayBounds& display) {
    return ScreenRect{.left = static_cast<std::int32_t>(display.x * display.scale),
                      .top = static_cast<std::int32_t>(display.y * display.scale),
                      .right = static_cast<std::int32_t>((display.x + display.width) * display.scale),
                      .bottom = static_cast<std::int32_t>((display.y + display.height) * display.scale)};
  }

  // The window's display, read through its segment (made when missing) or in strips into its own memory;
  // the image borrows the one it was read into until the next grab. A segment gives the quicker reads,
  // but a fresh one costs far more than the strips (see platform/x11/overlay_frame.h).
  static QImage grab(Window& window, bool through_segment) {
    const ScreenRect rect = device_rect(window.display);
    if (rect.empty()) return {};
    const auto width = static_cast<int>(rect.width());
    const auto height = static_cast<int>(rect.height());
    std::string error;
    // A kept connection may have been lost since (a server reset): one more try on a fresh one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto pixels = through_segment ? read_through_segment(window, rect) : read_in_strips(window, rect);
      if (pixels) return QImage(*pixels, width, height, width * 4, QImage::Format_RGB32);
      error = pixels.error();
      if (through_segment) {
        window.grabber.reset();
      } else {
        window.reader.reset();
      }
    }
    fmt::print(stderr, "[overlay] cannot grab the screen: {}\n", error);
    return {};
  }

  static std::expected<const std::uint8_t*, std::string> read_through_segment(Window& window,
                                                                              const ScreenRect& rect) {
    if (!window.grabber) {
      auto opened = platform::ScreenGrabber::open();
      if (!opened) return std::unexpected(opened.error());
      window.grabber = std::move(*opened);
    }
    auto prepared = window.grabber->prepare(static_cast<std::size_t>(rect.width()) *
                                            static_cast<std::size_t>(rect.height()) * 4);
    if (!prepared) return std::unexpected(prepared.error());
    return window.grabber->read_root(rect);
  }

  static std::expected<const std::uint8_t*, std::string> read_in_strips(Window& window,
                                                                        const ScreenRect& rect) {
    if (!window.reader) {
      auto opened = platform::FrameReader::open();
      if (!opened) return std::unexpected(opened.error());
      window.reader = std::move(*opened);
    }
    return window.reader->read_root(rect);
  }

  // A mode change or the colour picker reaches the other all-in-one overlays of the cycle (parked ones
  // are not all-in-one overlays any more).
  OverlayBroadcast make_broadcast() {
    OverlayBroadcast b;
    b.mode_changed = [this](OverlayId from) {
      const auto sender = windows_.find(from);
      if (sender == windows_.end()) return;
      const AreaOverlay& s = sender->second.widget->overlay();
      for (auto& [id, w] : windows_) {
        if (id != from)
          (void)w.widget->overlay().adopt_mode(s.all_in_one_mode(), s.target(), s.screenshot_target(),
                                               s.record_target());
      }
    };
    b.color_picker = [this](OverlayId from, bool on) {
      for (auto& [id, w] : windows_) {
        AreaOverlay& overlay = w.widget->overlay();
        if (id == from || !overlay.all_in_one() || overlay.color_picking() == on) continue;
        if (on) {
          w.widget->start_color_picker(false);
        } else {
          overlay.stop_color_picker();
        }
      }
    };
    return b;
  }

  OverlayBroadcast broadcast_ = make_broadcast();
  std::shared_ptr<TooltipBackend> tooltips_ = make_x11_tooltip_backend();
  std::map<OverlayId, Window> windows_;
  OverlayId next_id_ = 1;
};

}  // namespace

std::shared_ptr<OverlayHost> make_qt_overlay_host() {
  KESTROVA_CHECK_UI_THREAD();
  return std::make_shared<QtOverlayHost>();
}

}  // namespace kestrova
