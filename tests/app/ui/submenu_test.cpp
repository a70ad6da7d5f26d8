// Child menus of the kit's menu on a private X server, driven with xdotool as a user would: opened by the
// pointer and by the keyboard, flipped at the monitor's right edge, closed one level at a time.

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QPointer>

#include "app/ui/menu_host.h"
#include "support/qt_app.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using test::pump_until;

constexpr int kRow = 28, kPad = 4;  // row height and the menu's padding

TEST(SubmenuGeometry, RightOfTheParentElseLeftAndAlwaysInside) {
  const QRectF parent(100, 50, 160, 200);
  const QSizeF size(160, 120);
  // The window and work area left over, the parent row's top, where the child lands.
  const std::tuple<const char*, QRectF, qreal, QPointF> cases[] = {
      {"room on the right", {8, 8, 784, 584}, 78, {260, 74}},
      {"flipped at the right edge", {-100, 8, 508, 584}, 78, {-60, 74}},
      {"no room either side: as far right as fits", {8, 8, 300, 584}, 78, {148, 74}},
      {"kept above the bottom", {8, 8, 784, 200}, 180, {260, 88}},
      {"kept below the top", {8, 60, 784, 584}, 40, {260, 60}},
  };
  for (const auto& [what, bounds, row_top, expected] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(submenu_geometry(parent, row_top, size, bounds).topLeft(), expected);
  }
}

class Submenus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    app_ = test::make_qt_app_on_display<QApplication>(x_.display());
  }
  void TearDown() override {
    window_.reset();
    app_.reset();
  }

  // A window at `at` (it may reach past the screen), its menu at `position` with a child two levels deep.
  MenuView* open_menu(QRect at, QPointF position) {
    window_ = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window_->setGeometry(at);
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(pump_until([&] { return window_->isActiveWindow(); }));
    state_.on_change = [this] { render_positioned_menu(state_, *window_); };
    auto chose = [this](const char* what) { return [this, what] { chosen_.push_back(what); }; };
    MenuOptions options;
    options.position = position;
    state_.open(options,
                {MenuItem::item("Copy", chose("Copy")),
                 MenuItem::submenu_item(
                     "Export", {MenuItem::item("PNG", chose("PNG")), MenuItem::item("JPEG", chose("JPEG")),
                                MenuItem::submenu_item("More", {MenuItem::item("WebP", chose("WebP"))})}),
                 MenuItem::item("Delete", chose("Delete"))});
    MenuView* view = render_positioned_menu(state_, *window_);
    EXPECT_TRUE(view && pump_until([&] { return view->isVisible(); }));
    return view;
  }
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    test::run_command(args, x_.env());
  }
  // Moves the real pointer to the middle of `row` of `menu` (and clicks when asked).
  void point_at(MenuView& menu, int row, bool click = false) {
    const QPoint at = menu.mapToGlobal(QPoint(40, kPad + row * kRow + kRow / 2));
    std::vector<std::string> args{"mousemove", std::to_string(at.x()), std::to_string(at.y())};
    if (click) args.insert(args.end(), {"click", "1"});
    xdotool(args);
  }
  void keys(std::vector<std::string> names) {
    names.insert(names.begin(), "key");
    xdotool(names);
  }

  test::XvfbServer x_{800, 600};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QWidget> window_;
  MenuState state_;
  std::vector<std::string> chosen_;
};

TEST_F(Submenus, ThePointerOpensAChildBesideItsRowAndChoosesInIt) {
  MenuView* menu = open_menu(QRect(0, 0, 600, 400), QPointF(20, 20));
  point_at(*menu, 0);
  ASSERT_TRUE(pump_until([&] { return menu->highlighted() == 0u; }));
  EXPECT_EQ(menu->submenu(), nullptr);
  point_at(*menu, 1);
  ASSERT_TRUE(pump_until([&] { return menu->submenu() && menu->submenu()->isVisible(); }));
  QPointer<MenuView> child = menu->submenu();
  // To the right, its first row level with "Export".
  EXPECT_EQ(child->geometry().left(), menu->geometry().right() + 1);
  EXPECT_EQ(child->y() + kPad, menu->y() + kPad + kRow);
  // Clicking the row with child rows does not act; the pointer on another row closes the child.
  point_at(*menu, 1, true);
  point_at(*menu, 2);
  ASSERT_TRUE(pump_until([&] { return child.isNull(); }));
  EXPECT_TRUE(chosen_.empty());

  point_at(*menu, 1);
  ASSERT_TRUE(pump_until([&] { return menu->submenu() != nullptr; }));
  child = menu->submenu();
  point_at(*child, 1, true);
  ASSERT_TRUE(pump_until([&] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"JPEG"});

  // The child goes with its parent.
  state_.close();
  state_.finish_exit();
  render_positioned_menu(state_, *window_);
  EXPECT_TRUE(pump_until([&] { return child.isNull(); }));
}

TEST_F(Submenus, KeysOpenChildrenAndEscapeClosesOneLevelAtATime) {
  MenuView* menu = open_menu(QRect(0, 0, 600, 400), QPointF(20, 20));
  menu->setFocus();
  ASSERT_TRUE(pump_until([&] { return menu->hasFocus(); }));
  keys({"Down", "Down", "Right"});
  ASSERT_TRUE(pump_until([&] { return menu->submenu() && menu->submenu()->hasFocus(); }));
  MenuView* child = menu->submenu();
  EXPECT_EQ(child->highlighted(), 0u);
  keys({"Down", "Down", "Return"});  // "More" opens its own child
  ASSERT_TRUE(pump_until([&] { return child->submenu() && child->submenu()->hasFocus(); }));
  QPointer<MenuView> grandchild = child->submenu();
  EXPECT_EQ(grandchild->geometry().left(), child->geometry().right() + 1);

  keys({"Escape"});
  ASSERT_TRUE(pump_until([&] { return grandchild.isNull() && child->hasFocus(); }));
  EXPECT_TRUE(state_.is_open());
  QPointer<MenuView> watched = child;
  keys({"Left"});
  ASSERT_TRUE(pump_until([&] { return watched.isNull() && menu->hasFocus(); }));
  EXPECT_TRUE(state_.is_open());
  keys({"Right", "Return"});  // back in, "PNG" chosen through the state
  ASSERT_TRUE(pump_until([&] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"PNG"});
  keys({"Escape"});
  ASSERT_TRUE(pump_until([&] { return menu->hasFocus(); }));
  keys({"Escape"});
  EXPECT_TRUE(pump_until([&] { return !state_.is_open(); }));
}

// The window reaches past the screen's right edge: there is room in the window, none on the monitor.
TEST_F(Submenus, AChildFlipsToTheLeftAtTheMonitorsRightEdge) {
  MenuView* menu = open_menu(QRect(300, 100, 600, 300), QPointF(300, 20));
  ASSERT_EQ(menu->mapToGlobal(QPoint(menu->width(), 0)).x(), 760);
  point_at(*menu, 1);
  ASSERT_TRUE(pump_until([&] { return menu->submenu() && menu->submenu()->isVisible(); }));
  MenuView* child = menu->submenu();
  EXPECT_EQ(child->geometry().right() + 1, menu->geometry().left());
  const QRect on_screen(child->mapToGlobal(QPoint(0, 0)), child->size());
  EXPECT_GE(on_screen.left(), 8);
  EXPECT_LE(on_screen.right(), 800 - 8);
}

}  // namespace
}  // namespace kestrova
