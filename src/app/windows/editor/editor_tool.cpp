/*
 * Keeps the constant table behind the editor's tools, looks rows up by code or by key, and sorts
 * option events by whether they restyle marks. A stored key passes through `parse_editor_tool` on
 * its way to the starting tool, so an unknown or empty one ends as Select. There is no mutable
 * state, so the calls need no order.
 */
#include "app/windows/editor/editor_tool.h"

#include <array>
#include <type_traits>

namespace kestrova {
namespace {

// Indexed by the enum's value, so the rows must stay in code order; two swapped rows would answer
// with each other's key and icon.
constexpr std::array<EditorToolInfo, kEditorToolCount> kTools{{
    {EditorTool::Select, "select", "mouse-pointer-2", "Select"},
    {EditorTool::Pen, "pen", "pencil", "Pen"},
    {EditorTool::Highlight, "highlight", "highlighter", "Highlight"},
    {EditorTool::Rectangle, "rectangle", "square", "Rectangle"},
    {EditorTool::Circle, "circle", "circle", "Circle"},
    {EditorTool::Line, "line", "minus", "Line"},
    {EditorTool::Arrow, "arrow", "arrow-up", "Arrow"},
    {EditorTool::Text, "text", "type", "Text"},
    {EditorTool::Number, "number", "list-ordered", "Number"},
    {EditorTool::Redact, "redact", "eye-off", "Redact"},
    {EditorTool::Crop, "crop", "crop", "Crop"},
    {EditorTool::Wallpaper, "wallpaper", "wallpaper", "Wallpaper"},
}};

// Left undefined, so asking about anything but a `std::variant` fails to compile.
template <class T, class Variant>
struct AlternativeOf;
template <class T, class... Ts>
struct AlternativeOf<T, std::variant<Ts...>> : std::disjunction<std::is_same<T, Ts>...> {};

}  // namespace

const EditorToolInfo& editor_tool_info(EditorTool tool) {
  return kTools[static_cast<std::size_t>(tool)];
}

std::optional<EditorTool> parse_editor_tool(std::string_view key) {
  for (const auto& info : kTools) {
    if (info.key == key) return info.tool;
  }
  return std::nullopt;
}

EditorTool initial_editor_tool(std::string_view last_tool) {
  const auto tool = parse_editor_tool(last_tool);
  return tool && *tool != EditorTool::Wallpaper ? *tool : EditorTool::Select;
}

std::optional<AnnotationStyleChange> style_change_of(const EditorOptionEvent& event) {
  return std::visit(
      [](const auto& value) -> std::optional<AnnotationStyleChange> {
        using T = std::decay_t<decltype(value)>;
        // Settled at compile time per alternative, so the conversion is never instantiated for a
        // type the style variant can't hold.
        if constexpr (AlternativeOf<T, AnnotationStyleChange>::value) {
          return AnnotationStyleChange{value};
        } else {
          return std::nullopt;
        }
      },
      event);
}

}  // namespace kestrova
