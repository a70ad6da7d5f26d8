// The capture dispatch and start sequences in-process: the real coordinator and continuations on Qt's
// offscreen platform, the fake daemon for the wire, recording overlays. Each case asserts what reached the
// wire, the notices and the overlays opened and shown.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>

#include "app/capture/capture_coordinator.h"
#include "app/capture/capture_mode.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/context/window_registry.h"
#include "app/daemon/daemon_client.h"
#include "app/shell/default_shell_services.h"
#include "app/system/notifications.h"
#include "app/system/platform_capability.h"
#include "support/fake_daemon.h"
#include "support/notice_log.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Nanoseconds on the steady clock, so that a time taken here can be compared directly with the
// request times in the daemon's log.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Overlays that only record what was asked of them, with the time (steady clock, as the daemon log).
struct RecordingOverlays : OverlayHost {
  std::vector<DisplayBounds> displays;
  std::vector<std::string> events;  // "open 1 hidden", "show 1", "park 1", "close 1", "reuse 1"
  // Zero means that no overlay has been opened yet. Only the first open sets it.
  std::int64_t first_open_ns = 0;
  std::vector<std::int64_t> unmapped_ns;  // each unmap before a grab
  std::function<void()> on_unmap;
  OverlayId next = 1;

  std::vector<DisplayBounds> list_displays() override { return displays; }
  // Ids count up from 1 in the order of opening, so with two displays the events name 1 and 2. A
  // frozen request is recorded as " hidden", and an all-in-one request adds the number of its
  // mode, as in "open 1 all-in-one 0".
  std::optional<OverlayId> open(const OverlayRequest& request, std::string&) override {
    if (first_open_ns == 0) first_open_ns = now_ns();
    const OverlayId id = next++;
    events.push_back(fmt::format("open {}{}{}", id, request.frozen ? " hidden" : "",
                                 request.role == OverlayRole::AllInOne
                                     ? fmt::format(" all-in-one {}", std::to_underlying(request.all_in_one))
                                     : ""));
    return id;
  }
  // The overlay keeps its id, so a later "show 1" may refer to an overlay opened by an earlier
  // capture. It always succeeds, as park does.
  bool reuse(OverlayId id, const OverlayRequest& request, std::string&) override {
    events.push_back(fmt::format("reuse {}{}", id, request.frozen ? " hidden" : ""));
    return true;
  }
  void show(OverlayId id, bool) override { events.push_back(fmt::format("show {}", id)); }
  bool park(OverlayId id) override {
    events.push_back(fmt::format("park {}", id));
    return true;
  }
  void close(OverlayId id) override { events.push_back(fmt::format("close {}", id)); }
  // Kept out of the events, so the tables do not list it. The times are checked against the
  // freezes instead, and the hook lets the test look at other windows at that very moment.
  void unmap_for_grab() override {
    unmapped_ns.push_back(now_ns());
    if (on_unmap) on_unmap();
  }
};

// One row of the table: the settings and failures to arrange, the intents to send, and what must
// come out. Fields left out keep their defaults, so a plain row has two displays with freezing on
// and icon hiding off. An expectation left out is still checked: it means that nothing of that
// kind may happen.
struct Case {
  const char* name;
  std::vector<TrayIntent> intents{};
  int displays = 2;
  bool freeze = true;
  bool hide_icons = false;
  bool hide_fails = false;
  bool show_fails = false;          // the icons cannot be shown again
  bool freeze_unavailable = false;  // the daemon answers "frozen": false
  bool release_fails = false;
  bool remember_record = false;
  std::optional<bool> freeze_after_first{};  // the setting changes after the first intent
  bool settle_between = false;               // each intent's continuations run out before the next
  std::vector<Capability> unsupported{};
  // The state the intents meet: a process-wide flag already set, a quit already dispatched, or an
  // editor still waiting for its own capture.
  enum class Before { Nothing, ScrollActive, TimerBusy, Quit, AttachPending } before = Before::Nothing;
  bool confirm_timer = false;  // then an area on the first overlay is confirmed for the countdown
  // Expected.
  std::vector<std::string> wire{};  // module.method of freeze-screen and desktop-helper requests; "*": any
  std::optional<std::vector<std::string>> wire_overtaken{};  // also right when a hide overtakes a restore
  std::vector<std::string> overlays{};
  std::vector<std::string> notices{};
  int selections = 0;  // whole displays handed on
  std::vector<std::string> urls{};  // pages opened in the browser
};

