// Showing windows again after a capture, on a private X server without and with a window manager
// (openbox): what the server says is mapped, focused and on top.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QEvent>
#include <QInputEvent>
#include <QPointer>
#include <QWidget>

#include "app/context/app_context.h"
#include "app/ui/window_chrome.h"
#include "app/ui/window_present.h"
#include "support/openbox.h"
#include "support/qt_app.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using test::pump_until;

enum class Manager { None, Openbox };

class PresentWindow : public ::testing::TestWithParam<Manager> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    if (GetParam() == Manager::Openbox) {
      wm_.emplace(x_);
      ASSERT_TRUE(wm_->ok());
    }
    app_ = test::make_qt_app_on_display<QApplication>(x_.display());
  }
  void TearDown() override { app_.reset(); }

  std::string run(std::vector<std::string> argv) {
    QApplication::sync();
    std::string out = test::run_command(std::move(argv), x_.env()).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  bool viewable(QWidget& w) {
    return run({"xwininfo", "-id", std::to_string(w.winId())}).find("Map State: IsViewable") !=
           std::string::npos;
  }
  // The X input focus is this window (or, under a manager, its frame's client: the same id).
  bool focused(QWidget& w) { return run({"xdotool", "getwindowfocus"}) == std::to_string(w.winId()); }

  // Whether `top` is stacked above `below`: in the manager's stacking list, or without one, the window
  // the server finds under the pointer at `top`'s middle.
  bool above(QWidget& top, QWidget& below) {
    if (GetParam() == Manager::Openbox) {
      const std::string list = run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
      const auto hex = [](QWidget& w) {
        return QString::asprintf("0x%llx", static_cast<unsigned long long>(w.winId())).toStdString();
      };
      const auto t = list.find(hex(top)), b = list.find(hex(below));
      return t != std::string::npos && b != std::string::npos && t > b;
    }
    const QPoint middle = top.geometry().center();
    const std::string where = run({"xdotool", "mousemove", std::to_string(middle.x()),
                                   std::to_string(middle.y()), "getmouselocation", "--shell"});
    return where.ends_with("WINDOW=" + std::to_string(top.winId()));
  }

  QWidget* make_window(const char* title, QRect at, Qt::WindowFlags flags = Qt::Window) {
    auto* w = new QWidget(nullptr, flags);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(title);
    w->setGeometry(at);
    return w;
  }

  test::XvfbServer x_{800, 600};
  std::optional<test::Openbox> wm_;
  std::unique_ptr<QApplication> app_;
};

TEST_P(PresentWindow, AHiddenOrMinimisedWindowComesBackActiveAndAGoneOneIsFalse) {
  QPointer<QWidget> editor = make_window("editor", QRect(100, 100, 300, 200));
  QPointer<QWidget> other = make_window("other", QRect(450, 100, 200, 200));
  other->show();
  other->activateWindow();
  ASSERT_TRUE(pump_until([&] { return viewable(*other) && focused(*other); }));

  // Hidden during the capture, then presented.
  EXPECT_TRUE(present_window(editor));
  EXPECT_TRUE(pump_until([&] { return viewable(*editor) && focused(*editor) && editor->isActiveWindow(); }));

  if (GetParam() == Manager::Openbox) {
    editor->showMinimized();
    ASSERT_TRUE(pump_until([&] { return !viewable(*editor); }));
    other->activateWindow();
    ASSERT_TRUE(pump_until([&] { return focused(*other); }));
    EXPECT_TRUE(present_window(editor));
    EXPECT_TRUE(pump_until([&] { return viewable(*editor) && focused(*editor) && !editor->isMinimized(); }));
  }

  editor->close();
  ASSERT_TRUE(pump_until([&] { return editor.isNull(); }));
  EXPECT_FALSE(present_window(editor));
  EXPECT_FALSE(present_overlay_window(editor, true));
  delete other.data();
}

TEST_P(PresentWindow, AnOverlayComesBackOnTopWhereItWasAndTakesTheFocusOnlyWhenAsked) {
  QPointer<QWidget> other = make_window("other", QRect(50, 50, 400, 300));
  other->show();
  other->activateWindow();
  ASSERT_TRUE(pump_until([&] { return viewable(*other) && focused(*other); }));
  const QRect at(120, 90, 200, 150);
  QPointer<QWidget> overlay = make_window("overlay", at, Qt::Tool | Qt::FramelessWindowHint);

  EXPECT_TRUE(present_overlay_window(overlay, false));
  ASSERT_TRUE(pump_until([&] { return viewable(*overlay); }));
  EXPECT_EQ(overlay->geometry(), at);
  EXPECT_TRUE(overlay->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // The focus stayed where it was.
  QApplication::processEvents();
  EXPECT_TRUE(focused(*other));
  // The server stacks the overlay above the other window.
  EXPECT_TRUE(pump_until([&] { return above(*overlay, *other); }));
  if (GetParam() == Manager::Openbox) {
    EXPECT_NE(
        run({"xprop", "-id", std::to_string(overlay->winId()), "_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE"),
        std::string::npos);
  }

  // Shown again with the focus flag: it takes the focus.
  overlay->hide();
  ASSERT_TRUE(pump_until([&] { return !viewable(*overlay); }));
  EXPECT_TRUE(present_overlay_window(overlay, true));
  EXPECT_TRUE(pump_until([&] { return viewable(*overlay) && focused(*overlay); }));
  EXPECT_EQ(overlay->geometry(), at);
  delete overlay.data();
  delete other.data();
}

// The X time of the last button release Qt delivered.
class ReleaseTime : public QObject {
 public:
  unsigned long time = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) time = static_cast<QInputEvent*>(event)->timestamp();
    return QObject::eventFilter(watched, event);
  }
};

