// The real tray menu window on Qt's offscreen platform against the fake daemon: the desktop icons row
// names what choosing it will do, read from the menu the window shows.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>

#include "app/capture/desktop_icons.h"
#include "app/daemon/daemon_client.h"
#include "app/shell/default_shell_services.h"
#include "app/shell/tray_menu_window.h"
#include "app/ui/menu_view.h"
#include "support/app_context_test.h"
#include "support/fake_daemon.h"

namespace kestrova {
namespace {

class TrayMenuWindowTest : public test::AppContextTest {
 protected:
  void SetUp() override {
    test::AppContextTest::SetUp();
    context_.services = default_shell_services();
    context_.services.arm_idle_reclaim = [](AppContext&) {};
    test::FakeDaemonScript().install_here(dir_.path(), FAKE_DAEMON_PATH);
    daemon_ = DaemonClient::create(daemon_command());
    ASSERT_TRUE(daemon_->spawn());
  }
  void TearDown() override {
    if (desktop_icons_hidden()) toggle_desktop_icons(*daemon_);
    daemon_->shutdown();
  }

  // Opens the menu (a click on the icon), reads its rows and hides it again (the second click).
  std::vector<std::string> menu_labels() {
    open_tray_menu(context_, std::nullopt);
    std::vector<std::string> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      // MenuView has no meta-object of its own: findChildren would match every widget.
      for (QWidget* child : top->findChildren<QWidget*>())
        if (auto* view = dynamic_cast<MenuView*>(child))
          for (const MenuItem& item : view->items()) out.push_back(item.label);
    }
    open_tray_menu(context_, std::nullopt);
    return out;
  }
  static bool has(const std::vector<std::string>& labels, const char* label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  }

  std::shared_ptr<DaemonClient> daemon_;
};

TEST_F(TrayMenuWindowTest, TheDesktopIconsRowFollowsTheIcons) {
  std::vector<std::string> labels = menu_labels();
  ASSERT_TRUE(has(labels, "Hide Desktop Icons"));
  EXPECT_FALSE(has(labels, "Show Desktop Icons"));

  // What the row's intent does: the icons are hidden, and the next opening offers them back.
  toggle_desktop_icons(*daemon_);
  ASSERT_TRUE(desktop_icons_hidden());
  labels = menu_labels();
  EXPECT_TRUE(has(labels, "Show Desktop Icons"));
  EXPECT_FALSE(has(labels, "Hide Desktop Icons"));

  toggle_desktop_icons(*daemon_);
  ASSERT_FALSE(desktop_icons_hidden());
  EXPECT_TRUE(has(menu_labels(), "Hide Desktop Icons"));
}

}  // namespace
}  // namespace kestrova
