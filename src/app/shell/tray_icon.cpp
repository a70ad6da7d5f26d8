/*
 * Puts the program's icon in the system tray and turns clicks on it into TrayClick events. The
 * built-in PNG is decoded and recoloured for the theme each time the state is applied. update()
 * builds the icon on its first call and refreshes it later, while set_visible(false) destroys it,
 * so after that update() has to run before set_visible(true) has an icon to show.
 */
#include "app/shell/tray_icon.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <fmt/format.h>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include "app/theme/builtin_png.h"
#include "common/sync/thread_check.h"

namespace kestrova {

extern const std::uint8_t kTrayIconPng[];
extern const std::size_t kTrayIconPngSize;

QImage recolor_tray_icon(QImage image, bool dark) {
  // ARGB32 holds one unpremultiplied 32-bit value per pixel, so a scan line can be read as QRgb
  // and its colour replaced without adjusting it to the alpha.
  image = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb ink = dark ? 0xFFFFFFu : 0x000000u;
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = row[x];
      const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
      const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
      // For example, (100, 110, 120) has a spread of 20 and takes the ink, while (200, 60, 40) has
      // a spread of 160 and stays.
      if (hi - lo <= 24) row[x] = (p & 0xFF000000u) | ink;
    }
  }
  return image;
}

QImage create_tray_icon_handle(bool dark) {
  QImage image = decode_builtin_png(kTrayIconPng, kTrayIconPngSize);
  if (image.isNull()) return {};
  return recolor_tray_icon(std::move(image), dark);
}

const char* tray_tooltip(bool recording) {
  return recording ? "Click to stop recording" : "Kestrova";
}

TrayIcon::TrayIcon(NativeShellEventSender events) : events_(std::move(events)) {}

TrayIcon::~TrayIcon() = default;

void TrayIcon::create(const TrayMenuState& state) {
  auto icon = std::make_unique<QSystemTrayIcon>();
  const QImage image = create_tray_icon_handle(state.dark);
  if (!image.isNull()) icon->setIcon(QIcon(QPixmap::fromImage(image)));
  icon->setToolTip(QString::fromUtf8(tray_tooltip(state.recording)));
  QObject::connect(
      icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        // A release of the left or right button; a double click's own report adds nothing to its releases.
        if (why != QSystemTrayIcon::Trigger && why != QSystemTrayIcon::Context) return;
        // The event goes out even when anchor() has no rectangle; the receiver then gets an empty
        // bounds.
        if (!events_.send(NativeShellEvent{.kind = NativeShellEvent::Kind::TrayClick, .bounds = anchor()})) {
          fmt::print(stderr, "[native] event channel closed\n");
        }
      });
  icon->show();
  icon_ = std::move(icon);
}

void TrayIcon::update(const TrayMenuState& state) {
  KESTROVA_CHECK_UI_THREAD();
  if (!icon_) {
    create(state);
    return;
  }
  const QImage image = create_tray_icon_handle(state.dark);
  // An undecodable image leaves the previous icon in place; the tooltip below is still refreshed.
  if (image.isNull()) {
    fmt::print(stderr, "[tray] icon update failed: the tray image cannot be decoded\n");
  } else {
    icon_->setIcon(QIcon(QPixmap::fromImage(image)));
  }
  icon_->setToolTip(QString::fromUtf8(tray_tooltip(state.recording)));
}

void TrayIcon::set_visible(bool visible) {
  KESTROVA_CHECK_UI_THREAD();
  if (!icon_) return;
  if (visible) {
    icon_->show();
    return;
  }
  icon_->hide();
  // Dropping the object makes exists() false and sends the next update() through create().
  icon_.reset();
}

std::optional<TrayAnchor> TrayIcon::anchor() const {
  KESTROVA_CHECK_UI_THREAD();
  if (!icon_) return std::nullopt;
  const QRect r = icon_->geometry();
  if (r.isEmpty()) return std::nullopt;
  QScreen* screen = QGuiApplication::screenAt(r.center());
  const double scale = screen ? screen->devicePixelRatio() : 1.0;
  return TrayAnchor{static_cast<float>(r.x() * scale), static_cast<float>(r.y() * scale),
                    static_cast<float>(r.width() * scale), static_cast<float>(r.height() * scale)};
}

}  // namespace kestrova
