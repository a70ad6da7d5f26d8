// The history window's rules apart from its widgets: ages, the keyboard selection, filter and order, the
// preferences and the row layout.

#include "app/windows/history/history_view_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

HistoryItem item(std::string id, HistoryItemKind kind, std::int64_t timestamp = 0) {
  HistoryItem out;
  out.id = std::move(id);
  out.type = kind;
  out.timestamp = timestamp;
  out.original_path = "/captures/" + out.id;
  return out;
}

std::vector<std::string> ids(const HistoryViewState& state) {
  std::vector<std::string> out;
  for (const HistoryItem* i : state.visible_items()) out.push_back(i->id);
  return out;
}

TEST(FormatRelativeTime, Table) {
  const std::int64_t now = 1'700'000'000'000;
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "Just now"},           {59'999, "Just now"},       {60'000, "1 minute ago"},
      {119'999, "1 minute ago"}, {120'000, "2 minutes ago"}, {3'599'999, "59 minutes ago"},
      {3'600'000, "1 hour ago"}, {7'200'000, "2 hours ago"}, {86'399'999, "23 hours ago"},
      {86'400'000, "1 day ago"}, {172'799'999, "1 day ago"}, {172'800'000, "2 days ago"},
      {-5'000, "Just now"},      {-400'000'000, "Just now"},
  };
  for (const auto& [age, text] : cases) {
    SCOPED_TRACE(age);
    EXPECT_EQ(format_relative_time(now - age, now), text);
  }
  // Stamps at the ends of the range neither overflow nor read as recent.
  EXPECT_EQ(format_relative_time(INT64_MIN, INT64_MAX), fmt::format("{} days ago", INT64_MAX / 86'400'000));
  EXPECT_EQ(format_relative_time(INT64_MAX, INT64_MIN), "Just now");
}

TEST(HistoryViewState, KeysInATwoColumnGrid) {
  HistoryViewState state;
  for (int i = 0; i < 5; ++i) state.items.push_back(item(std::to_string(i), HistoryItemKind::Screenshot));
  using Move = HistoryViewState::Move;

  // A first "up" only shows the selection where it is; a second does nothing.
  EXPECT_EQ(state.move_selection(-2), Move::Highlighted);
  EXPECT_TRUE(state.selection_shown);
  EXPECT_EQ(state.move_selection(-2), Move::None);

  struct Step {
    std::int64_t step;
    std::size_t want;
  };
  for (const Step& s :
       {Step{2, 2}, Step{2, 4}, Step{2, 4}, Step{-1, 3}, Step{-2, 1}, Step{-2, 0}, Step{1, 1}, Step{-2, 0}}) {
    state.move_selection(s.step);
    EXPECT_EQ(state.selected_index, s.want) << s.step;
  }

  // "down" on a fresh window moves at once.
  HistoryViewState fresh;
  fresh.items = state.items;
  EXPECT_EQ(fresh.move_selection(2), Move::Moved);
  EXPECT_EQ(fresh.selected_index, 2u);

  HistoryViewState empty;
  EXPECT_EQ(empty.move_selection(1), Move::None);
  EXPECT_FALSE(empty.selection_shown);
}

TEST(HistoryViewState, FilterOrderAndLayout) {
  HistoryViewState state;
  // Stored newest first, timestamps out of order on purpose: the order is the file's.
  state.items = {item("a", HistoryItemKind::Screenshot, 5), item("b", HistoryItemKind::Video, 9),
                 item("c", HistoryItemKind::Screenshot, 1), item("d", HistoryItemKind::Video, 7)};
  EXPECT_EQ(ids(state), (std::vector<std::string>{"a", "b", "c", "d"}));

  state.selected_index = 3;
  state.toggle_layout();
  EXPECT_EQ(state.selected_index, 3u);  // the layout keeps the selection

  state.toggle_sort_order();
  EXPECT_EQ(ids(state), (std::vector<std::string>{"d", "c", "b", "a"}));
  EXPECT_EQ(state.selected_index, 0u);

  state.selected_index = 1;
  state.set_filter(HistoryFilter::Screenshots);
  EXPECT_EQ(ids(state), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(state.selected_index, 0u);
  state.set_filter(HistoryFilter::Videos);
  EXPECT_EQ(ids(state), (std::vector<std::string>{"d", "b"}));

  // Deleting the last visible item pulls the selection back.
  state.selected_index = 1;
  std::erase_if(state.items, [](const HistoryItem& i) { return i.id == "b"; });
  state.clamp_selection();
  EXPECT_EQ(state.selected_index, 0u);
  state.items.clear();
  state.clamp_selection();
  EXPECT_EQ(state.selected_index, 0u);
}

TEST(HistoryViewState, Preferences) {
  struct Case {
    HistoryConfig stored;
    HistoryFilter filter;
    bool oldest, list;
  };
  const Case cases[] = {
      {{.filter = "screenshot", .sort_order = "oldest", .layout = "list"},
       HistoryFilter::Screenshots,
       true,
       true},
      {{.filter = "video", .sort_order = "newest", .layout = "grid"}, HistoryFilter::Videos, false, false},
      {{.filter = "Video", .sort_order = "OLDEST", .layout = "List"}, HistoryFilter::All, false, false},
      {{.filter = "", .sort_order = "", .layout = ""}, HistoryFilter::All, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.filter);
    const HistoryViewState state = HistoryViewState::from_preferences(c.stored);
    EXPECT_EQ(state.filter, c.filter);
    EXPECT_EQ(state.sort_oldest_first, c.oldest);
    EXPECT_EQ(state.list_layout, c.list);
  }
  // Bogus words are written back as the words they stood for.
  HistoryConfig written{.filter = "x", .sort_order = "y", .layout = "z"};
  HistoryViewState::from_preferences(written).write_preferences(written);
  EXPECT_EQ(written.filter, "all");
  EXPECT_EQ(written.sort_order, "newest");
  EXPECT_EQ(written.layout, "grid");
}

TEST(HistoryRowLayout, ByWidth) {
  struct Case {
    float width;
    bool polish;
    HistoryRowLayout want;
  };
  const Case cases[] = {
      {300, true, {80, false, false, false}},   // thumbnails min(80, 158); buttons over the thumbnail
      {190, true, {80, true, false, false}},    // stacked
      {100, true, {60, true, false, false}},    // stacked, narrower than a thumbnail
      {250, false, {80, false, false, false}},  // 250 - 40 - 102 = 108
      {215, false, {73, false, false, false}},  // 215 - 40 - 102 = 73
      {340, true, {80, false, true, false}},    // row-end buttons, no Polish yet
      {360, true, {80, false, true, true}},     // Polish from 360 when a preset exists
      {360, false, {80, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.polish);
    EXPECT_EQ(history_row_layout(c.width, c.polish), c.want);
  }
}

}  // namespace
}  // namespace kestrova
