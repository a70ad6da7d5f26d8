// The tooltip window over X11: an override-redirect Qt window of the tooltip type that takes neither input
// nor focus, showing the kit's tooltip bubble. It hides with its owner, which is how it stays out of live
// captures (our windows are unmapped before every grab).

#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "app/ui/native_tooltip.h"
#include "app/ui/primitives.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

// Qt keeps each display's device origin and divides its size by the display's scale.
QRect device_rect(const QScreen& screen, const QRect& logical) {
  // Worked example: on a screen whose origin is (1920, 0) with ratio 2, the logical point (2020,
  // 50) is offset by (100, 50), which doubles to (200, 100) and lands on device (2120, 100).
  // Scaling the whole coordinate instead would move the origin too.
  const QPoint origin = screen.geometry().topLeft();
  const double scale = screen.devicePixelRatio();
  const QPointF offset = QPointF(logical.topLeft() - origin) * scale;
  return QRect(origin + offset.toPoint(), QSize(static_cast<int>(std::lround(logical.width() * scale)),
                                                static_cast<int>(std::lround(logical.height() * scale))));
}

// Picks the screen with the smallest squared distance from the point to its device rectangle; a
// point inside has distance 0, and on a tie the earlier screen stays. QRect::right() is the last
// column inside, so on a screen covering 0 to 1919 a point at x = 1930 is 11 away. Null when Qt
// reports no screens.
QScreen* nearest_screen(QPoint device) {
  QScreen* best = nullptr;
  long long best_distance = std::numeric_limits<long long>::max();
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect r = device_rect(*screen, screen->geometry());
    const long long dx = device.x() < r.left() ? r.left() - device.x() : std::max(0, device.x() - r.right());
    const long long dy = device.y() < r.top() ? r.top() - device.y() : std::max(0, device.y() - r.bottom());
    const long long distance = dx * dx + dy * dy;
    if (distance < best_distance) best = screen, best_distance = distance;
  }
  return best;
}

// The screen is looked up in logical coordinates here, as the input is logical. A point on no
// screen is scaled by the primary one, and with no screen at all it comes back unchanged.
QPoint to_device(QPoint logical) {
  QScreen* screen = QGuiApplication::screenAt(logical);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? device_rect(*screen, QRect(logical, QSize(0, 0))).topLeft() : logical;
}

// The inverse of to_device, but the screen has to be found in device space. Rounding down keeps
// whole logical pixels: at ratio 1.5 and origin 0, device 100 gives 66.67 and so 66.
QPoint to_logical(QPoint device) {
  QScreen* screen = nearest_screen(device);
  if (!screen) return device;
  const QPoint origin = screen->geometry().topLeft();
  const QPointF offset = QPointF(device - origin) / screen->devicePixelRatio();
  return origin + QPoint(static_cast<int>(std::floor(offset.x())), static_cast<int>(std::floor(offset.y())));
}

// Stands in when no theme is installed. It sets just the three colours tooltip_bubble reads for
// the Popover fill; another fill would need its own colours here.
KitTheme fallback_theme() {
  KitTheme theme;
  theme.popover = QColor(24, 24, 27);
  theme.popover_foreground = QColor(244, 244, 245);
  theme.border = QColor(63, 63, 70);
  return theme;
}

// A top-level window without a Qt parent, so the backend's map owns it rather than the owner
// widget. It follows the owner through an event filter.
class TooltipWindow : public QWidget {
 public:
  explicit TooltipWindow(QWidget& owner)
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                             Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                             Qt::WindowTransparentForInput),
        owner_(&owner) {
    setWindowTitle("Kestrova tooltip");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const KitTheme* installed = current_kit_theme();
    label_ = tooltip_bubble("", installed ? *installed : fallback_theme(), TooltipFill::Popover, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
    owner.installEventFilter(this);
  }

  void set_text(const QString& text) { label_->setText(text); }
  void set_max_width(int logical) { max_width_ = std::max(1, logical); }

  // Sized to the text: one line, wrapped only when wider than the limit.
  void fit() {
    // Undo the limits of the previous text before measuring: setFixedWidth below pins both minimum
    // and maximum, so a short text after a wrapped one would otherwise keep the wide box. This
    // also lifts the maximum width tooltip_bubble sets.
    label_->setWordWrap(false);
    label_->setMinimumWidth(0);
    label_->setMaximumWidth(QWIDGETSIZE_MAX);
    label_->adjustSize();
    if (label_->sizeHint().width() > max_width_) {
      label_->setWordWrap(true);
      label_->setFixedWidth(max_width_);
    }
    adjustSize();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning false below lets the owner handle its own hide or close as usual.
    if (watched == owner_ && (event->type() == QEvent::Hide || event->type() == QEvent::Close)) hide();
    return false;
  }

 private:
  QPointer<QWidget> owner_;
  QLabel* label_ = nullptr;
  int max_width_ = QWIDGETSIZE_MAX;
};

