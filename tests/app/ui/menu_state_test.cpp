#include "app/ui/menu_state.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  MenuState::Clock clock() {
    return [this] { return now; };
  }
};

MenuOptions with_id(const char* id) {
  MenuOptions o;
  o.id = id;
  return o;
}

TEST(MenuState, ClosingLastsOneHundredMillisecondsAndTheTriggerDoesNotReopenAtOnce) {
  FakeClock t;
  MenuState state(t.clock());
  int redraws = 0;
  state.on_change = [&] { ++redraws; };
  std::vector<std::string> ran;
  auto items = [&] {
    return std::vector<MenuItem>{MenuItem::item("a", [&] { ran.push_back("a"); }), MenuItem::separator(),
                                 MenuItem::header("h"), MenuItem::item("off", [&] { ran.push_back("off"); }),
                                 MenuItem::item("none")};
  };
  std::vector<MenuItem> rows = items();
  rows[3].disabled = true;

  state.toggle(with_id("menu-a"), rows);
  EXPECT_TRUE(state.is_open_with_id("menu-a"));
  EXPECT_EQ(state.open_count(), 1u);
  // Only an enabled row with an action acts.
  EXPECT_TRUE(state.confirm(0));
  for (std::size_t row : {1u, 2u, 3u, 4u, 99u}) EXPECT_FALSE(state.confirm(row)) << row;
  EXPECT_EQ(ran, std::vector<std::string>{"a"});

  // A click outside dismisses the menu; the same click on its trigger toggles nothing.
  state.dismiss();
  EXPECT_FALSE(state.is_open());
  EXPECT_TRUE(state.is_visible());
  EXPECT_FALSE(state.confirm(0));  // a closing menu's rows are inert
  state.toggle(with_id("menu-a"), rows);
  EXPECT_FALSE(state.is_open());
  t.now += 99ms;
  EXPECT_TRUE(state.is_visible());
  t.now += 1ms;
  EXPECT_FALSE(state.is_visible());
  EXPECT_EQ(state.current(), nullptr);
  // The next click opens it.
  state.toggle(with_id("menu-a"), rows);
  EXPECT_TRUE(state.is_open_with_id("menu-a"));

  // Another trigger replaces the open menu at once; its own trigger closes it.
  state.toggle(with_id("menu-b"), items());
  EXPECT_TRUE(state.is_open_with_id("menu-b"));
  EXPECT_FALSE(state.is_open_with_id("menu-a"));
  state.toggle(with_id("menu-b"), items());
  EXPECT_FALSE(state.is_open());
  EXPECT_FALSE(state.just_closed());  // closed by its trigger, not by its own dismissal
  EXPECT_GE(redraws, 5);

  // A positioned menu (no id) toggles by whether any menu is open.
  t.now += 1s;
  state.toggle(MenuOptions{}, items());
  EXPECT_TRUE(state.is_open());
  state.toggle(MenuOptions{}, items());
  EXPECT_FALSE(state.is_open());
}

TEST(MenuState, MarksAndDeviceMenuOptions) {
  MenuItem both = MenuItem::item("x");
  both.checked = true;
  both.selected = true;
  MenuItem radio = MenuItem::item("y");
  radio.selected = true;
  EXPECT_EQ(menu_item_mark(both), MenuMark::Check);
  EXPECT_EQ(menu_item_mark(radio), MenuMark::Dot);
  EXPECT_EQ(menu_item_mark(MenuItem::item("z")), MenuMark::None);
  const MenuOptions o = menu_placement_options("camera");
  EXPECT_EQ(o.min_width, 224);
  EXPECT_EQ(o.max_width, 256);
  EXPECT_EQ(o.max_height, 224);
  EXPECT_EQ(o.position, QPointF(-104, 8));
  EXPECT_TRUE(o.neutral);
  EXPECT_FALSE(o.compact);
}

}  // namespace
}  // namespace kestrova
