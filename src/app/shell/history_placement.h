#pragma once
// Where the history window goes: on the display nearest the tray icon's centre, just below the icon and kept
// inside the work area, or centred in the first display's work area without an icon. Pure; any thread.

#include <cstddef>
#include <optional>
#include <span>

#include <QRectF>

#include "app/context/shell_services.h"
#include "app/shell/tray_menu_model.h"

namespace kestrova {

inline constexpr double kHistoryWindowWidth = 400;
inline constexpr double kHistoryWindowHeight = 500;

struct HistoryPlacement {
  std::size_t display = 0;       // index into the displays given
  double scale = 1;              // device pixels per logical pixel
  QRectF work;                   // the display's work area, logical
  std::optional<QRectF> anchor;  // the icon, logical
};

// None when there is no display to place on.
[[nodiscard]] std::optional<HistoryPlacement> history_window_bounds(std::optional<TrayAnchor> anchor,
                                                                    std::span<const TrayDisplay> displays);

// The window's rectangle in logical pixels: at most 400 × 500, 8 px below the icon and centred on it (kept
// 8 px in from the sides), or centred in the work area. None: 400 × 500 centred by the caller.
[[nodiscard]] std::optional<QRectF> history_window_rect(const std::optional<HistoryPlacement>& placement);

}  // namespace kestrova
