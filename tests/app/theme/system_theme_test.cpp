/*
 * Tests the reading and watching of the desktop's light/dark and contrast settings against a fake
 * portal process on a private D-Bus session bus. A FakePortal change reaches a watcher thread,
 * which sends a ThemeChange through the channel; the test takes it out with next_change. Watchers
 * subscribe in their own time, so wait_until_subscribed has to come before any change whose
 * message is counted. The last two tests leave the portal out and send into the channel by hand,
 * to check what the loop on the main thread does with each message.
 */
#include "app/theme/system_theme.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/ui/theme_change_loop.h"
#include "support/qt_app.h"
#include "support/session_bus.h"
#include "support/subprocess.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// One private bus for the whole binary: Qt keeps its session connection for the life of the process.
class PrivateBusEnvironment : public ::testing::Environment {
 public:
  // The order matters: the address has to be in the environment before the Qt application is built
  // and before any portal child starts, as both find the bus through it. The fatal check on the
  // bus returns early, so no application is created without it.
  void SetUp() override {
    bus_ = std::make_unique<test::SessionBus>();
    ASSERT_TRUE(bus_->running());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    app_ = test::make_qt_app<QGuiApplication>();
  }
  // The reverse of SetUp: the application goes while its bus is still running.
  void TearDown() override {
    app_.reset();
    bus_.reset();
  }

 private:
  std::unique_ptr<test::SessionBus> bus_;
  std::unique_ptr<QGuiApplication> app_;
};
// The variable exists so that the call runs during static initialisation, before the tests start.
// GoogleTest takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

// Runs the fake portal as a child process and talks to it in lines over its input and output.
// Starting values are written key=type:value, with the D-Bus type code in the middle, such as
// color-scheme=u:2.
class FakePortal {
 public:
  explicit FakePortal(std::vector<std::string> values) {
    // The program's path has to come first in the command line, ahead of the settings.
    values.insert(values.begin(), KESTROVA_FAKE_PORTAL);
    process_ = std::make_unique<test::Subprocess>(values);
    // Blocks until the child reports that it is up; any other answer leaves ready_ false, which
    // the tests assert before going on.
    ready_ = process_->read_line(10s) == "ready";
  }
  [[nodiscard]] bool ready() const { return ready_; }
  // Waits for the child's "ok", so the change has been acknowledged before the test looks for its
  // effect. A failed assertion here leaves only this function; the calling test carries on.
  void set(const std::string& key, const std::string& type, const std::string& value) {
    process_->write("set " + key + " " + type + " " + value + "\n");
    ASSERT_EQ(process_->read_line(10s), "ok");
  }

 private:
  std::unique_ptr<test::Subprocess> process_;
  bool ready_ = false;
};