// After a user action the application noted, a window it presents carries that action's time as its
// _NET_WM_USER_TIME and takes the focus: through the window manager's activation, or by itself without one.
TEST_P(PresentWindow, APresentedWindowCarriesTheLatestUserActionsTime) {
  track_user_input_times(*app_);
  ReleaseTime release;
  app_->installEventFilter(&release);
  QPointer<QWidget> other = make_window("other", QRect(450, 100, 200, 200));
  other->show();
  other->activateWindow();
  ASSERT_TRUE(pump_until([&] { return viewable(*other) && focused(*other); }));
  run({"xdotool", "mousemove", "--sync", "550", "200", "click", "1"});
  ASSERT_TRUE(pump_until([&] { return release.time != 0; }));

  QPointer<QWidget> editor = make_window("editor", QRect(100, 100, 300, 200));
  EXPECT_TRUE(present_window(editor));
  EXPECT_TRUE(pump_until([&] { return viewable(*editor) && focused(*editor) && editor->isActiveWindow(); }));
  if (GetParam() == Manager::Openbox) {
    // Where Qt keeps it: on the window _NET_WM_USER_TIME_WINDOW names, else the window itself.
    std::string holder = std::to_string(editor->winId());
    const std::string named = run({"xprop", "-id", holder, "-notype", "_NET_WM_USER_TIME_WINDOW"});
    if (const auto hash = named.find("# "); hash != std::string::npos) holder = named.substr(hash + 2);
    EXPECT_EQ(run({"xprop", "-id", holder, "-notype", "_NET_WM_USER_TIME"}),
              "_NET_WM_USER_TIME = " + std::to_string(release.time));
  }
  app_->removeEventFilter(&release);
  delete editor.data();
  delete other.data();
}

// Bringing the application to the front brings the window it presented last, or the one the user went to
// after it, on top and focused, above the application's other windows; a window shown without the focus (a
// toolbar, a pin) does not take it.
TEST_P(PresentWindow, ActivatingTheApplicationFrontsItsLatestWindow) {
  std::vector<QPointer<QWidget>> windows;
  for (int i = 0; i < 6; ++i) {
    windows.emplace_back(make_window("older", QRect(40 + 30 * i, 40 + 20 * i, 300, 200)));
    EXPECT_TRUE(present_window(windows.back()));
  }
  QPointer<QWidget> newest = make_window("newest", QRect(200, 150, 300, 200));
  EXPECT_TRUE(present_window(newest));
  QPointer<QWidget> toolbar = make_window("toolbar", QRect(500, 20, 200, 60), Qt::Tool | Qt::FramelessWindowHint);
  show_window_uncloaked(*toolbar, false);
  ASSERT_TRUE(pump_until([&] { return viewable(*newest) && viewable(*toolbar) && focused(*newest); }));

  AppContext context;
  const auto fronted = [&](QWidget& front) {
    return pump_until([&] {
      if (!focused(front)) return false;
      for (const auto& w : windows)
        if (w != &front && !above(front, *w)) return false;
      return true;
    });
  };
  activate_application(context);
  EXPECT_TRUE(fronted(*newest));

  // The user goes to an older window; the next activation keeps it in front.
  windows.push_back(newest);
  QWidget& chosen = *windows[2];
  chosen.raise();
  chosen.activateWindow();
  ASSERT_TRUE(pump_until([&] { return focused(chosen) && chosen.isActiveWindow(); }));
  activate_application(context);
  EXPECT_TRUE(fronted(chosen));
  QApplication::processEvents();
  EXPECT_FALSE(focused(*toolbar));

  delete toolbar.data();
  for (const auto& w : windows) delete w.data();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, PresentWindow, ::testing::Values(Manager::None, Manager::Openbox),
                         [](const auto& info) {
                           return info.param == Manager::None ? "NoManager" : "Openbox";
                         });

}  // namespace
}  // namespace kestrova
