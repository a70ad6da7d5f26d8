#pragma once
// What the history window shows and where its keyboard selection is, apart from any widget: the filter,
// the order and the layout (kept in the settings' `history` section), the visible items, the selection
// moves of the arrow keys and the layout of a list row at a given width. Pure; one owner (the window, on
// the main thread).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/settings_config.h"
#include "app/history/history_store.h"

namespace kestrova {

enum class HistoryFilter : std::uint8_t { All = 0, Screenshots = 1, Videos = 2 };

// "all", "screenshot", "video".
[[nodiscard]] std::string_view history_filter_key(HistoryFilter filter);
// "All", "Screenshots", "Videos".
[[nodiscard]] std::string_view history_filter_label(HistoryFilter filter);
// "No captures found", "No screenshots found", "No videos found".
[[nodiscard]] std::string_view history_filter_empty_text(HistoryFilter filter);
[[nodiscard]] bool history_filter_admits(HistoryFilter filter, const HistoryItem& item);

// The age of a capture stamped `start_ms` at `now_ms`: "Just now", "1 minute ago", "{} minutes ago", ...
[[nodiscard]] std::string format_relative_time(std::int64_t start_ms, std::int64_t now_ms);

struct HistoryViewState {
  std::vector<HistoryItem> items;  // as stored: newest first
  HistoryFilter filter = HistoryFilter::All;
  bool sort_oldest_first = false;
  bool list_layout = false;
  std::size_t selected_index = 0;  // into `visible_items()`
  bool selection_shown = false;

  // Unknown words give All, newest first and the grid.
  [[nodiscard]] static HistoryViewState from_preferences(const HistoryConfig& config);
  // The three words as the settings keep them.
  void write_preferences(HistoryConfig& config) const;

  // The items the filter admits; oldest first is exactly the stored order reversed.
  [[nodiscard]] std::vector<const HistoryItem*> visible_items() const;

  enum class Move : std::uint8_t { None, Highlighted, Moved };
  // By a signed step, kept within the visible items. A step that cannot move still shows the selection
  // the first time (Highlighted).
  Move move_selection(std::int64_t step);
  // Both reset the selection to the first item.
  void set_filter(HistoryFilter next);
  void toggle_sort_order();
  // Keeps the selection.
  void toggle_layout() { list_layout = !list_layout; }
  // After items went away: the selection stays within the visible items (0 when none).
  void clamp_selection();
};

// A list row's layout at content width `width` (logical pixels).
struct HistoryRowLayout {
  float thumbnail_width = 80;    // the height is 48/80 of it
  bool stacked = false;          // the thumbnail above the text
  bool row_end_buttons = false;  // buttons at the row's end; else over the thumbnail
  bool polish_button = false;    // at the row's end, for screenshots when Polish is available
  bool operator==(const HistoryRowLayout&) const = default;
};
[[nodiscard]] HistoryRowLayout history_row_layout(float width, bool polish_available);

}  // namespace kestrova