// GoogleTest finds this by its name and uses it to print a failing case. Without it the struct
// would be dumped as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class CaptureDispatch : public ::testing::TestWithParam<Case> {
 protected:
  // A process can have only one QApplication, so the cases share this one. It is released from its
  // owner and never deleted, which keeps it alive past the last case.
  static void SetUpTestSuite() { app_ = test::make_qt_app<QApplication>().release(); }
  static inline QApplication* app_ = nullptr;
};

// Rereads the whole log and keeps the two modules the tables speak of. Requests to other modules
// would otherwise upset the exact comparison.
std::vector<std::string> wire_of(const std::filesystem::path& dir) {
  std::vector<std::string> wire;
  for (const auto& request : test::read_fake_daemon_log(dir)) {
    if (request.module == "freeze-screen" || request.module == "desktop-helper") {
      wire.push_back(request.module + "." + request.method);
    }
  }
  return wire;
}

TEST_P(CaptureDispatch, Table) {
  const Case& c = GetParam();
  test::TempDir dir;
  test::FakeDaemonScript script;
  // The answers take some milliseconds, so a second intent sent straight after the first arrives
  // while the first is still waiting.
  script.method("freeze-screen.freeze",
                {.latency_ms = 20, .result = Json{{"frozen", !c.freeze_unavailable}}});
  if (c.release_fails) {
    script.method("freeze-screen.release", {.latency_ms = 5, .error = {{"RELEASE_FAILED", "stuck"}}});
  } else {
    script.method("freeze-screen.release", {.latency_ms = 5, .result = Json::object()});
  }
  // With hide_fails only the hide gets a scripted error. Otherwise one pattern answers every
  // desktop-helper method, and the entry for show that show_fails adds below has to win over that
  // pattern.
  if (c.hide_fails) {
    script.method("desktop-helper.hide", {.latency_ms = 10, .error = {{"HELPER_FAILED", "no desktop"}}});
  } else {
    script.method("desktop-helper.*", {.latency_ms = 30, .result = Json::object()});
  }
  if (c.show_fails) {
    script.method("desktop-helper.show", {.latency_ms = 10, .error = {{"HELPER_FAILED", "no desktop"}}});
  }
  // The script has to be in place before the daemon is spawned below.
  script.install_here(dir.path(), FAKE_DAEMON_PATH);
  ::setenv("KESTROVA_CONFIG_DIR", (dir.path() / "config").c_str(), 1);

  AppContext context;
  context.app = app_;
  context.services = default_shell_services();
  auto notifier = std::make_shared<test::NoticeLog>();
  context.notifier = notifier;
  auto settings = load_settings();
  ASSERT_TRUE(settings.has_value());
  context.state.settings = *settings;
  // The context was given the same settings handle, so a change made through either name is seen
  // by the coordinator. The change between intents further down relies on this too.
  update_settings(*settings, [&](SettingsConfig& s) {
    s.screenshot.freeze_screen = c.freeze;
    s.screenshot.hide_desktop_icons = c.hide_icons;
    s.all_in_one.remember_choices = true;
    // Only the all-in-one rows depend on this. With "record" remembered they expect mode 1, or
    // mode 0 when recording is unsupported.
    s.all_in_one.last_mode = c.remember_record ? "record" : "screenshot";
    s.all_in_one.last_targets.record = "screen";
  });
  context.state.daemon = DaemonClient::create(daemon_command());
  ASSERT_TRUE(context.state.daemon->spawn());

  auto overlays = std::make_shared<RecordingOverlays>();
  // The displays stand side by side, 640 x 480 each: id 1 starts at x = 0 and id 2 at x = 640.
  // With a count of 0 the list stays empty, which is the no_display row.
  for (int i = 0; i < c.displays; ++i) {
    overlays->displays.push_back(
        DisplayBounds{.id = static_cast<std::uint32_t>(i + 1), .x = 640 * i, .width = 640, .height = 480});
  }
  int selections = 0;
  std::vector<std::string> urls;
  bool quit_done = false;
  // Everything that would leave the capture code is replaced by a counter, a list or nothing. The
  // callbacks refer to locals of this test, so the coordinator has to be gone before they are.
  CaptureServices services{
      .overlays = overlays,
      .supports =
          [&](Capability capability) {
            // A capability must exist on this platform and not be ruled out by the row. A row can
            // take support away but cannot add it.
            return platform_supports(capability) &&
                   std::find(c.unsupported.begin(), c.unsupported.end(), capability) == c.unsupported.end();
          },
      .confirm_selection = [&](AppContext&, ConfirmedSelection) { ++selections; },
      .open_recording_control = [](AppContext&, const DisplayBounds&) {},
      .recording_is_active = [] { return false; },
      .quit_application = [&] { quit_done = true; },
      .open_url = [&](std::string_view url) { urls.emplace_back(url); },
  };
  context.capture = CaptureCoordinator::create(context, std::move(services));
  // A preview of an earlier capture is on screen: it is off it for every grab and back after.
  auto* preview = new QWidget;
  preview->show();
  context.windows.insert(WindowKind::CapturePreview, preview);
  bool preview_in_grab = false;
  // The flag only ever turns on, so a single grab with the preview still visible fails the case,
  // however many good ones follow.
  overlays->on_unmap = [&] { preview_in_grab |= preview->isVisible(); };

  switch (c.before) {
    case Case::Before::ScrollActive:
      SCROLL_CAPTURE_ACTIVE = true;
      break;
    case Case::Before::TimerBusy:
      TIMER_CAPTURE_BUSY = true;
      break;
    case Case::Before::Quit:
      // Quit goes through the same dispatch as the row's intents, so the row shows that captures
      // asked for afterwards leave no trace.
      context.capture->dispatch_capture_action(TrayIntent::Quit, {});
      break;
    case Case::Before::AttachPending:
      // The editor's request opens overlays and freezes the screen before the row's intents are
      // sent. Clearing the events drops those opens, so the row expects only the two shows. The
      // daemon log is not cleared, so the freeze still counts in the row's wire list.
      context.capture->request_editor_attach(0, [] {});
      overlays->events.clear();
      break;
    case Case::Before::Nothing:
      break;
  }
  // Let the continuations run out: nothing new for a while.
  auto settle = [&] {
    // Starting from a value no count can have makes the first round never look quiet. Thirty
    // unchanged rounds of at least 10 ms each then mean 300 ms or more without news, longer than
    // the delays scripted above.
    std::size_t seen = SIZE_MAX;
    for (int quiet = 0; quiet < 30;) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(10ms);  // counts quiet rounds: nothing new for 30 is the end
      // The three counts only grow while this runs, so an unchanged sum means that none of them
      // changed.
      const std::size_t now = overlays->events.size() + notifier->shown.size() + wire_of(dir.path()).size();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
  };
  // Without settle_between the intents follow each other with no event processing in between, so a
  // later one overtakes the continuations of the one before.
  for (TrayIntent intent : c.intents) {
    context.capture->dispatch_capture_action(intent, {});
    // Applied after the dispatch, so the first capture starts with the row's own setting and the
    // second with the changed one.
    if (c.freeze_after_first) {
      update_settings(*settings,
                      [&](SettingsConfig& s) { s.screenshot.freeze_screen = *c.freeze_after_first; });
    }
    if (c.settle_between) settle();
  }
  settle();
  if (c.confirm_timer) {
    // Stands in for the user's drag: a 200 x 100 area at (10, 10) on display 1, confirmed on
    // overlay 1. It comes after a settle, as the overlays must be up by then.
    overlays->on_confirm(1, DisplayRegion{.rect = {10, 10, 200, 100}, .display_id = 1}, CaptureMode::Timer);
    settle();
  }
  // Ends the editor's request only after the intents have run out, so that it was pending for all
  // of them.
  if (c.before == Case::Before::AttachPending) context.capture->clear_attach();

  if (c.wire != std::vector<std::string>{"*"}) {
    const std::vector<std::string> wire = wire_of(dir.path());
    // Either of the two orders passes. The row's own list is what a failure prints.
    if (!c.wire_overtaken || wire != *c.wire_overtaken) {
      EXPECT_EQ(wire, c.wire);
    }
  }
  EXPECT_EQ(overlays->events, c.overlays);
  EXPECT_EQ(notifier->shown, c.notices);
  EXPECT_EQ(selections, c.selections);
  EXPECT_EQ(urls, c.urls);
  // Rows whose hide fails or that open nothing have no such order to check.
  if (c.hide_icons && !c.freeze && !c.hide_fails && overlays->first_open_ns != 0) {
    // Unfrozen, the overlay opens only after the hide (frozen, it opens hidden and the freeze waits).
    for (const auto& request : test::read_fake_daemon_log(dir.path())) {
      if (request.method == "hide") {
        EXPECT_LT(request.at.count(), overlays->first_open_ns);
        break;  // the first capture's
      }
    }
  }
  // X11 cannot leave our windows out of a photograph: every freeze went out after an unmap of its own.
  std::size_t freezes = 0;
  for (const auto& request : test::read_fake_daemon_log(dir.path())) {
    if (request.module != "freeze-screen" || request.method != "freeze") continue;
    ++freezes;
    // Counting makes each freeze need an unmap of its own: the second freeze with a single unmap
    // before it gives 1 >= 2 and fails, even though the windows had been unmapped once.
    const auto before = std::count_if(overlays->unmapped_ns.begin(), overlays->unmapped_ns.end(),
                                      [&](std::int64_t at) { return at < request.at.count(); });
    EXPECT_GE(static_cast<std::size_t>(before), freezes) << "freeze " << freezes << " without an unmap";
  }
  EXPECT_FALSE(preview_in_grab);
  // The other half of the rule: after the last grab the preview is back on screen.
  EXPECT_TRUE(preview->isVisible());
  context.windows.close(WindowKind::CapturePreview);
  // These flags outlive the case and would block the scroll and timer rows that run after it.
  SCROLL_CAPTURE_ACTIVE = false;
  TIMER_CAPTURE_BUSY = false;
  // The context was declared before the locals the services refer to, so it is destroyed after
  // them. Dropping the coordinator here ends its use of them in time, and while the daemon is
  // still there to talk to.
  context.capture.reset();
  context.state.daemon->shutdown();
}