// Waits (pumping the main thread's events) for the next message; a generous bound, not a speed check.
std::optional<ThemeChange> next_change(ThemeChangeReceiver& receiver, std::chrono::milliseconds limit = 5s) {
  // One drain may return several messages; the surplus waits here for later calls, which then
  // return at once. The list is shared by all tests in the process, so a test has to take every
  // message it causes or the next one will receive it.
  static std::vector<ThemeChange> pending;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pending.empty() && std::chrono::steady_clock::now() < deadline) {
    for (auto c : receiver.drain()) pending.push_back(c);
    if (pending.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (pending.empty()) return std::nullopt;
  ThemeChange first = pending.front();
  pending.erase(pending.begin());
  return first;
}

// Both watchers subscribe on their own threads; poke the portal until each has answered once, then drain.
void wait_until_subscribed(FakePortal& portal, ThemeChangeReceiver& receiver) {
  bool mode_seen = false, contrast_seen = false;
  for (int attempt = 0; attempt < 100 && !(mode_seen && contrast_seen); ++attempt) {
    // Setting reduced-motion makes the mode watcher report again without altering the mode, so the
    // poke leaves the tested setting as it was.
    if (!mode_seen) portal.set("reduced-motion", "u", "0");
    if (!contrast_seen) portal.set("contrast", "u", "0");
    // Reads on until 100 ms pass in silence, so that late answers to the pokes are not mistaken
    // for the test's own changes. 100 attempts therefore take at least about 10 s before giving
    // up.
    while (auto change = next_change(receiver, 100ms)) {
      (*change == ThemeChange::Contrast ? contrast_seen : mode_seen) = true;
    }
  }
  ASSERT_TRUE(mode_seen && contrast_seen);
}

TEST(ReadSystemThemeMode, LightOnlyWhenThePortalPrefersLight) {
  EXPECT_EQ(read_system_theme_mode(), ThemeMode::Dark);  // no portal on the bus
  // Only an unsigned 2 means light. The row s:light has the right word in the wrong type, and the
  // last row has no color-scheme at all.
  struct Case {
    std::string value;
    ThemeMode expected;
  } cases[] = {{"color-scheme=u:2", ThemeMode::Light},
               {"color-scheme=u:1", ThemeMode::Dark},
               {"color-scheme=u:0", ThemeMode::Dark},
               {"color-scheme=s:light", ThemeMode::Dark},
               {"contrast=u:1", ThemeMode::Dark}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    FakePortal portal({c.value});
    ASSERT_TRUE(portal.ready());
    EXPECT_EQ(read_system_theme_mode(), c.expected);
  }
  FakePortal light({"color-scheme=u:2"});
  ASSERT_TRUE(light.ready());
  EXPECT_EQ(resolve_theme_mode(AppearanceMode::FollowSystem), ThemeMode::Light);
  EXPECT_EQ(resolve_theme_mode(AppearanceMode::Dark), ThemeMode::Dark);
  EXPECT_EQ(resolve_theme_mode(parse_appearance_mode("light")), ThemeMode::Light);
  // Parsing is case-sensitive: "Dark" is not recognised and falls back to following the system.
  EXPECT_EQ(parse_appearance_mode("Dark"), AppearanceMode::FollowSystem);
}

TEST(SystemThemeWatchers, ReportModeAndContrastChangesFromThePortal) {
  FakePortal portal({"color-scheme=u:1", "contrast=u:0", "reduced-motion=u:0"});
  ASSERT_TRUE(portal.ready());
  auto [sender, receiver] = make_theme_change_channel();
  // Declared last, so it is destroyed first, while the receiver and the portal still exist.
  SystemThemeWatchers watchers(sender);
  wait_until_subscribed(portal, receiver);

  QElapsedTimer timer;
  timer.start();
  portal.set("color-scheme", "u", "2");
  EXPECT_EQ(next_change(receiver, 500ms), ThemeChange::Light);  // half a second is the bound we promise
  RecordProperty("portal_change_to_message_ms", static_cast<int>(timer.elapsed()));

  // Another appearance key sends the unchanged mode again; the receiver compares.
  portal.set("reduced-motion", "u", "1");
  EXPECT_EQ(next_change(receiver), ThemeChange::Light);

  portal.set("contrast", "u", "1");
  EXPECT_EQ(next_change(receiver), ThemeChange::Contrast);
  portal.set("color-scheme", "u", "1");
  EXPECT_EQ(next_change(receiver), ThemeChange::Dark);
  // Silence here shows that the changes above left no duplicate message behind.
  EXPECT_EQ(next_change(receiver, 300ms), std::nullopt);
}

TEST(SystemThemeWatchers, ThreadsEndOnceTheReceiverIsGone) {
  FakePortal portal({"color-scheme=u:1", "contrast=u:0"});
  ASSERT_TRUE(portal.ready());
  auto [sender, receiver] = make_theme_change_channel();
  platform::AppearanceWatchStop theme_stop, contrast_stop;
  // Each thread gets its own copy of the sender, but the stop objects are captured by reference
  // and must live until the joins.
  std::thread theme([&, s = sender] { watch_theme_registry(s, theme_stop); });
  std::thread contrast([&, s = sender] { watch_contrast_registry(s, contrast_stop); });
  wait_until_subscribed(portal, receiver);
  { auto dropped = std::move(receiver); }
  EXPECT_FALSE(sender.send(ThemeChange::Dark));
  // A watcher notices the missing receiver only when it tries to send, so each key is changed once
  // to make it try. Without this the joins could wait forever.
  portal.set("color-scheme", "u", "2");
  portal.set("contrast", "u", "1");
  theme.join();  // no stop requested: each thread ends on its own failed send
  contrast.join();
  EXPECT_FALSE(theme_stop.stop_requested());
}

TEST(ThemeChangeLoop, AppliesTheSystemModeOnlyWhenFollowingIt) {
  auto [sender, receiver] = make_theme_change_channel();
  AppearanceChoice choice{AppearanceMode::FollowSystem, "nord"};
  int tray_rebuilds = 0;
  QObject context;
  // The hooks capture by reference, so the test can alter the user's choice while the loop runs
  // and count the rebuilds.
  run_theme_change_loop(&context, std::move(receiver),
                        ThemeChangeHooks{[&] { return choice; }, [&] { ++tray_rebuilds; }});
  apply_theme(ThemeMode::Dark, "nord");
  auto settle = [] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };

  ASSERT_TRUE(sender.send(ThemeChange::Dark));  // unchanged mode: nothing happens
  settle();
  EXPECT_EQ(tray_rebuilds, 0);

  ASSERT_TRUE(sender.send(ThemeChange::Light));
  settle();
  EXPECT_EQ(current_theme_mode(), ThemeMode::Light);
  EXPECT_EQ(current_theme_palette(), build_theme_palette(find_color_theme("nord").light, ThemeMode::Light));
  EXPECT_EQ(tray_rebuilds, 1);

  choice.mode = AppearanceMode::Light;  // the user fixed light: a dark system is ignored
  ASSERT_TRUE(sender.send(ThemeChange::Dark));
  ASSERT_TRUE(sender.send(ThemeChange::Contrast));  // redraws only
  settle();
  EXPECT_EQ(current_theme_mode(), ThemeMode::Light);
  EXPECT_EQ(tray_rebuilds, 1);
}

TEST(ThemeChangeLoop, DestroyingTheContextClosesTheChannel) {
  auto [sender, receiver] = make_theme_change_channel();
  {
    QObject context;
    run_theme_change_loop(&context, std::move(receiver), ThemeChangeHooks{});
    EXPECT_TRUE(sender.send(ThemeChange::Contrast));
  }
  EXPECT_FALSE(sender.send(ThemeChange::Contrast));
  // The message sent above may still have an event queued; handling it after the context is gone
  // must do no harm.
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace kestrova
