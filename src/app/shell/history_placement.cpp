/*
 * Turns the tray icon's place into the history window's rectangle in two steps. The first picks a
 * display and converts the icon to logical pixels; the second fits the window into that display's
 * work area, passing an absent placement through as none.
 */
#include "app/shell/history_placement.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

std::optional<HistoryPlacement> history_window_bounds(std::optional<TrayAnchor> anchor,
                                                      std::span<const TrayDisplay> displays) {
  if (!anchor) {
    if (displays.empty()) return std::nullopt;
    return HistoryPlacement{0, displays[0].scale, displays[0].logical_work, std::nullopt};
  }
  const std::optional<std::size_t> chosen = display_nearest_anchor(*anchor, displays);
  if (!chosen) return std::nullopt;
  const TrayDisplay& d = displays[*chosen];
  // The scale applies to the offset from the display's origin: at scale 2, native x 3000 on a
  // display at native 1920 and logical 960 gives 960 + 1080 / 2 = 1500.
  const QRectF icon(d.logical.x() + (anchor->x - d.native.x()) / d.scale,
                    d.logical.y() + (anchor->y - d.native.y()) / d.scale, anchor->width / d.scale,
                    anchor->height / d.scale);
  return HistoryPlacement{*chosen, d.scale, d.logical_work, icon};
}

std::optional<QRectF> history_window_rect(const std::optional<HistoryPlacement>& placement) {
  if (!placement) return std::nullopt;
  const QRectF& work = placement->work;
  const double w = std::min(work.width(), kHistoryWindowWidth);
  const double h = std::min(work.height(), kHistoryWindowHeight);
  double x = 0;
  double y = 0;
  if (placement->anchor) {
    const QRectF& a = *placement->anchor;
    const double max_x = std::max(work.width() - w - 8, 0.0);
    // In a work area 1920 wide at x 0, max_x is 1512, so an icon centred at 1900 asks for 1700 and
    // gets 1512. At width 400 max_x is 0, and the lower bound drops to 0 with it, as clamp needs
    // low <= high.
    x = std::clamp(std::round(a.center().x() - work.x() - w / 2), std::min(8.0, max_x), max_x);
    y = std::clamp(a.bottom() - work.y() + 8, 0.0, std::max(work.height() - h - 8, 0.0));
  } else {
    x = std::max(std::round((work.width() - w) / 2), 0.0);
    y = std::max(std::round((work.height() - h) / 2), 0.0);
  }
  return QRectF(work.x() + x, work.y() + y, w, h);
}

}  // namespace kestrova
