// Desktop icon hiding against the fake daemon: who holds the icons hidden, when "show" goes out, how a
// failed request is retried, the toggle, and quit. Each test runs in its own process (the state is
// process-wide).

#include "app/capture/desktop_icons.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/settings_store.h"
#include "app/daemon/daemon_client.h"
#include "support/fake_daemon.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// Each test sets up a scripted fake daemon in its temporary folder, calls the hide, toggle,
// restore and quit functions, then compares the methods the daemon logged for "desktop-helper", in
// order. The settings, the script and the log all live under the one dir_, so a test that starts
// two daemons reads both their calls as a single sequence. Clients are kept until TearDown, which
// shuts them down while that folder still exists.
class DesktopIcons : public ::testing::Test {
 protected:
  // A client whose fake daemon answers "desktop-helper" "show" with an error when `show_fails`.
  std::shared_ptr<DaemonClient> daemon(bool show_fails = false) {
    test::FakeDaemonScript script;
    if (show_fails) script.method("desktop-helper.show", {.error = {{"HELPER_FAILED", "no desktop"}}});
    script.install_here(dir_.path(), FAKE_DAEMON_PATH);
    auto client = DaemonClient::create(daemon_command());
    EXPECT_TRUE(client->spawn());
    // Keeps the client alive after the test's own pointer goes out of scope, so that TearDown can
    // still shut it down.
    clients_.push_back(client);
    return client;
  }
  SettingsStore settings(bool hide_icons) {
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    auto store = load_settings();
    EXPECT_TRUE(store.has_value());
    update_settings(*store, [&](SettingsConfig& c) { c.screenshot.hide_desktop_icons = hide_icons; });
    return *store;
  }
  std::vector<std::string> helper_calls() {
    std::vector<std::string> calls;
    for (const auto& request : test::read_fake_daemon_log(dir_.path())) {
      if (request.module == "desktop-helper") calls.push_back(request.method);
    }
    return calls;
  }
  void TearDown() override {
    for (auto& client : clients_) client->shutdown();
  }

  test::TempDir dir_;
  std::vector<std::shared_ptr<DaemonClient>> clients_;
};

using Calls = std::vector<std::string>;

TEST_F(DesktopIcons, OverlappingCapturesShowOnceAfterBoth) {
  auto client = daemon();
  const SettingsStore store = settings(true);
  auto first = hide_desktop_icons_for_capture(client, store);
  auto second = hide_desktop_icons_for_capture(client, store);
  ASSERT_TRUE(first && *first && second && *second);
  // The second capture joins the hide already in force, so one request serves both guards.
  EXPECT_EQ(helper_calls(), (Calls{"hide"}));
  // One of two holders lets go: no "show" may go out while the second still needs the icons
  // hidden.
  first->reset();
  EXPECT_EQ(helper_calls(), (Calls{"hide"}));
  EXPECT_TRUE(desktop_icons_hidden());
  second->reset();
  EXPECT_EQ(helper_calls(), (Calls{"hide", "show"}));
  EXPECT_FALSE(desktop_icons_hidden());
  EXPECT_FALSE(desktop_icons_need_restore());
}

TEST_F(DesktopIcons, IconsTheUserHidStayHiddenAfterACapture) {
  auto client = daemon();
  const SettingsStore store = settings(true);
  // The toggle sends the "hide" here; the capture that follows adds no call of its own, and ending
  // it must not undo the user's choice.
  toggle_desktop_icons(*client);
  auto guard = hide_desktop_icons_for_capture(client, store);
  ASSERT_TRUE(guard && *guard);
  guard->reset();
  EXPECT_EQ(helper_calls(), (Calls{"hide"}));
  EXPECT_TRUE(desktop_icons_hidden());
  toggle_desktop_icons(*client);
  EXPECT_EQ(helper_calls(), (Calls{"hide", "show"}));
}

TEST_F(DesktopIcons, AFailedShowIsRetriedBeforeTheNextHide) {
  const SettingsStore store = settings(true);
  {
    auto failing = daemon(true);
    auto guard = hide_desktop_icons_for_capture(failing, store);
    ASSERT_TRUE(guard && *guard);
  }  // the show fails: the icons may still be hidden
  EXPECT_TRUE(desktop_icons_need_restore());
  EXPECT_TRUE(desktop_icons_restore_failed());
  auto client = daemon();
  // What the next capture's start does: restore first, then hide for itself.
  EXPECT_TRUE(restore_desktop_icons_if_needed(*client));
  auto guard = hide_desktop_icons_for_capture(client, store);
  ASSERT_TRUE(guard && *guard);
  // The first "hide" and the failed "show" went to the first daemon; the retried "show" and the
  // new "hide" went to the second.
  EXPECT_EQ(helper_calls(), (Calls{"hide", "show", "show", "hide"}));
}

TEST_F(DesktopIcons, HidingOffOrQuittingSendsNoHide) {
  auto client = daemon();
  auto off = hide_desktop_icons_for_capture(client, settings(false));
  // Two layers: the outer value says that nothing failed, the empty inner one that there is no
  // guard to hold because the setting is off.
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->has_value());

  const SettingsStore store = settings(true);
  auto guard = hide_desktop_icons_for_capture(client, store);
  ASSERT_TRUE(guard && *guard);
  // Only the first call reports true; from here on a new hide is refused with an error.
  ASSERT_TRUE(close_desktop_icons());
  EXPECT_FALSE(close_desktop_icons());
  // Quit shows the icons whatever captures hold them, and nothing hides them again.
  EXPECT_TRUE(release_desktop_icons(*client, IconsOwner::Quit));
  auto refused = hide_desktop_icons_for_capture(client, store);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Could not hide desktop icons");
  // After quit, neither the toggle nor the late release of the capture's guard may send anything,
  // so the log stays at one "hide" and one "show".
  toggle_desktop_icons(*client);
  guard->reset();
  EXPECT_EQ(helper_calls(), (Calls{"hide", "show"}));
  EXPECT_FALSE(restore_desktop_icons_if_needed(*client));
}

TEST_F(DesktopIcons, CleanupsAreAwaitedUntilCompletedOrDropped) {
  CaptureCleanup first = register_capture_cleanup();
  {
    // The callback owns a registered cleanup and is destroyed without being called; that alone
    // must end the wait for it, leaving only `first` pending below.
    std::move_only_function<void()> dropped_unrun = [held = register_capture_cleanup()] {};
  }
  auto pending = pending_capture_cleanups();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending[0].done());
  // Must come before wait(): both run on this thread, so nothing else could complete the cleanup
  // once it blocks.
  first.complete();
  pending[0].wait();
  EXPECT_TRUE(pending_capture_cleanups().empty());
}

}  // namespace
}  // namespace kestrova
