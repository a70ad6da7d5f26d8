#pragma once
// The choices the editor toolbar's option menus offer and how their rows are made: thickness, opacity,
// arrow style and shape fill entries with their samples, the colour palettes, the choice rows of the text,
// number and redaction options, and the value lists inside them.
//
// Plain values; the samples paint on the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/menu_state.h"
#include "app/windows/editor/editor_tool.h"

namespace kestrova {

struct ThicknessChoice {
  double value;    // px
  double preview;  // bar thickness, px
};
[[nodiscard]] std::span<const ThicknessChoice> thickness_choices();
// The entry within 0.01 of `width`; none when no entry is that close.
[[nodiscard]] std::optional<std::size_t> selected_thickness(double width);
// The trigger's bar: the matching entry's preview thickness, else 4.
[[nodiscard]] double thickness_trigger_bar(double width);

[[nodiscard]] std::span<const double> highlight_opacities();
// The entry within 0.001 of `opacity`.
[[nodiscard]] std::optional<std::size_t> selected_opacity(double opacity);
// The opacity as a whole percentage, halves away from zero: "40%".
[[nodiscard]] std::string opacity_label(double opacity);

struct KeyLabel {
  std::string_view key, label;
};
[[nodiscard]] std::span<const KeyLabel> arrow_styles();
// The arrow's outline on the 24-unit icon grid; any unknown style draws as the standard arrow.
[[nodiscard]] std::string_view arrow_style_icon_path(std::string_view style);
[[nodiscard]] std::span<const KeyLabel> shape_fills();
[[nodiscard]] std::span<const KeyLabel> font_choices();
[[nodiscard]] std::span<const KeyLabel> number_style_choices();
[[nodiscard]] std::span<const KeyLabel> redaction_choices();
// The redaction style's icon; `fallback` for a style not in the table.
[[nodiscard]] std::string_view redaction_style_icon(std::string_view style, std::string_view fallback);

// The colour control's swatches: the highlighter's five, the twelve of every other tool.
[[nodiscard]] std::span<const std::string_view> highlighter_swatches();
[[nodiscard]] std::span<const std::string_view> drawing_swatches();

// A number as the shortest decimal text that reads back the same: 12, 2.5.
[[nodiscard]] std::string number_text(double value);

// The value lists inside the tool options: key and label per entry.
struct ValueEntry {
  std::string key, label;
};
[[nodiscard]] std::vector<ValueEntry> text_size_entries();
[[nodiscard]] std::vector<ValueEntry> number_start_entries(std::string_view number_style);
[[nodiscard]] std::vector<ValueEntry> number_size_entries();
[[nodiscard]] std::vector<ValueEntry> redact_intensity_entries();
// What a closed value list shows: the label of the entry whose key is `current`, else `current` itself.
[[nodiscard]] std::string value_select_text(std::span<const ValueEntry> entries, std::string_view current);

// One choice of a toolbar option menu; rows are keyed by their index in decimal.
using OptionSample = std::function<void(QPainter&, const QRectF&, const QColor& ink)>;
struct OptionEntry {
  std::string label;
  OptionSample sample;  // none: the row is the label alone
  std::function<void()> select;
};

// What a row shows: nothing for a key that names no entry, the label alone for an entry without a sample,
// else the sample, followed by the label only in menus that show labels beside samples.
struct OptionRowContent {
  enum class Kind : std::uint8_t { Empty, Label, Sample };
  Kind kind = Kind::Empty;
  std::string label;  // shown; empty for a sample alone
  bool operator==(const OptionRowContent&) const = default;
};
[[nodiscard]] OptionRowContent option_row_content(std::span<const OptionEntry> entries, bool labels_beside,
                                                  std::string_view key);
// Runs the entry's select; nothing for no key, a key that names no entry, or an entry without one.
void select_option_row(std::span<const OptionEntry> entries, std::optional<std::string_view> key);
// The menu rows of the entries, the selected one checked.
[[nodiscard]] std::vector<MenuItem> option_menu_items(const std::vector<OptionEntry>& entries,
                                                      bool labels_beside,
                                                      std::optional<std::size_t> selected);

// One row of the text, number and redaction choices: "tool-choice-{tool}-{key}", the label from the choice
// list (empty when the key is not listed), and what stands before it.
struct ToolChoiceRow {
  enum class Visual : std::uint8_t { None, Font, Badge, Icon };
  std::string id, label;
  int weight = 400;
  Visual visual = Visual::None;
  std::string visual_text;  // the font family, the badge's text or the icon name
  bool operator==(const ToolChoiceRow&) const = default;
};
[[nodiscard]] ToolChoiceRow tool_choice_row(EditorTool tool, std::span<const KeyLabel> choices,
                                            std::string_view key);

}  // namespace kestrova
