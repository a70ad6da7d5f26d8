// What the desktop is told after a capture: the real application under Xvfb, with the real daemon or the
// scriptable one, sends its notices to dunst on a private session bus, which writes down what it showed.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/capture/capture_coordinator.h"

#include "app/history/history_store.h"
#include "support/app_trace.h"
#include "support/fake_daemon.h"
#include "support/gui_sandbox.h"
#include "support/notification_server.h"
#include "support/poll.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct NoticeCase {
  const char* name;
  const char* intent;
  const char* settings;  // JSON members after the screenshots folder
  std::optional<std::string> history_json{};
  bool fake_daemon = false;  // the scripted daemon refuses the grab
  bool drag = false;         // an area dragged on the overlay
  // Expected.
  const char* summary = "";
  const char* body = "";  // a part of it
  std::size_t files = 0;  // published screenshots
};

void PrintTo(const NoticeCase& c, std::ostream* out) {
  *out << c.name;
}

class CaptureNotice : public testing::TestWithParam<NoticeCase> {};

// The application's environment on `xvfb` with `notices` as its notification server, its screenshots in
// the sandbox's "shots" folder and `settings` (JSON members, each after a comma) in its configuration.
test::SubprocessOptions notice_app_options(const test::GuiSandbox& sandbox, const test::XvfbServer& xvfb,
                                           const test::NotificationServer& notices,
                                           const std::string& settings) {
  const fs::path shots = sandbox.root() / "shots";
  fs::create_directories(shots);
  fs::create_directories(sandbox.config_dir());
  test::write_text_file(sandbox.config_dir() / "config.json",
                        R"({"onboarding": {"completed": true}, "storage": {"screenshotsPath": ")" +
                            shots.string() + R"("})" + settings + "}");
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  options.env["DBUS_SESSION_BUS_ADDRESS"] = notices.bus_address();
  return options;
}

TEST_P(CaptureNotice, ReachesTheNotificationServer) {
  const NoticeCase& c = GetParam();
  test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  test::NotificationServer notices(xvfb);
  ASSERT_TRUE(notices.ok()) << notices.log();
  test::GuiSandbox sandbox;
  const fs::path shots = sandbox.root() / "shots";
  const fs::path index = history_json_path(sandbox.config_dir());
  test::SubprocessOptions options =
      notice_app_options(sandbox, xvfb, notices, std::string(", ") + c.settings);
  if (c.history_json) test::write_text_file(index, *c.history_json);
  if (c.fake_daemon) {
    test::FakeDaemonScript script;
    script.method("freeze-screen.freeze", {.result = Json{{"frozen", true}}});
    script.method("screenshot.capture-area", {.error = {{"CAPTURE_FAILED", "the grab was refused"}}});
    script.method("*", {.result = Json::object()});
    script.install(options, sandbox.root(), FAKE_DAEMON_PATH);
  }
  test::Subprocess app({KESTROVA_BINARY, "--intent", c.intent}, options);
  if (c.drag) {
    ASSERT_TRUE(test::poll(
        [&] {
          return test::run_command(
                     {"xdotool", "search", "--onlyvisible", "--name", "^Kestrova capture overlay$"},
                     xvfb.env())
                     .exit_code == 0;
        },
        30s, 100ms))
        << app.stderr_text();
    test::run_command({"xdotool", "mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "180",
                       "mousemove", "300", "250", "mouseup", "1"},
                      xvfb.env());
  }

  const auto notice = notices.wait_for(c.summary, 40s);
  ASSERT_TRUE(notice) << app.stderr_text() << notices.log();
  EXPECT_EQ(notice->app, "Kestrova");
  EXPECT_THAT(notice->body, HasSubstr(c.body));
  // Nothing else is told, and no temporary file is left beside the published ones.
  EXPECT_EQ(notices.shown().size(), 1u);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(shots)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, c.files);
  if (c.history_json) {
    EXPECT_EQ(test::read_text_file(index), *c.history_json);
  }

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

