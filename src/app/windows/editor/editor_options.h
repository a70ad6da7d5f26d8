#pragma once
// What the editor's option controls change: the tool styles new marks get (and the selected marks, as one
// undo step), the wallpaper around the screenshot, the tool, the layers and the zoom. The window runs these
// for each `EditorOptionEvent` and then brings its views up to date.
//
// Main thread only; the gradient table and the wallpaper setters are plain values for any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/config/settings_config.h"
#include "app/windows/editor/editor_view.h"

namespace kestrova {

// The built-in two-colour gradients, all at 135 degrees, in the order the sheet shows them.
struct BuiltinGradient {
  std::string_view id, first, second;
};
[[nodiscard]] std::span<const BuiltinGradient> builtin_gradients();

// A built-in gradient by id; a built-in artwork's id gives the artwork (no colours, angle 0); any other id
// none.
[[nodiscard]] std::optional<GradientOption> gradient_for_id(std::string_view id);

// A background appearing on an image without margin gets the padding 50 first, so it can be seen; a
// gradient and a picture exclude each other.
void set_wallpaper_gradient(WallpaperSettings& wallpaper, std::optional<GradientOption> gradient);
void set_wallpaper_image(WallpaperSettings& wallpaper, std::optional<std::string> image);

// The tool a pick selects: the wallpaper tool picked again goes back to select. Ends a text edit and drops a
// pending crop on leaving the crop tool; false when the tool stays.
bool select_editor_tool(EditorView& view, EditorTool tool);

// Renumbers the badges in list order from the styles' start value, in their number style; one undo step
// when a label or value changed (a crop's undo record stays). True when a step was added.
bool renumber_badges_with_undo(EditorView& view);

// The style change on the selected marks of the current list as one undo step; false when none changed.
bool restyle_selection(EditorView& view, const AnnotationStyleChange& change);

// The style into the styles new marks get.
void store_tool_style(EditorPreferences& styles, const AnnotationStyleChange& change);

// The styles as the user's defaults: every style field, and `lastTool` unless the tool is the wallpaper.
void write_tool_styles(EditorPreferences& settings, const EditorPreferences& styles, EditorTool tool);

// What `apply_option_event` left for the window to do.
enum class OptionOutcome : std::uint8_t {
  Applied,     // the view changed (or nothing did); refresh as after every event
  Zoomed,      // the zoom changed: the canvas is laid out anew
  Background,  // the event belongs to the background choices with state of their own
};

// Steps 1 to 4 of an option event on the view: the text being typed and the selection restyled, the tool
// styles, tool, wallpaper, layers or zoom changed.
OptionOutcome apply_option_event(EditorView& view, const EditorOptionEvent& event);

}  // namespace kestrova