using enum TrayIntent;
// The normal course of a frozen capture on two displays: both overlays open hidden, and both are
// shown once the freeze has answered.
const std::vector<std::string> kFrozenPair = {"open 1 hidden", "open 2 hidden", "show 1", "show 2"};

// Rows with two captures show how a cycle is replaced: the old overlays are parked, the old freeze
// is released, and the same overlays are reused. A frozen successor reuses them hidden before the
// release has answered, so a failed release parks them a second time. An unfrozen one waits for
// the release, so a failure leaves them parked once. The names become part of the test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureDispatch,
    ::testing::Values(
        Case{.name = "one_display_screen_captured_at_once",
             .intents = {CaptureScreen},
             .displays = 1,
             .selections = 1},
        Case{.name = "area_frozen_overlays_after_freeze",
             .intents = {CaptureArea},
             .wire = {"freeze-screen.freeze"},
             .overlays = kFrozenPair},
        Case{.name = "area_unfrozen",
             .intents = {CaptureArea},
             .freeze = false,
             .overlays = {"open 1", "open 2"}},
        Case{.name = "second_capture_reuses_and_releases_first",
             .intents = {CaptureArea, CaptureArea},
             .wire = {"freeze-screen.freeze", "freeze-screen.release", "freeze-screen.freeze"},
             .overlays = {"open 1 hidden", "open 2 hidden", "park 1", "park 2", "reuse 1 hidden",
                          "reuse 2 hidden", "show 1", "show 2"}},
        Case{.name = "remembered_record_without_recording_is_screenshot",
             .intents = {AllInOne},
             .freeze = false,
             .remember_record = true,
             .unsupported = {Capability::Recording},
             .overlays = {"open 1 all-in-one 0", "open 2 all-in-one 0"}},
        Case{.name = "remembered_record",
             .intents = {AllInOne},
             .freeze = false,
             .remember_record = true,
             .overlays = {"open 1 all-in-one 1", "open 2 all-in-one 1"}},
        Case{.name = "scroll_while_active", .intents = {ScrollCapture}, .before = Case::Before::ScrollActive},
        Case{.name = "issue_page",
             .intents = {OpenIssues},
             .urls = {"https://github.com/Vandrelle/Kestrova/issues"}},
        Case{.name = "timer_while_busy", .intents = {TimerCapture}, .before = Case::Before::TimerBusy},
        Case{.name = "after_quit",
             .intents = {CaptureArea, AllInOne, CaptureScreen, RecordArea},
             .before = Case::Before::Quit},
        Case{.name = "attach_pending",
             .intents = {CaptureArea, CaptureText, CaptureWindow, AllInOne},
             .before = Case::Before::AttachPending,
             // only the editor's own mode-6 capture froze, opened and shows
             .wire = {"freeze-screen.freeze"},
             .overlays = {"show 1", "show 2"}},
        Case{.name = "unsupported_action",
             .intents = {CaptureText},
             .unsupported = {Capability::TextRecognition},
             .notices = {"Not available / This action is not supported in the current desktop session"}},
        Case{.name = "icons_then_unfrozen_overlay",
             .intents = {CaptureArea},
             .freeze = false,
             .hide_icons = true,
             .wire = {"desktop-helper.hide"},
             .overlays = {"open 1", "open 2"}},
        Case{.name = "icons_and_freeze",
             .intents = {CaptureArea},
             .hide_icons = true,
             .wire = {"desktop-helper.hide", "freeze-screen.freeze"},
             .overlays = kFrozenPair},
        Case{.name = "failed_hide_with_freeze_cancels_it",
             .intents = {CaptureArea},
             .hide_icons = true,
             .hide_fails = true,
             .wire = {"desktop-helper.hide", "desktop-helper.show", "freeze-screen.release"},
             .overlays = {"open 1 hidden", "open 2 hidden", "park 1", "park 2"},
             .notices = {"Capture Failed / Could not hide desktop icons"}},
        Case{.name = "failed_hide_without_freeze_opens_nothing",
             .intents = {CaptureArea},
             .freeze = false,
             .hide_icons = true,
             .hide_fails = true,
             .wire = {"desktop-helper.hide", "desktop-helper.show"},
             .notices = {"Capture Failed / Could not hide desktop icons"}},
        Case{.name = "freeze_unavailable_goes_on_live",
             .intents = {CaptureArea},
             .freeze_unavailable = true,
             .wire = {"freeze-screen.freeze", "freeze-screen.release"},
             .overlays = kFrozenPair},
        Case{.name = "previous_release_fails",
             .intents = {CaptureArea, CaptureArea},
             .release_fails = true,
             .wire = {"freeze-screen.freeze", "freeze-screen.release"},
             .overlays = {"open 1 hidden", "open 2 hidden", "park 1", "park 2", "reuse 1 hidden",
                          "reuse 2 hidden", "park 1", "park 2"},
             .notices = {"Capture Failed / Could not release the frozen screen"}},
        // The countdown runs on the live screen: the freeze goes first, then the area is handed on.
        Case{.name = "timer_area_released_then_handed_on",
             .intents = {TimerCapture},
             .confirm_timer = true,
             .wire = {"freeze-screen.freeze", "freeze-screen.release"},
             .overlays = kFrozenPair,
             .selections = 1},
        Case{.name = "timer_area_release_fails",
             .intents = {TimerCapture},
             .release_fails = true,
             .confirm_timer = true,
             // closing the overlays tries the release once more
             .wire = {"freeze-screen.freeze", "freeze-screen.release", "freeze-screen.release"},
             .overlays = {"open 1 hidden", "open 2 hidden", "show 1", "show 2", "park 1", "park 2"},
             .notices = {"Timer Capture Failed / Could not release the frozen screen"}},
        Case{.name = "unfrozen_after_frozen_opens_once_released",
             .intents = {CaptureArea, CaptureArea},
             .freeze_after_first = false,
             .wire = {"freeze-screen.freeze", "freeze-screen.release"},
             .overlays = {"open 1 hidden", "open 2 hidden", "park 1", "park 2", "reuse 1", "reuse 2"}},
        Case{.name = "unfrozen_after_frozen_release_fails",
             .intents = {CaptureArea, CaptureArea},
             .release_fails = true,
             .freeze_after_first = false,
             .wire = {"freeze-screen.freeze", "freeze-screen.release"},
             .overlays = {"open 1 hidden", "open 2 hidden", "park 1", "park 2"},
             .notices = {"Capture Failed / Could not release the frozen screen"}},
        Case{.name = "a_newer_capture_silences_the_older_continuation",
             .intents = {CaptureArea, CaptureArea},
             .freeze = false,
             .hide_icons = true,
             .hide_fails = true,
             .wire = {"*"},  // the two hides and their undoing interleave
             .notices = {"Capture Failed / Could not hide desktop icons"}},
        Case{.name = "icons_left_hidden_by_a_failed_restore_are_restored_first",
             .intents = {CaptureArea, CaptureWindow},
             .freeze = false,
             .hide_icons = true,
             .show_fails = true,
             .settle_between = true,
             // The first capture's restore fails. The window picker, which hides nothing itself, tries the
             // restore again before it opens; that fails too and it does not start.
             .wire = {"desktop-helper.hide", "desktop-helper.show", "desktop-helper.show"},
             .overlays = {"open 1", "open 2", "park 1", "park 2"},
             .notices = {"Capture Failed / Could not restore desktop icons"}},
        // An area capture hides the icons before its start sequence runs: its hide (sent again, as the
        // state is uncertain) is all it needs, without showing them first.
        Case{.name = "after_a_failed_restore_an_area_capture_hides_again",
             .intents = {CaptureArea, CaptureArea},
             .freeze = false,
             .hide_icons = true,
             .show_fails = true,
             .settle_between = true,
             .wire = {"desktop-helper.hide", "desktop-helper.show", "desktop-helper.hide"},
             // The first cycle's restore and the second capture's hide both run off the main thread.
             // When the hide comes first the two guards overlap and the icons simply stay hidden.
             .wire_overtaken = std::vector<std::string>{"desktop-helper.hide"},
             .overlays = {"open 1", "open 2", "park 1", "park 2", "reuse 1", "reuse 2"}},
        Case{.name = "no_display",
             .intents = {CaptureScreen},
             .displays = 0,
             .notices = {"Capture failed / No display available"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova
