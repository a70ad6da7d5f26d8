#include "app/windows/pin/pin_window.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "app/context/app_context.h"
#include "app/render/images.h"
#include "app/runtime/main_thread.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/theme/formatters.h"
#include "app/theme/theme.h"
#include "app/ui/icons.h"
#include "app/ui/window_chrome.h"
#include "platform/memory/release_memory.h"

namespace kestrova {
namespace {

class PinWindow : public QWidget {
 public:
  PinWindow(QImage image, std::function<void()> on_close)
      : image_(std::move(image)), on_close_(std::move(on_close)) {
    setObjectName("pin-root");
    setWindowTitle("Kestrova pinned screenshot");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QRectF(rect()), image_);
    if (!underMouse()) return;
    const QRectF button = close_button();
    painter.setPen(Qt::NoPen);
    painter.setBrush(black_with_alpha(0.55f));
    painter.drawRoundedRect(button, 4, 4);
    paint_icon(painter, QRectF(button.center().x() - 7, button.center().y() - 7, 14, 14), icon("x", 14),
               Qt::white);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    if (close_button().contains(event->position())) {
      close();
      return;
    }
    // Anywhere else drags the pin.
    if (windowHandle() != nullptr) windowHandle()->startSystemMove();
  }
  void closeEvent(QCloseEvent* event) override {
    image_ = QImage();
    if (auto reopen = std::exchange(on_close_, {})) reopen();
    platform::trim_process_memory();
    QWidget::closeEvent(event);
  }

 private:
  [[nodiscard]] QRectF close_button() const { return QRectF(width() - 6 - 24, 6, 24, 24); }

  QImage image_;
  std::function<void()> on_close_;  // taken once, by the first close
};

int open_pin_count() {
  int n = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (dynamic_cast<PinWindow*>(widget) != nullptr && widget->isVisible()) ++n;
  }
  return n;
}

}  // namespace

PinSize fit_pin_window_size(double logical_width, double logical_height, std::uint32_t work_width,
                            std::uint32_t work_height) {
  auto whole = [](double v) {
    return static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0, 4294967295.0));
  };
  const ThumbnailFit fit =
      fit_within_thumbnail_box(whole(logical_width), whole(logical_height), work_width, work_height);
  return {fit.width, fit.height, fit.within_minimum};
}

QPoint pin_window_position(const QRect& work, int width, int open_pins) {
  return {work.x() + std::max(work.width() - width - 24 - 30 * open_pins, 0), work.y() + 24 + 30 * open_pins};
}

bool open_pin_window(AppContext& context, QImage image, std::function<void()> on_close) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const double scale = screen != nullptr ? std::max(screen->devicePixelRatio(), 1.0) : 1.0;
  const QRect work = screen != nullptr ? display_work_area(*screen).toRect() : QRect(0, 0, 1920, 1080);
  const PinSize size = fit_pin_window_size(image.width() / scale, image.height() / scale,
                                           static_cast<std::uint32_t>(std::max(work.width(), 0)),
                                           static_cast<std::uint32_t>(std::max(work.height(), 0)));
  const QPoint at = pin_window_position(work, static_cast<int>(size.width), open_pin_count());
  auto* pin = new PinWindow(std::move(image), std::move(on_close));
  apply_popup_window_options(*pin);
  pin->setMinimumSize(std::min(work.width(), 48), std::min(work.height(), 48));
  pin->setGeometry(at.x(), at.y(), static_cast<int>(size.width), static_cast<int>(size.height));
  show_window_uncloaked(*pin, false);
  context.trace.line("pin", fmt::format("open {}x{}+{}+{}", size.width, size.height, at.x(), at.y()));
  return true;
}

void spawn_open_pin_window(AppContext& context, std::string path) {
  run_in_background([&context, path = std::move(path)]() mutable {
    auto decoded = render::decode_image_file(path);
    std::expected<QImage, std::string> image = std::unexpected(std::string());
    if (decoded) {
      const std::vector<std::uint8_t> rgba = decoded->to_rgba8();
      image = QImage(rgba.data(), static_cast<int>(decoded->width), static_cast<int>(decoded->height),
                     static_cast<qsizetype>(decoded->width) * 4, QImage::Format_RGBA8888)
                  .copy();
    } else {
      image = std::unexpected(fmt::format("{}: {}", path, decoded.error().message));
    }
    post_to_main_thread([&context, image = std::move(image)]() mutable {
      if (!image) {
        if (context.notifier) show_notification_with_detail(*context.notifier, "Pin failed", image.error());
        return;
      }
      if (!open_pin_window(context, std::move(*image)) && context.notifier) {
        show_notification(*context.notifier, "Pin failed", "Could not open the pinned screenshot");
      }
    });
  });
}

}  // namespace kestrova
