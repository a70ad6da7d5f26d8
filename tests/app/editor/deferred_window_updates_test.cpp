// The small updates that run later inside a window: they wait for the current event, then act on the entity
// as it is then, and do nothing once the window or the entity is gone.
#include "app/windows/editor/deferred_window_updates.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include "support/qt_app.h"

namespace kestrova {
namespace {

// Checks work that is queued with defer_window_update on a window object and a shared entity. A
// test queues a closure, runs the event loop through pump(), then reads what its fakes recorded.
// The Pin and Window fakes write into the one events_ list, so the order of calls across both
// shows in a single comparison, while Cards and Focus keep records of their own. The application
// object has to exist before events can be pumped, which is why the suite's setup creates it.
class DeferredWindowUpdates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = test::make_qt_app<QCoreApplication>().release(); }
  // Several rounds let work posted by an earlier round run as well. processEvents returns when
  // nothing is pending, so an update that was dropped fails an expectation instead of hanging the
  // test.
  static void pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  static inline QCoreApplication* app_ = nullptr;
  std::vector<std::string> events_;
};

// The events pointer is borrowed and must be set before the first call, as both overrides write
// through it.
struct Pin final : PinImageHost {
  std::vector<std::string>* events = nullptr;
  std::optional<render::DisplayImage> current;
  std::optional<render::DisplayImage> take_current_image() override {
    events->push_back("take");
    // Hands the image over and leaves the pin empty in one step, so a second take gives nullopt.
    return std::exchange(current, std::nullopt);
  }
  void load_pending_image() override { events->push_back("load"); }
};

struct Window final : WindowImageRelease {
  std::vector<std::string>* events = nullptr;
  // Logging the id proves that the image released is the very one taken from the pin.
  void release_image(const render::DisplayImage& image) override {
    events->push_back("release " + std::to_string(image.id));
  }
};

TEST_F(DeferredWindowUpdates, APinReleasesItsImageThenLoadsThePendingOneAfterTheEvent) {
  QObject pin_window;
  Window window;
  window.events = &events_;
  auto pin = std::make_shared<Pin>();
  pin->events = &events_;
  const render::DisplayImage shown{std::make_shared<QImage>(4, 4, QImage::Format_ARGB32),
                                   render::new_display_image_id()};
  pin->current = shown;
  defer_window_update<Pin>(&pin_window, pin, [&](Pin& p) { reload_pin_image(p, window); });
  EXPECT_TRUE(events_.empty());  // not inside the event that asked
  pump();
  EXPECT_EQ(events_, (std::vector<std::string>{"take", "release " + std::to_string(shown.id), "load"}));

  // A pin showing nothing yet only loads.
  events_.clear();
  // Called directly, without deferral. The first reload already emptied the pin, so the take
  // yields nothing and no release is logged.
  reload_pin_image(*pin, window);
  EXPECT_EQ(events_, (std::vector<std::string>{"take", "load"}));
}

TEST_F(DeferredWindowUpdates, NothingRunsOnceTheWindowOrTheEntityIsGone) {
  int runs = 0;
  auto entity = std::make_shared<int>(0);
  auto window = std::make_unique<QObject>();
  defer_window_update<int>(window.get(), entity, [&](int&) { ++runs; });
  // The window dies with the update still queued while the entity lives on, so this half tests the
  // window's lifetime alone.
  window.reset();
  pump();
  EXPECT_EQ(runs, 0);

  QObject kept;
  defer_window_update<int>(&kept, entity, [&](int&) { ++runs; });
  // This was the only strong reference in the test. A queue that held a strong copy would keep the
  // int alive, and runs would become 1.
  entity.reset();
  pump();
  EXPECT_EQ(runs, 0);

  auto alive = std::make_shared<int>(0);
  // runs takes the entity's own new value, so 1 shows that the callback was given the live object.
  defer_window_update<int>(&kept, alive, [&](int& n) { runs = ++n; });
  pump();
  EXPECT_EQ(runs, 1);
}

struct Cards final : CapturePreviewCards {
  // Both cards start with their delete in progress, so a flag found false was cleared by
  // finish_card_delete.
  std::vector<CapturePreviewCard> list{{"a", true}, {"b", true}};
  std::vector<std::string> calls;
  std::vector<CapturePreviewCard>& cards() override { return list; }
  // Only records the call and leaves the card in the list, so its flag can still be read after a
  // dismissal.
  void dismiss_card(const std::string& id, int exit_kind) override {
    calls.push_back("dismiss " + id + " " + std::to_string(exit_kind));
  }
  void redraw() override { calls.push_back("redraw"); }
};

