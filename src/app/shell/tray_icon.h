#pragma once
// The tray icon: Qt's QSystemTrayIcon (a StatusNotifierItem, or an XEmbed icon in a tray that speaks
// only that), on the main thread. A left or right click reports `TrayClick` with the icon's rectangle
// through the native shell's event channel.
//
// Main thread only.

#include <memory>
#include <optional>

#include <QImage>
#include <QObject>

#include "app/shell/native_shell.h"

class QSystemTrayIcon;

namespace kestrova {

// The tray image for the theme: every grey pixel (largest minus smallest of red, green and blue at most
// 24) becomes white on a dark theme, black on a light one, keeping its alpha; coloured pixels stay.
[[nodiscard]] QImage recolor_tray_icon(QImage image, bool dark);

// The program's tray image recoloured for the theme; a null image when it cannot be decoded.
[[nodiscard]] QImage create_tray_icon_handle(bool dark);

// "Click to stop recording" while recording, else "Kestrova".
[[nodiscard]] const char* tray_tooltip(bool recording);

class TrayIcon : public QObject {
 public:
  explicit TrayIcon(NativeShellEventSender events);
  ~TrayIcon() override;

  // Creates the icon when there is none, else updates its image and tooltip.
  void update(const TrayMenuState& state);
  // Without an icon nothing happens; false removes the icon entirely.
  void set_visible(bool visible);

  [[nodiscard]] bool exists() const { return icon_ != nullptr; }
  // The icon's rectangle in physical pixels, when the tray has placed it.
  [[nodiscard]] std::optional<TrayAnchor> anchor() const;

 private:
  void create(const TrayMenuState& state);

  NativeShellEventSender events_;
  std::unique_ptr<QSystemTrayIcon> icon_;  // none: no icon
};

}  // namespace kestrova
