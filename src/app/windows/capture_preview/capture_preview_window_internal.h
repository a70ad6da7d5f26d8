/*
 * Turns a card's timestamps into an opacity and builds the preset and display values from the
 * settings and the connected screens. Nothing is kept between calls, and the caller passes in the
 * time, so one clock reading can serve every card in a frame.
 */
#pragma once
// Helpers shared by the capture preview window's source files: animation timings, a card's presence,
// the default wallpaper preset and the displays a preview can sit on.

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <QGuiApplication>
#include <QPoint>
#include <QScreen>

#include "app/system/desktop_services.h"
#include "app/windows/capture_preview/capture_preview_window.h"

namespace kestrova::capture_preview_detail {

inline constexpr std::chrono::milliseconds kEntrance{150};
inline constexpr std::chrono::milliseconds kLeave{100};
inline constexpr std::chrono::milliseconds kHoverFade{200};

inline double seconds(PreviewClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Both fades start fast and flatten out. 75 ms into the entrance t is 0.5 and the result 0.75; 50
// ms into leaving, a leave_opacity of 0.8 has dropped to 0.2. The clamp holds the end values once
// the time is up.
inline float presence(const PreviewCard& card, PreviewClock::time_point now) {
  if (card.shown()) {
    const double t = std::clamp(seconds(now - card.created_at) / seconds(kEntrance), 0.0, 1.0);
    return static_cast<float>(1 - (1 - t) * (1 - t));
  }
  const double t = std::clamp(seconds(now - card.leave_started) / seconds(kLeave), 0.0, 1.0);
  return static_cast<float>(card.leave_opacity * (1 - t) * (1 - t));
}

// An id that matches no preset gives the same empty result as no id.
inline std::optional<WallpaperPreset> default_preset(const SettingsConfig& settings) {
  if (!settings.wallpaper.default_preset_id) return std::nullopt;
  for (const WallpaperPreset& p : settings.wallpaper.presets)
    if (p.id == *settings.wallpaper.default_preset_id) return p;
  return std::nullopt;
}

inline std::vector<PreviewDisplay> preview_displays() {
  std::vector<PreviewDisplay> out;
  for (QScreen* screen : QGuiApplication::screens())
    out.push_back({display_work_area(*screen), stable_display_id(*screen),
                   screen->geometry().topLeft() == QPoint(0, 0)});
  return out;
}

}  // namespace kestrova::capture_preview_detail
