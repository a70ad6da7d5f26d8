/*
 * Checks where a menu is placed, as plain arithmetic on rectangles, and then how a menu's view
 * follows its state. The tests play the part of the owning view: they open or toggle the MenuState
 * and call a render function, which returns the view for the current opening or null. Time comes
 * from a variable moved by hand, so the closing period can be tested to the millisecond. A render
 * call is needed after a state change, because it is what creates, keeps or removes the view.
 */
#include "app/ui/menu_host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include "support/qt_app.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

TEST(MenuGeometry, TheCornerSitsAtTheAnchorAndTheMenuStaysEightPixelsInside) {
  struct Case {
    const char* name;
    QPointF anchor;
    QPointF position;
    std::optional<QPointF> offset;
    // Selects the menu corner that sits on the anchor: 0 top-left, 1 top-right, 2 bottom-left, 3
    // bottom-right.
    std::uint8_t placement;
    QSizeF size;
    QRectF expected;
  };
  const QSizeF window(400, 300);
  // Position and offset are added to the anchor, then the result is kept 8 pixels inside. Anchor
  // 350 with width 120 is pulled back to 400 - 120 - 8 = 272. A menu larger than the window cannot
  // meet both margins, and the top-left one wins.
  const Case cases[] = {
      {"top-left, down", {100, 50}, {0, 4}, {}, 0, {120, 80}, {100, 54, 120, 80}},
      {"top-right", {300, 50}, {0, 0}, {}, 1, {120, 80}, {180, 50, 120, 80}},
      {"bottom-left, up", {100, 200}, {0, -4}, {}, 2, {120, 80}, {100, 116, 120, 80}},
      {"bottom-right, up", {300, 200}, {0, 0}, {}, 3, {120, 80}, {180, 120, 120, 80}},
      {"offset moves it further", {100, 50}, {0, 4}, QPointF(10, 6), 0, {120, 80}, {110, 60, 120, 80}},
      {"past the right edge", {350, 50}, {0, 0}, {}, 0, {120, 80}, {272, 50, 120, 80}},
      {"past the bottom", {100, 280}, {0, 8}, {}, 0, {120, 80}, {100, 212, 120, 80}},
      {"past the top-left", {2, 2}, {-104, 8}, {}, 0, {120, 80}, {8, 10, 120, 80}},
      {"larger than the window", {0, 0}, {0, 0}, {}, 0, {500, 400}, {8, 8, 500, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuOptions o;
    o.position = c.position;
    o.offset = c.offset;
    o.placement = c.placement;
    EXPECT_EQ(menu_geometry(c.anchor, o, c.size, window), c.expected);
  }
}

class MenuHostTest : public ::testing::Test {
 protected:
  // A process can hold one QApplication, so the suite shares it and releases it to live until the
  // process ends.
  static void SetUpTestSuite() { app_ = test::make_qt_app<QApplication>().release(); }
  static inline QApplication* app_ = nullptr;

  void SetUp() override {
    window.resize(400, 300);
    // The object name is the key by which a render call finds its trigger.
    mic.setObjectName("mic");
    mic.setGeometry(300, 250, 40, 20);
    camera.setObjectName("camera");
    camera.setGeometry(20, 20, 40, 20);
    window.show();
    // The view lays itself out again whenever the state changes.
    state.on_change = [this] { layouts++; };
  }

  std::vector<MenuItem> rows() {
    return {MenuItem::item("Built-in", [this] { chosen.push_back("Built-in"); }), MenuItem::separator(),
            MenuItem::item("USB", [this] { chosen.push_back("USB"); })};
  }

  // Declared before the state, whose clock reads it.
  std::chrono::steady_clock::time_point now{};
  MenuState state{[this] { return now; }};
  QWidget window;
  // Declared after the window, so they are destroyed first and detach themselves; the window then
  // has no member left to delete as its child.
  QPushButton mic{&window}, camera{&window};
  std::vector<std::string> chosen;
  int layouts = 0;
};

TEST_F(MenuHostTest, AnAnchoredMenuShowsUnderItsTriggerOnlyAndClosesAfterItsPeriod) {
  EXPECT_EQ(render_menu_for(state, window, "mic"), nullptr);
  state.toggle(menu_placement_options("mic"), rows());
  EXPECT_EQ(render_menu_for(state, window, "camera"), nullptr);  // not this trigger's
  MenuView* view = render_menu_for(state, window, "mic");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ(window.children().back(), view);  // above the rest
  // Bottom-left of the trigger (300, 270) moved by (-104, 8), then kept 8 px inside the right and bottom.
  EXPECT_EQ(view->geometry().x(), 400 - 8 - 224);
  // QRect::bottom() is the last row inside the rectangle, hence the added 1.
  EXPECT_EQ(view->geometry().bottom() + 1, 300 - 8);
  EXPECT_EQ(view->width(), 224);
  // The same opening keeps its view.
  EXPECT_EQ(render_menu_for(state, window, "mic"), view);

  // A click on a row acts; then Escape dismisses: still drawn, rows inert, the trigger does not reopen it.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // sendEvent delivers at once, so no pumping is needed: Down marks the first row and Return runs
  // it.
  QApplication::sendEvent(view, &down);
  QApplication::sendEvent(view, &enter);
  EXPECT_EQ(chosen, std::vector<std::string>{"Built-in"});
  QApplication::sendEvent(view, &escape);
  EXPECT_EQ(state.just_closed(), "mic");
  EXPECT_EQ(render_menu_for(state, window, "mic"), view);
  QApplication::sendEvent(view, &enter);
  EXPECT_EQ(chosen.size(), 1u);
  // A toggle while the menu is closing leaves it closed, so the press that dismissed it cannot
  // bring it back.
  state.toggle(menu_placement_options("mic"), rows());
  EXPECT_FALSE(state.is_open());

  // The period is 100 ms: at 99 the view is still handed out, one more ends it.
  now += 99ms;
  EXPECT_EQ(render_menu_for(state, window, "mic"), view);
  now += 1ms;
  // The host asks for the layout that removes it.
  const int before = layouts;
  QElapsedTimer waited;
  waited.start();
  // The wait runs in real time, at most ten seconds, because the test's clock stands still.
  while (layouts == before && waited.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_GT(layouts, before);
  EXPECT_EQ(render_menu_for(state, window, "mic"), nullptr);
  EXPECT_FALSE(view->isVisible());  // deleted once control is back in the event loop

  // Opened again: a new view, upwards for placement 2 from the trigger's top-left.
  MenuOptions up = menu_placement_options("camera");
  up.placement = 2;
  up.position = QPointF(0, -4);
  state.toggle(up, rows());
  MenuView* again = render_menu_for(state, window, "camera");
  ASSERT_NE(again, nullptr);
  // The trigger's top is 20, so the menu's bottom would sit at 16 and its top above the window;
  // the margin moves it to 8.
  EXPECT_EQ(again->geometry().topLeft(), QPoint(20, 8));  // would be above the window
}

TEST_F(MenuHostTest, APositionedMenuIsPlacedFromTheWindowOrigin) {
  MenuOptions o;
  o.position = QPointF(40, 30);
  state.open(o, rows());
  // A menu opened without a trigger belongs to none, so asking for one by name gives null.
  EXPECT_EQ(render_menu_for(state, window, "mic"), nullptr);
  MenuView* view = render_positioned_menu(state, window);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->geometry().topLeft(), QPoint(40, 30));
  // Opening again replaces the positioned menu, and from here only the named trigger's render call
  // returns a view.
  state.open(menu_placement_options("mic"), rows());
  EXPECT_EQ(render_positioned_menu(state, window), nullptr);
  MenuView* anchored = render_menu_for(state, window, "mic");
  ASSERT_NE(anchored, nullptr);
  EXPECT_NE(anchored, view);  // a new opening, a new view
}

}  // namespace
}  // namespace kestrova