// Capture intents from later copies, ten at a time, faster than captures run, with an area overlay raised
// amid them: each whole-screen intent ends as a published file or as a notice that says it was not
// taken; none is lost in silence, and no temporary file is left.
TEST(CaptureBurst, EachScreenCaptureIsTakenOrTold) {
  test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  test::NotificationServer notices(xvfb);
  ASSERT_TRUE(notices.ok()) << notices.log();
  test::GuiSandbox sandbox;
  const fs::path shots = sandbox.root() / "shots";
  test::SubprocessOptions options = notice_app_options(sandbox, xvfb, notices, "");
  test::Subprocess app({KESTROVA_BINARY}, options);
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "done")) << app.stderr_text();

  auto published = [&] {
    int count = 0;
    for (const auto& path : test::files_in(shots)) count += path.filename().string().starts_with(".") ? 0 : 1;
    return count;
  };
  auto told = [&] {
    int count = 0;
    for (const auto& notice : notices.shown())
      count += notice.body.find(kCaptureNotTaken) != std::string::npos;
    return count;
  };
  auto shown_bodies = [&] {
    std::string out;
    for (const auto& notice : notices.shown()) out += notice.summary + ": " + notice.body + "\n";
    return out;
  };
  // The daemon starts with the first capture; on a busy machine its start can outlast the client's wait, and
  // the captures queued on it fail with that cause (told, but not as "not taken"). The bursts are about
  // captures while it runs, so one capture starts it first.
  for (int attempt = 0; attempt < 3 && published() == 0; ++attempt) {
    const std::size_t before = notices.shown().size();
    test::Subprocess first({KESTROVA_BINARY, "--intent", "capture-screen"}, options);
    EXPECT_EQ(first.wait(60s), 0) << first.stderr_text();
    test::poll([&] { return published() > 0 || notices.shown().size() > before; }, 60s, 100ms);
  }
  ASSERT_EQ(published(), 1) << app.stderr_text() << shown_bodies();
  const int told_before = told();

  constexpr int kBursts = 3;
  constexpr int kPerBurst = 10;
  for (int burst = 0; burst < kBursts; ++burst) {
    std::vector<std::unique_ptr<test::Subprocess>> copies;
    for (int i = 0; i < kPerBurst; ++i) {
      const char* intent = burst == 1 && i == kPerBurst / 2 ? "capture-area" : "capture-screen";
      copies.push_back(std::make_unique<test::Subprocess>(
          std::vector<std::string>{KESTROVA_BINARY, "--intent", intent}, options));
    }
    for (auto& copy : copies) EXPECT_EQ(copy->wait(60s), 0) << copy->stderr_text();
  }
  // The bursts' whole-screen intents, the first capture, and those before it told as not taken.
  const int screen_intents = kBursts * kPerBurst - 1 + 1 + told_before;

  EXPECT_TRUE(test::poll([&] { return published() + told() >= screen_intents; }, 120s, 100ms))
      << published() << " published, " << told() << " told\n"
      << app.stderr_text() << shown_bodies() << test::read_text_file(sandbox.app_trace());
  // Each intent is accounted for once, and nothing is left half done.
  EXPECT_EQ(published() + told(), screen_intents);
  for (const auto& path : test::files_in(shots)) {
    EXPECT_FALSE(path.filename().string().starts_with(".")) << path;
  }
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

