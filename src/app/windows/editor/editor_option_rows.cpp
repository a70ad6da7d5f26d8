/*
 * Keeps the fixed tables behind the toolbar's option menus, answers which entry matches a current
 * value, and builds rows from the entries a caller passes in. A menu row is known by its entry's
 * index in decimal: `option_menu_items` writes that key, and `entry_index` parses it back both for
 * the row's content and for its selection. The tables are constexpr and handed out as spans, so
 * those views stay valid as long as the program runs. Nothing is changed here except through an
 * entry's own `select` callback.
 */
#include "app/windows/editor/editor_option_rows.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "app/windows/editor/editor_gestures.h"

namespace kestrova {
namespace {

// The bar grows more slowly than the stroke it stands for: widths from 1 to 21 are shown by bars
// from 2 to 10.
constexpr std::array<ThicknessChoice, 5> kThickness{{{1, 2}, {3, 4}, {8, 6}, {13, 8}, {21, 10}}};
constexpr std::array<double, 5> kOpacities{0.2, 0.3, 0.4, 0.5, 0.6};
constexpr double kTriggerBarFallback = 4;

// Paired by index with `kArrowPaths`, so a style added or moved here needs its path at the same
// position there. The first entry doubles as the fallback of `arrow_style_icon_path`.
constexpr std::array<KeyLabel, 4> kArrowStyles{{
    {"standard", "Standard"},
    {"curved", "Curved"},
    {"double", "Double"},
    {"double-curved", "Double Curved"},
}};
constexpr std::array<std::string_view, 4> kArrowPaths{
    "M 20 12 L 4 12 M4 12 L8 8 M4 12 L8 16",
    "M20 6 Q12 6 8 18 M8 18 L12 14 M8 18 L4 14",
    "M 20 12 L 4 12 M4 12 L8 8 M4 12 L8 16 M20 12 L16 8 M20 12 L16 16",
    "M11 19H5v-6 M13 5h6v6 M19 5 5 19",
};
constexpr std::array<KeyLabel, 2> kShapeFills{{{"outline", "Outline"}, {"filled", "Filled"}}};
constexpr std::array<KeyLabel, 3> kFonts{{{"serif", "Serif"}, {"mono", "Mono"}, {"comic", "Comic"}}};
constexpr std::array<KeyLabel, 4> kNumberStyles{{
    {"numeric", "1, 2, 3, 4"},
    {"alpha-upper", "A, B, C, D"},
    {"roman", "I, II, III, IV"},
    {"alpha-lower", "a, b, c, d"},
}};
constexpr std::array<KeyLabel, 3> kRedactions{
    {{"pixelate", "Pixelate"}, {"blur", "Blur"}, {"blackout", "Black Out"}}};
// In the order of `kRedactions`; `redaction_style_icon` finds the style there and takes the icon
// at the same index.
constexpr std::array<std::string_view, 3> kRedactionIcons{"grid-3x3", "droplets", "square"};

constexpr std::array<std::string_view, 5> kHighlighterSwatches{"#FFFF00", "#00FF00", "#FF69B4", "#00BFFF",
                                                               "#FFA500"};
constexpr std::array<std::string_view, 12> kDrawingSwatches{"#f43f5e", "#f97316", "#f59e0b", "#22c55e",
                                                            "#10b981", "#3b82f6", "#8b5cf6", "#a855f7",
                                                            "#6366f1", "#64748b", "#000000", "#ffffff"};

std::optional<std::size_t> entry_index(std::size_t count, std::optional<std::string_view> key) {
  if (!key || key->empty()) return std::nullopt;
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(key->data(), key->data() + key->size(), index);
  // The whole key has to be the number: `from_chars` alone would read "2x" as 2 and stop at the x.
  // It reports "-1", "+1" and a number too large for `size_t` as errors, and the last test refuses
  // an index past the list, such as "4" among four entries.
  if (error != std::errc{} || end != key->data() + key->size() || index >= count) return std::nullopt;
  return index;
}

// Both ends are included, so 1 to 10 gives ten entries. The key is the plain decimal number
// whatever `label` makes of it.
std::vector<ValueEntry> numbered(int from, int to, const std::function<std::string(int)>& label) {
  std::vector<ValueEntry> out;
  for (int n = from; n <= to; ++n) out.push_back({std::to_string(n), label(n)});
  return out;
}

}  // namespace

std::span<const ThicknessChoice> thickness_choices() {
  return kThickness;
}

std::optional<std::size_t> selected_thickness(double width) {
  for (std::size_t i = 0; i < kThickness.size(); ++i) {
    // Neighbouring entries are at least 2 apart, so at most one can be this close: 8.005 selects
    // index 2, while 7.5 selects none.
    if (std::abs(kThickness[i].value - width) < 0.01) return i;
  }
  return std::nullopt;
}

double thickness_trigger_bar(double width) {
  const auto i = selected_thickness(width);
  return i ? kThickness[*i].preview : kTriggerBarFallback;
}

std::span<const double> highlight_opacities() {
  return kOpacities;
}

std::optional<std::size_t> selected_opacity(double opacity) {
  for (std::size_t i = 0; i < kOpacities.size(); ++i) {
    // An exact comparison would miss computed values: 0.1 + 0.2 is not quite the 0.3 of the table,
    // yet has to select index 1.
    if (std::abs(kOpacities[i] - opacity) < 0.001) return i;
  }
  return std::nullopt;
}

std::string opacity_label(double opacity) {
  // Rounding comes before the cast because the cast truncates: 0.29 * 100 falls just below 29 and
  // would otherwise read "28%".
  return fmt::format("{}%", static_cast<long long>(std::round(opacity * 100)));
}

std::span<const KeyLabel> arrow_styles() {
  return kArrowStyles;
}

std::string_view arrow_style_icon_path(std::string_view style) {
  // Starts at 1 because the standard arrow at index 0 is what the fall-through returns anyway.
  for (std::size_t i = 1; i < kArrowStyles.size(); ++i) {
    if (kArrowStyles[i].key == style) return kArrowPaths[i];
  }
  return kArrowPaths[0];
}

std::span<const KeyLabel> shape_fills() {
  return kShapeFills;
}
std::span<const KeyLabel> font_choices() {
  return kFonts;
}
std::span<const KeyLabel> number_style_choices() {
  return kNumberStyles;
}
std::span<const KeyLabel> redaction_choices() {
  return kRedactions;
}

std::string_view redaction_style_icon(std::string_view style, std::string_view fallback) {
  for (std::size_t i = 0; i < kRedactions.size(); ++i) {
    if (kRedactions[i].key == style) return kRedactionIcons[i];
  }
  return fallback;
}

std::span<const std::string_view> highlighter_swatches() {
  return kHighlighterSwatches;
}
std::span<const std::string_view> drawing_swatches() {
  return kDrawingSwatches;
}

std::string number_text(double value) {
  // A whole value has no decimal point, so it equals the keys `std::to_string` gives the value
  // lists.
  return fmt::format("{}", value);
}

std::vector<ValueEntry> text_size_entries() {
  std::vector<ValueEntry> out;
  for (int size : {12, 16, 20, 28, 32, 40, 48, 64, 72, 84, 92})
    out.push_back({std::to_string(size), std::to_string(size)});
  return out;
}

std::vector<ValueEntry> number_start_entries(std::string_view number_style) {
  return numbered(1, 10, [&](int n) { return format_number_label(n, number_style); });
}

std::vector<ValueEntry> number_size_entries() {
  return {{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}};
}

std::vector<ValueEntry> redact_intensity_entries() {
  return numbered(1, 10, [](int n) { return std::to_string(n); });
}

std::string value_select_text(std::span<const ValueEntry> entries, std::string_view current) {
  for (const ValueEntry& e : entries) {
    if (e.key == current) return e.label;
  }
  return std::string(current);
}

OptionRowContent option_row_content(std::span<const OptionEntry> entries, bool labels_beside,
                                    std::string_view key) {
  const auto i = entry_index(entries.size(), key);
  if (!i) return {};
  const OptionEntry& e = entries[*i];
  // The label is shown here even when `labels_beside` is false; without it a row that has no
  // sample would be blank.
  if (!e.sample) return {OptionRowContent::Kind::Label, e.label};
  return {OptionRowContent::Kind::Sample, labels_beside ? e.label : std::string()};
}

void select_option_row(std::span<const OptionEntry> entries, std::optional<std::string_view> key) {
  const auto i = entry_index(entries.size(), key);
  // Calling an empty `std::function` throws, hence the test of `select` before the call.
  if (i && entries[*i].select) entries[*i].select();
}

std::vector<MenuItem> option_menu_items(const std::vector<OptionEntry>& entries, bool labels_beside,
                                        std::optional<std::size_t> selected) {
  std::vector<MenuItem> items;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const OptionRowContent content = option_row_content(entries, labels_beside, std::to_string(i));
    // The callback captures its own copy of the whole vector, so a row still works after the
    // caller's entries are gone. Each row carries such a copy, and with it everything the entries'
    // callbacks hold.
    MenuItem item =
        MenuItem::item(content.label, [entries, i] { select_option_row(entries, std::to_string(i)); });
    if (content.kind == OptionRowContent::Kind::Sample) {
      item.sample = entries[i].sample;
      item.sample_width = labels_beside ? 24 : 32;
    }
    // An empty `selected` equals no index, so then no row is checked.
    item.trailing_check = selected == i;
    items.push_back(std::move(item));
  }
  return items;
}

// The label and the visual are found separately: a key missing from `choices` leaves the label
// empty but still gets its id and the tool's visual. Tools other than the three below keep the
// defaults, weight 400 and no visual.
ToolChoiceRow tool_choice_row(EditorTool tool, std::span<const KeyLabel> choices, std::string_view key) {
  ToolChoiceRow row;
  row.id = fmt::format("tool-choice-{}-{}", editor_tool_info(tool).key, key);
  for (const KeyLabel& c : choices) {
    if (c.key == key) {
      row.label = std::string(c.label);
      break;
    }
  }
  switch (tool) {
    case EditorTool::Text:
      row.weight = 500;
      row.visual = ToolChoiceRow::Visual::Font;
      row.visual_text = std::string(key);
      break;
    case EditorTool::Number:
      row.visual = ToolChoiceRow::Visual::Badge;
      row.visual_text = number_style_sample(key);
      break;
    case EditorTool::Redact:
      row.visual = ToolChoiceRow::Visual::Icon;
      row.visual_text = std::string(redaction_style_icon(key, "square"));
      break;
    default:
      break;
  }
  return row;
}

}  // namespace kestrova
