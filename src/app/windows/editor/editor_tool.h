#pragma once
// The annotation editor's twelve tools and the one event type through which its toolbar, option popovers,
// wallpaper sheet and background editor report a change to the window.
//
// Plain values, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/annotation/annotation_style.h"

namespace kestrova {

// Byte codes as the toolbar and the settings' `lastTool` know them.
enum class EditorTool : std::uint8_t {
  Select = 0,
  Pen = 1,
  Highlight = 2,
  Rectangle = 3,
  Circle = 4,
  Line = 5,
  Arrow = 6,
  Text = 7,
  Number = 8,
  Redact = 9,
  Crop = 10,
  Wallpaper = 11,
};

inline constexpr std::size_t kEditorToolCount = 12;

struct EditorToolInfo {
  EditorTool tool;
  std::string_view key;  // element id of its button, field of `EditorShortcuts`, value of `lastTool`
  std::string_view icon;
  std::string_view label;
};

// The twelve tools in code order.
[[nodiscard]] const EditorToolInfo& editor_tool_info(EditorTool tool);
// Exact, case-sensitive match against the keys; anything else is no tool.
[[nodiscard]] std::optional<EditorTool> parse_editor_tool(std::string_view key);
// The tool a window starts with: `lastTool`, unless that is the wallpaper tool or names none.
[[nodiscard]] EditorTool initial_editor_tool(std::string_view last_tool);

namespace editor_event {
struct SelectTool {
  EditorTool tool = EditorTool::Select;
};
struct SelectGradient {
  std::string id;
};
struct SetPadding {
  double value = 0;
};
struct SetCorners {
  double value = 0;
};
struct SetShadow {
  double value = 0;
};
struct SetAspectRatio {
  std::string ratio;
};
struct SetWindowFrame {
  std::string style;
};
struct SetBalance {
  std::uint8_t value = 0;
};
struct SetBackgroundBlur {
  double value = 0;
};
struct SetNoise {
  double value = 0;
};
struct SetInset {
  double value = 0;
};
struct SetSpacing {
  double value = 0;
};
struct ClearLayers {};
struct UseDesktopWallpaper {};
struct ClearBackground {};
struct ApplyCustomBackground {
  std::string id;
};
struct DeleteCustomBackground {
  std::string id;
};
struct ApplyPreset {
  std::string id;
};
struct StartPresetName {};
struct CancelPresetName {};
struct SavePreset {};
struct DeleteSelectedPreset {};
struct ToggleDefaultPreset {};
struct OpenBackgroundEditor {
  std::optional<std::string> id;
};
struct CloseBackgroundEditor {};
struct StopText {
  std::size_t index = 0;
  std::string text;
};
struct AddStop {};
struct RemoveStop {
  std::size_t index = 0;
};
struct ToggleStopSelection {
  std::size_t index = 0;
};
struct SetSelectedStopColor {
  std::string color;
};
struct SetBackgroundAngle {
  double angle = 0;
};
struct SetBackgroundKind {
  std::string kind;
};
struct ChooseBackgroundImage {};
struct SaveBackground {};
struct SetZoom {
  float zoom = 1;
};
}  // namespace editor_event

// One user change from the editor's chrome. The fourteen tool-style changes are the marks' own style type,
// so the window applies them to the selected marks with `Annotation::apply_style` as they come.
using EditorOptionEvent = std::variant<
    editor_event::SelectTool, style_change::SetColor, style_change::SetStrokeWidth,
    style_change::SetArrowStyle, style_change::SetHighlightOpacity, style_change::SetHighlightColor,
    style_change::SetNumberStyle, style_change::SetNumberSize, style_change::SetNumberStartValue,
    style_change::SetTextBackground, style_change::SetTextFontSize, style_change::SetTextFontFamily,
    style_change::SetRedactStyle, style_change::SetRedactIntensity, style_change::SetShapeFillMode,
    editor_event::SelectGradient, editor_event::SetPadding, editor_event::SetCorners, editor_event::SetShadow,
    editor_event::SetAspectRatio, editor_event::SetWindowFrame, editor_event::SetBalance,
    editor_event::SetBackgroundBlur, editor_event::SetNoise, editor_event::SetInset, editor_event::SetSpacing,
    editor_event::ClearLayers, editor_event::UseDesktopWallpaper, editor_event::ClearBackground,
    editor_event::ApplyCustomBackground, editor_event::DeleteCustomBackground, editor_event::ApplyPreset,
    editor_event::StartPresetName, editor_event::CancelPresetName, editor_event::SavePreset,
    editor_event::DeleteSelectedPreset, editor_event::ToggleDefaultPreset, editor_event::OpenBackgroundEditor,
    editor_event::CloseBackgroundEditor, editor_event::StopText, editor_event::AddStop,
    editor_event::RemoveStop, editor_event::ToggleStopSelection, editor_event::SetSelectedStopColor,
    editor_event::SetBackgroundAngle, editor_event::SetBackgroundKind, editor_event::ChooseBackgroundImage,
    editor_event::SaveBackground, editor_event::SetZoom>;

// The style change an event carries, for the fourteen tool-style variants; none for every other.
[[nodiscard]] std::optional<AnnotationStyleChange> style_change_of(const EditorOptionEvent& event);

}  // namespace kestrova
