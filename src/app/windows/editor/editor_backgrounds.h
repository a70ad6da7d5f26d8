#pragma once
// What the wallpaper sheet and its background editor do: wallpaper presets (save, apply, star, delete),
// custom backgrounds (apply, delete, create and edit as gradients or pictures) and the desktop wallpaper
// as a background. The sheet is a view of `WallpaperSheetState`; every control sends one
// `EditorOptionEvent`, which `handle_background_event` applies to the window's wallpaper, this state and
// the settings' `WallpaperConfig`.
//
// `apply_background_event` and the helpers above it are pure (any thread, tests call them on plain
// values). `handle_background_event` and the desktop wallpaper loads run on the UI thread; the file
// dialog, the daemon request and the decodes run in the background and come back through `post_to`, a
// late result being matched against `background_generation` (pictures) or dropped with the window.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/annotation/editor_document.h"
#include "app/config/settings_config.h"
#include "app/render/images.h"
#include "app/windows/editor/editor_options.h"
#include "app/windows/editor/editor_tool.h"

namespace kestrova {

class EditorWindow;
namespace render {
struct RenderCaches;
}

// The background editor's palette of quick colours, in order.
[[nodiscard]] std::span<const std::string_view> gradient_palette();

inline constexpr std::size_t kMinGradientStops = 2;
inline constexpr std::size_t kMaxGradientStops = 5;
inline constexpr double kNewBackgroundAngle = 135;
// The gradient of a new background.
inline constexpr std::string_view kNewBackgroundFirst = "#f97316";
inline constexpr std::string_view kNewBackgroundLast = "#ec4899";
// Thumbnails of the desktop wallpaper and the picture backgrounds: tiles of this many logical pixels.
inline constexpr double kSheetTileSize = 49.6;

// One colour field of the background editor: the text it was created with. A new `serial` tells the view
// to put the text into its field (a typed text leaves the field alone).
struct ColorInput {
  std::string text;
  std::uint64_t serial = 0;
};

struct BackgroundEditorState {
  std::optional<std::size_t> selected_stop;  // the stop whose palette is open
  std::vector<std::string> colors;           // 2 to 5
  std::vector<ColorInput> color_inputs;      // one per colour
  std::optional<std::string> editing_id;     // none: a new background
  std::optional<std::string> image_data;     // the chosen picture as a data URL
  double angle = kNewBackgroundAngle;        // degrees, 0 to 360
  std::optional<render::DisplayImage> preview;
  bool is_image = false;
};

// How a picture of the sheet stands: the desktop wallpaper's and each picture background's thumbnail.
struct SheetPicture {
  enum class Status : std::uint8_t { Loading, Ready, Failed };
  Status status = Status::Loading;
  std::optional<render::DisplayImage> image;  // Ready only
};

// The window's share of the sheet. Owned by the editor window; UI thread only.
struct WallpaperSheetState {
  std::string selected_preset_id;          // empty: none
  std::optional<std::string> preset_name;  // the Save Preset form's text while it is open
  std::optional<BackgroundEditorState> background_editor;
  std::uint64_t background_generation = 0;  // raised on open, close and save of the background editor
  bool choosing_background = false;         // a picture's dialog or load is under way
  std::uint64_t next_input_serial = 1;
  // The desktop wallpaper as last fetched (a path or a data URL), and its tile's thumbnail; the preview
  // starts once per window.
  std::optional<std::string> desktop_wallpaper_value;
  std::optional<SheetPicture> desktop_preview;     // none: never asked for
  bool desktop_fetch_running = false;              // a use of the desktop wallpaper waits for the daemon
  std::map<std::string, SheetPicture> thumbnails;  // by picture background id
  bool closing = false;                            // the sheet slides out
};

// What an event left for the window to do beyond the state it changed.
struct BackgroundEventOutcome {
  bool wallpaper_changed = false;
  bool settings_changed = false;
  bool fetch_desktop_wallpaper = false;       // the desktop wallpaper is needed and not known yet
  std::optional<std::string> decode_preview;  // the opened picture background's data to decode
  bool choose_picture = false;                // open the file dialog for the background editor
};

// A fresh id "{prefix}-{now_ms}", raised by one while it is already among `taken`.
[[nodiscard]] std::string fresh_background_id(std::string_view prefix, std::uint64_t now_ms,
                                              const std::function<bool(const std::string&)>& taken);

// The custom background the wallpaper shows: a picture whose data is the background image, a gradient
// whose id (or its gradient's id) is the wallpaper gradient's id.
[[nodiscard]] bool wallpaper_uses_background(const WallpaperSettings& wallpaper,
                                             const CustomBackground& background);
// The desktop wallpaper is in use: a background image, no gradient, and no picture background holding it.
[[nodiscard]] bool desktop_wallpaper_in_use(const WallpaperSettings& wallpaper,
                                            const WallpaperConfig& config);

// The events this file handles (the others belong to the toolbar and its popovers).
[[nodiscard]] bool is_background_event(const EditorOptionEvent& event);
// The events that write the settings; the others only read them.
[[nodiscard]] bool background_event_writes_settings(const EditorOptionEvent& event);

// Applies one event. `config` is the settings' section: the store's own under its write lock when the event
// writes, else a copy. `now_ms`: milliseconds since the epoch, for new ids. `desktop_supported`: the
// platform offers the desktop wallpaper.
BackgroundEventOutcome apply_background_event(WallpaperSheetState& sheet, WallpaperSettings& wallpaper,
                                              WallpaperConfig& config, const EditorOptionEvent& event,
                                              std::uint64_t now_ms, bool desktop_supported);

// The picture chosen for the background editor arrived (none: cancelled or unreadable): applied only while
// the editor opened at `generation` is still the one open.
void picture_chosen(WallpaperSheetState& sheet, std::uint64_t generation, std::optional<std::string> data_url,
                    std::optional<render::DisplayImage> preview);

// ---- loads, any thread ----

// The desktop wallpaper itself comes through `load_desktop_wallpaper` (app/system/desktop_wallpaper.h).
// A thumbnail whose longer side is at most max(1, ceil(2 × size)) pixels; none when it does not decode.
[[nodiscard]] std::optional<render::DisplayImage> decode_wallpaper_image(render::RenderCaches& caches,
                                                                         const std::string& text,
                                                                         double size);

// ---- the window's side, UI thread ----

// Applies a sheet event to the window: the state above, its wallpaper and the settings; then starts what
// the outcome asks for and renders the window again.
void handle_background_event(EditorWindow& window, const EditorOptionEvent& event);
// Starts the desktop wallpaper's thumbnail once per window and one thumbnail per picture background that
// has none yet; results land in the window's sheet state.
void load_sheet_pictures(EditorWindow& window);

}  // namespace kestrova