class X11TooltipBackend : public TooltipBackend {
 public:
  NativeWindowHandle create_window(NativeWindowHandle owner) override {
    KESTROVA_CHECK_UI_THREAD();
    QWidget* owner_widget = QWidget::find(static_cast<WId>(owner));
    if (!owner_widget) return 0;
    // The filter goes on the top-level window, so a handle of a nested widget still ties the
    // tooltip to the window that gets hidden.
    auto window = std::make_unique<TooltipWindow>(*owner_widget->window());
    // winId() makes the native window now, while it is still hidden, because its id is the key
    // callers use from here on.
    const auto handle = static_cast<NativeWindowHandle>(window->winId());
    if (handle == 0) return 0;
    windows_.emplace(handle, std::move(window));
    return handle;
  }

  // Erasing the entry deletes the widget; an unknown handle does nothing.
  void destroy_window(NativeWindowHandle tooltip) override { windows_.erase(tooltip); }

  std::optional<QPoint> client_origin(NativeWindowHandle owner) override {
    QWidget* w = QWidget::find(static_cast<WId>(owner));
    if (!w) return std::nullopt;
    return to_device(w->mapToGlobal(QPoint(0, 0)));
  }

  std::optional<TooltipArea> area_near(QPoint device_point) override {
    QScreen* screen = nearest_screen(device_point);
    if (!screen) return std::nullopt;
    // The dpi is derived from the ratio: 1.5 gives 144.
    return TooltipArea{device_rect(*screen, screen->availableGeometry()),
                       static_cast<int>(std::lround(96 * screen->devicePixelRatio()))};
  }

  std::optional<QSize> fit_text(NativeWindowHandle tooltip, std::string_view text, int max_width) override {
    TooltipWindow* w = find(tooltip);
    if (!w) return std::nullopt;
    // The limit arrives in device pixels and the widget measures in logical ones. Rounding the
    // limit down keeps wrapped text within it: at scale 1.5 a limit of 400 becomes 266, which is
    // reported back as 399.
    const double scale = w->devicePixelRatioF();
    w->set_text(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    w->set_max_width(static_cast<int>(std::floor(max_width / scale)));
    w->fit();
    return QSize(static_cast<int>(std::lround(w->width() * scale)),
                 static_cast<int>(std::lround(w->height() * scale)));
  }

  bool show_at(NativeWindowHandle tooltip, QPoint origin) override {
    TooltipWindow* w = find(tooltip);
    if (!w) return false;
    w->move(to_logical(origin));  // placed before it maps, so it never flashes at its old place
    w->show();
    w->raise();
    return true;
  }

  void hide(NativeWindowHandle tooltip) override {
    if (TooltipWindow* w = find(tooltip)) w->hide();
  }

 private:
  TooltipWindow* find(NativeWindowHandle handle) {
    auto found = windows_.find(handle);
    return found == windows_.end() ? nullptr : found->second.get();
  }

  // Owns the tooltip windows by X id; those still here go away with the backend.
  std::map<NativeWindowHandle, std::unique_ptr<TooltipWindow>> windows_;
};

}  // namespace

std::shared_ptr<TooltipBackend> make_x11_tooltip_backend() {
  KESTROVA_CHECK_UI_THREAD();
  return std::make_shared<X11TooltipBackend>();
}

}  // namespace kestrova
