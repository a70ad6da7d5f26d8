/*
 * Works out the editor's opening geometry, its starting timeline values, and its tab names and
 * time text. Each function works from its arguments and constant tables alone, so calls need no
 * order. Input that is absent or out of range becomes a default or a limit instead of an error.
 */
#include "app/windows/video_editor/video_editor_model.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/theme/formatters.h"

namespace kestrova {

VideoEditorBounds video_editor_bounds(std::optional<QRectF> work_area, std::optional<WindowSize> remembered) {
  const QRectF area = work_area.value_or(QRectF(0, 0, 1280, 800));
  double width = 1280, height = 800;
  if (remembered && std::isfinite(remembered->width) && std::isfinite(remembered->height) &&
      remembered->width > 0 && remembered->height > 0) {
    width = remembered->width;
    height = remembered->height;
  }
  // The inner max keeps the cap positive on a tiny area: a width of 30 gives max(-10, 1) = 1. With
  // neither argument given, the result is 1240 × 760 at (20, 20).
  width = std::min(width, std::max(area.width() - 40, 1.0));
  height = std::min(height, std::max(area.height() - 40, 1.0));
  const double x = area.x() + std::max((area.width() - width) / 2, 0.0);
  const double y = area.y() + std::max((area.height() - height) / 2, 0.0);
  return {.frame = QRectF(x, y, width, height),
          .minimum = QSizeF(std::min(width, 1200.0), std::min(height, 750.0))};
}

namespace {

float clamped_or(std::optional<double> value, float low, float high, float fallback) {
  // NaN must go before the clamp, which would pass it through because it compares false with both
  // limits. Infinities clamp to the nearer limit.
  if (!value || std::isnan(*value)) return fallback;
  return static_cast<float>(std::clamp(*value, static_cast<double>(low), static_cast<double>(high)));
}

}  // namespace

float initial_timeline_zoom(const VideoEditorState& state) {
  return clamped_or(state.timeline_zoom, 10, 500, 100);
}

float initial_timeline_height(const VideoEditorState& state) {
  return clamped_or(state.ui.timeline_height, kTimelineHeightMin, kTimelineHeightMax, 132);
}

std::size_t sidebar_tab_index(std::string_view name) {
  for (std::size_t i = 0; i < kSidebarTabs.size(); ++i) {
    if (kSidebarTabs[i].name == name) return i;
  }
  return 0;
}

std::string_view sidebar_tab_name(std::size_t index) {
  return index < kSidebarTabs.size() ? kSidebarTabs[index].name : kSidebarTabs[0].name;
}

std::string control_bar_time(double playhead, double duration, std::size_t clips) {
  std::string text = fmt::format("{} / {}", format_duration_clock(playhead), format_duration_clock(duration));
  if (clips > 1) text += fmt::format("  ({} clips)", clips);
  return text;
}

}  // namespace kestrova
