#pragma once
// The video editor's rules that need no widget: where and how large it opens, the timeline's starting zoom
// and height, the side-panel tabs. The preview's pacing (app/video/preview_pacing.h), the project as the
// editor opens it (app/video/project_load.h) and the edit history (app/video/edit_history.h) live below.
//
// Pure functions; any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <QRectF>
#include <QSizeF>

#include "app/context/window_sizes.h"
#include "app/video/project/editor_state.h"

namespace kestrova {

inline constexpr std::string_view kVideoEditorWindowKey = "video-editor";

// ---- opening ----

struct VideoEditorBounds {
  QRectF frame;  // logical pixels of the desktop
  QSizeF minimum;
};

// The remembered size (when both sides are finite and positive, else 1280 × 800), each side capped to the
// work area's less 40 (at least 1), centred in the work area; the minimum is that size capped to
// 1200 × 750. Without a work area: (0, 0, 1280, 800).
[[nodiscard]] VideoEditorBounds video_editor_bounds(std::optional<QRectF> work_area,
                                                    std::optional<WindowSize> remembered);

// The state's `timelineZoom` clamped to 10..500 (100 when absent or not a number).
[[nodiscard]] float initial_timeline_zoom(const VideoEditorState& state);
// The state's `ui.timelineHeight` clamped to 84..300 (132 when absent or not a number).
[[nodiscard]] float initial_timeline_height(const VideoEditorState& state);
inline constexpr float kTimelineHeightMin = 84, kTimelineHeightMax = 300;
// The side panel's width (its resize handle included) while dragged, and how long it slides in or out.
inline constexpr float kSidebarWidthMin = 240, kSidebarWidthMax = 560;
inline constexpr int kSidebarSlideMs = 180;

// ---- side panel tabs ----

struct SidebarTabInfo {
  std::string_view name;   // what `ui.sidebarTab` stores
  std::string_view label;  // the button's description
  std::string_view icon;
};
inline constexpr std::array<SidebarTabInfo, 10> kSidebarTabs = {{
    {"cursor", "Cursor", "mouse-pointer-2"},
    {"zoom", "Zoom", "zoom-in"},
    {"drawing", "Drawing", "pen-line"},
    {"camera", "Camera", "camera"},
    {"audio", "Audio", "volume-2"},
    {"wallpaper", "Wallpaper", "wallpaper"},
    {"keyboard", "Keyboard", "keyboard"},
    {"subtitle", "Subtitles", "subtitles"},
    {"first-frame", "First Frame", "frame"},
    {"export", "Export", "download"},
}};
// The tab's index; 0 (cursor) for a name that is none of them.
[[nodiscard]] std::size_t sidebar_tab_index(std::string_view name);
// The tab's name; "cursor" past the table.
[[nodiscard]] std::string_view sidebar_tab_name(std::size_t index);

// The control bar's time: "{playhead} / {duration}" in minutes and seconds, then "({n} clips)" past one clip.
[[nodiscard]] std::string control_bar_time(double playhead, double duration, std::size_t clips);

}  // namespace kestrova