TEST_F(DeferredWindowUpdates, ACardAfterItsDelete) {
  struct Case {
    const char* id;
    bool deleted;
    std::vector<std::string> calls;
    bool a_busy, b_busy;
  };
  const Case cases[] = {
      {"a", true, {"dismiss a 1"}, false, true},  // the capture is gone: the card leaves
      {"b", false, {"redraw"}, true, false},      // the delete failed: the card stays, redrawn
      {"zz", true, {}, true, true},               // no such card
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    QObject preview_window;
    auto view = std::make_shared<Cards>();
    defer_window_update<Cards>(&preview_window, view,
                               [&](Cards& v) { finish_card_delete(v, c.id, c.deleted); });
    pump();
    EXPECT_EQ(view->calls, c.calls);
    EXPECT_EQ(view->list[0].delete_in_progress, c.a_busy);
    EXPECT_EQ(view->list[1].delete_in_progress, c.b_busy);
  }
}

struct Focus final : MenuFocus {
  std::optional<std::string> current;
  int moves = 0;
  std::optional<std::string> focused_element() const override { return current; }
  void focus(const std::string& element) override {
    current = element;
    ++moves;
  }
};

TEST_F(DeferredWindowUpdates, AClosedMenuGivesTheFocusBack) {
  // The menu's clock stands still, so the result does not depend on how fast the test runs.
  auto now = std::chrono::steady_clock::time_point{};
  auto options = [](std::string id) {
    MenuOptions o;
    o.id = std::move(id);
    return o;
  };
  struct Case {
    const char* what;
    std::function<void(MenuState&, Focus&, MenuFocusRecord&)> after_close;
    // nullopt means that no particular element is expected, only that the focus was not put back
    // on the canvas.
    std::optional<std::string> focus_after;
  };
  const Case cases[] = {
      {"plainly closed", [](MenuState&, Focus&, MenuFocusRecord&) {}, "editor-canvas"},
      {"the focus left the menu for the menu's own element",
       [](MenuState&, Focus& f, MenuFocusRecord&) { f.current = "menu"; }, "editor-canvas"},
      {"the user clicked into a field meanwhile",
       [](MenuState&, Focus& f, MenuFocusRecord&) { f.current = "name-field"; }, "name-field"},
      {"another menu opened meanwhile",
       [&](MenuState& m, Focus& f, MenuFocusRecord& r) {
         toggle_menu(m, f, r, options("shape-menu"), {MenuItem::item("Fill")}, "menu");
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QObject editor_window;
    auto menus = std::make_shared<MenuState>([&] { return now; });
    Focus focus;
    focus.current = "editor-canvas";
    MenuFocusRecord record;
    defer_window_update<MenuState>(&editor_window, menus, [&](MenuState& m) {
      toggle_menu(m, focus, record, options("colour-menu"), {MenuItem::item("Red")}, "menu");
    });
    pump();
    ASSERT_TRUE(menus->is_open_with_id("colour-menu"));
    EXPECT_EQ(record.before_open, "editor-canvas");
    focus.current = std::nullopt;  // the menu took the focus with it

    // The trigger clicked again closes it.
    defer_window_update<MenuState>(&editor_window, menus, [&](MenuState& m) {
      // The id matches the open menu, so this toggle closes it and the empty item list is never
      // shown.
      toggle_menu(m, focus, record, options("colour-menu"), {}, "menu");
    });
    pump();
    ASSERT_FALSE(menus->is_open());
    c.after_close(*menus, focus, record);
    // Queued after after_close has run, so the restore must judge the focus and the open menu as
    // they are now, not as they were at closing.
    defer_window_update<MenuState>(&editor_window, menus,
                                   [&](MenuState& m) { restore_focus_after_menu(m, focus, record); });
    pump();
    if (c.focus_after)
      EXPECT_EQ(focus.current, c.focus_after);
    else
      EXPECT_NE(focus.current, std::optional<std::string>("editor-canvas"));
  }
}

}  // namespace
}  // namespace kestrova