// Captures past a history limit of one, each trimming the one before: the desktop shows one deletion notice
// that each trim takes the place of, counting them, until it is closed; the next trim puts up a new one.
TEST(CaptureTrimNotice, ABurstOfTrimsIsOneNoticeThatCountsThem) {
  test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  test::NotificationServer notices(xvfb, test::NoticeExpiry::Never);
  ASSERT_TRUE(notices.ok()) << notices.log();
  test::GuiSandbox sandbox;
  test::SubprocessOptions options =
      notice_app_options(sandbox, xvfb, notices,
                         R"(, "history": {"maxItems": 1}, "general": {"showDeletionNotifications": true})");
  test::Subprocess app({KESTROVA_BINARY}, options);
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "done")) << app.stderr_text();
  const std::map<std::string, std::optional<std::string>> bus = {
      {"DBUS_SESSION_BUS_ADDRESS", notices.bus_address()}};
  const auto displayed = [&] { return test::run_command({"dunstctl", "count", "displayed"}, bus).out; };
  const auto shown_text = [&] {
    std::string out;
    for (const auto& notice : notices.shown())
      out += notice.id + " " + notice.summary + ": " + notice.body + "\n";
    return out;
  };
  // One capture, and what the desktop was shown after it.
  const auto capture = [&](std::size_t notices_after) {
    test::Subprocess copy({KESTROVA_BINARY, "--intent", "capture-screen"}, options);
    EXPECT_EQ(copy.wait(60s), 0) << copy.stderr_text();
    return test::poll([&] { return notices.shown().size() >= notices_after; }, 60s, 100ms);
  };
  // The first capture trims nothing; it is in the history once its preview card shows.
  test::Subprocess first({KESTROVA_BINARY, "--intent", "capture-screen"}, options);
  ASSERT_EQ(first.wait(60s), 0) << first.stderr_text();
  ASSERT_TRUE(test::poll(
      [&] {
        return test::read_text_file(history_json_path(sandbox.config_dir())).find("originalPath") !=
               std::string::npos;
      },
      60s, 100ms));
  for (std::size_t trims = 1; trims <= 3; ++trims)
    ASSERT_TRUE(capture(trims)) << app.stderr_text() << shown_text();

  const std::vector<test::ShownNotice> burst = notices.shown();
  ASSERT_EQ(burst.size(), 3u) << shown_text();
  EXPECT_EQ(burst[0].summary, "Screenshot deleted");
  for (std::size_t i = 1; i < burst.size(); ++i) {
    EXPECT_EQ(burst[i].summary, "Captures deleted");
    EXPECT_THAT(burst[i].body,
                HasSubstr(fmt::format("{} older captures were removed to keep the history limit: ", i + 1)));
    EXPECT_EQ(burst[i].id, burst[0].id) << shown_text();
  }
  EXPECT_EQ(displayed(), "1\n");

  // Closed, the notice is done with: the next trim is told afresh, under a new id.
  ASSERT_EQ(test::run_command({"dunstctl", "close"}, bus).exit_code, 0);
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "notification-closed", burst[0].id))
      << app.stderr_text();
  ASSERT_TRUE(capture(4)) << app.stderr_text() << shown_text();
  const std::vector<test::ShownNotice> after = notices.shown();
  ASSERT_EQ(after.size(), 4u) << shown_text();
  EXPECT_EQ(after[3].summary, "Screenshot deleted");
  EXPECT_NE(after[3].id, burst[0].id);
  EXPECT_EQ(displayed(), "1\n");

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureNotice,
    testing::Values(NoticeCase{.name = "RefusedGrab",
                               .intent = "capture-screen",
                               .settings = R"("screenshot": {"freezeScreen": true})",
                               .fake_daemon = true,
                               .summary = "Capture Failed",
                               .body = "the grab was refused"},
                    NoticeCase{.name = "UnreadableHistory",
                               .intent = "capture-screen",
                               .settings = R"("screenshot": {"captureToClipboard": true})",
                               .history_json = "{ not a history",
                               .summary = "History update failed",
                               .body = "The screenshot was saved but could not be added to history: ",
                               .files = 1},
                    NoticeCase{.name = "HistoryLimitOfZero",
                               .intent = "capture-screen",
                               .settings = R"("history": {"maxItems": 0})",
                               .summary = "History update warning",
                               .body = "The configured limit was zero, so the new capture was retained",
                               .files = 1},
                    NoticeCase{.name = "QrScanOfAnEmptyArea",
                               .intent = "scan-qr-code",
                               .settings = R"("screenshot": {"freezeScreen": false})",
                               .drag = true,
                               .summary = "No QR Code Found",
                               .body = "No QR code was detected in the selected area"}),
    [](const testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova
