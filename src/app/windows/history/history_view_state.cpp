#include "app/windows/history/history_view_state.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestrova {

std::string_view history_filter_key(HistoryFilter filter) {
  switch (filter) {
    case HistoryFilter::Screenshots:
      return "screenshot";
    case HistoryFilter::Videos:
      return "video";
    case HistoryFilter::All:
      break;
  }
  return "all";
}

std::string_view history_filter_label(HistoryFilter filter) {
  switch (filter) {
    case HistoryFilter::Screenshots:
      return "Screenshots";
    case HistoryFilter::Videos:
      return "Videos";
    case HistoryFilter::All:
      break;
  }
  return "All";
}

std::string_view history_filter_empty_text(HistoryFilter filter) {
  switch (filter) {
    case HistoryFilter::Screenshots:
      return "No screenshots found";
    case HistoryFilter::Videos:
      return "No videos found";
    case HistoryFilter::All:
      break;
  }
  return "No captures found";
}

bool history_filter_admits(HistoryFilter filter, const HistoryItem& item) {
  switch (filter) {
    case HistoryFilter::Screenshots:
      return item.type == HistoryItemKind::Screenshot;
    case HistoryFilter::Videos:
      return item.type != HistoryItemKind::Screenshot;
    case HistoryFilter::All:
      break;
  }
  return true;
}

std::string format_relative_time(std::int64_t start_ms, std::int64_t now_ms) {
  // Saturating, so a stamp from far away in either direction reads sensibly.
  std::int64_t d = 0;
  if (__builtin_sub_overflow(now_ms, start_ms, &d)) d = now_ms > start_ms ? INT64_MAX : INT64_MIN;
  const std::int64_t n = std::max<std::int64_t>(d, 0);
  if (d < 60'000) return "Just now";
  if (d < 120'000) return "1 minute ago";
  if (d < 3'600'000) return fmt::format("{} minutes ago", n / 60'000);
  if (d < 7'200'000) return "1 hour ago";
  if (d < 86'400'000) return fmt::format("{} hours ago", n / 3'600'000);
  if (d < 172'800'000) return "1 day ago";
  return fmt::format("{} days ago", n / 86'400'000);
}

HistoryViewState HistoryViewState::from_preferences(const HistoryConfig& config) {
  HistoryViewState state;
  state.filter = config.filter == "screenshot" ? HistoryFilter::Screenshots
                 : config.filter == "video"    ? HistoryFilter::Videos
                                               : HistoryFilter::All;
  state.sort_oldest_first = config.sort_order == "oldest";
  state.list_layout = config.layout == "list";
  return state;
}

void HistoryViewState::write_preferences(HistoryConfig& config) const {
  config.filter = std::string(history_filter_key(filter));
  config.sort_order = sort_oldest_first ? "oldest" : "newest";
  config.layout = list_layout ? "list" : "grid";
}

std::vector<const HistoryItem*> HistoryViewState::visible_items() const {
  std::vector<const HistoryItem*> out;
  for (const HistoryItem& item : items) {
    if (history_filter_admits(filter, item)) out.push_back(&item);
  }
  if (sort_oldest_first) std::ranges::reverse(out);
  return out;
}

HistoryViewState::Move HistoryViewState::move_selection(std::int64_t step) {
  const std::size_t count = visible_items().size();
  if (count == 0) return Move::None;
  const bool was_shown = selection_shown;
  selection_shown = true;
  std::int64_t next = static_cast<std::int64_t>(selected_index) + step;
  next = std::clamp<std::int64_t>(next, 0, static_cast<std::int64_t>(count) - 1);
  if (static_cast<std::size_t>(next) != selected_index) {
    selected_index = static_cast<std::size_t>(next);
    return Move::Moved;
  }
  return was_shown ? Move::None : Move::Highlighted;
}

void HistoryViewState::set_filter(HistoryFilter next) {
  filter = next;
  selected_index = 0;
}

void HistoryViewState::toggle_sort_order() {
  sort_oldest_first = !sort_oldest_first;
  selected_index = 0;
}

void HistoryViewState::clamp_selection() {
  const std::size_t count = visible_items().size();
  selected_index = count == 0 ? 0 : std::min(selected_index, count - 1);
}

HistoryRowLayout history_row_layout(float u, bool polish_available) {
  HistoryRowLayout layout;
  if (u >= 320) {
    layout.row_end_buttons = true;
    layout.polish_button = u >= 360 && polish_available;
    return layout;
  }
  const float w = std::max(u - 24 - 16, 0.0f);
  if (w < 158) {
    layout.stacked = true;
    layout.thumbnail_width = std::min(w, 80.0f);
    return layout;
  }
  layout.thumbnail_width = std::min(80.0f, std::max(w - 12 - 90, 0.0f));
  return layout;
}

}  // namespace kestrova
