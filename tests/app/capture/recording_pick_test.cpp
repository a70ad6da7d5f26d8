// The overlay's picks for a recording in the real application under Xvfb, against the scriptable daemon:
// a Tk window picked for a recording parks the overlays, opens the recording toolbar on that window (its
// bounds, id and label) and asks the daemon to outline it below the toolbar's own X window; a frozen
// screen (the all-in-one bar's) that cannot be released leaves the overlay up with "Recording failed";
// and an 800 x 600 area dragged on the second monitor becomes, once the recording starts, a hole in that
// monitor's overlay only; under a window manager, the toolbar for an area dragged after choosing Record on
// the all-in-one bar maps above the overlay that waits around the area.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/capture/area_overlay.h"
#include "app/capture/overlay_render.h"
#include "app/system/platform_capability.h"
#include "platform/x11/x_shape.h"
#include "support/app_trace.h"
#include "support/fake_daemon.h"
#include "support/gui_sandbox.h"
#include "support/notification_server.h"
#include "support/openbox.h"
#include "support/poll.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::poll;

constexpr const char* kToolbar = "Kestrova recording controls";

std::vector<std::string> visible_windows(const test::XvfbServer& xvfb, const std::string& title) {
  auto result =
      test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, xvfb.env());
  std::vector<std::string> ids;
  std::istringstream in(result.out);
  for (std::string id; in >> id;) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> visible_overlays(const test::XvfbServer& xvfb) {
  return visible_windows(xvfb, "Kestrova capture overlay");
}

// xwininfo's "Width Height Map-State" of `id`, and its absolute place.
struct WindowLook {
  int x = 0, y = 0, width = 0, height = 0;
  std::string state;
};
WindowLook look_at(const test::XvfbServer& xvfb, const std::string& id) {
  const std::string out = test::run_command({"xwininfo", "-id", id}, xvfb.env()).out;
  WindowLook look;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto value = [&](std::string_view key) {
      const auto at = line.find(key);
      return at == std::string::npos ? std::optional<std::string>() : line.substr(at + key.size());
    };
    if (auto v = value("Absolute upper-left X:")) look.x = std::stoi(*v);
    if (auto v = value("Absolute upper-left Y:")) look.y = std::stoi(*v);
    if (auto v = value("  Width: ")) look.width = std::stoi(*v);
    if (auto v = value("  Height: ")) look.height = std::stoi(*v);
    if (auto v = value("Map State: ")) look.state = *v;
  }
  return look;
}

std::optional<test::LoggedRequest> request_of(const std::filesystem::path& dir, std::string_view module,
                                              std::string_view method) {
  for (auto& r : test::read_fake_daemon_log(dir))
    if (r.module == module && r.method == method) return r;
  return std::nullopt;
}

// The application on `xvfb` playing `script`, with freezing as asked and the first start done.
// `more` are further members of the settings object.
test::SubprocessOptions app_options(const test::XvfbServer& xvfb, test::GuiSandbox& sandbox,
                                    const test::FakeDaemonScript& script, bool freeze,
                                    std::string_view more = "") {
  std::filesystem::create_directories(sandbox.config_dir());
  test::write_text_file(
      sandbox.config_dir() / "config.json",
      fmt::format(
          R"({{"onboarding":{{"completed":true}},"screenshot":{{"freezeScreen":{}}},)"
          R"("storage":{{"recordingsPath":"{}"}},"recording":{{"startDelay":0,"micEnabled":false}}{}}})",
          freeze, (sandbox.root() / "videos").string(), more));
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  options.env["KESTROVA_APP_TRACE_FILE"] = (sandbox.root() / "trace.log").string();
  script.install(options, sandbox.root(), FAKE_DAEMON_PATH);
  return options;
}

// A private X server showing a still Tk window titled "tk-recorded" at 60,50 of 301 x 201, and a sandbox
// for the application.
struct TkDesktop {
  test::XvfbServer xvfb{1280, 720};
  test::GuiSandbox sandbox;
  std::optional<test::Subprocess> tk;
  std::string id;  // the Tk window's
  WindowLook at;   // where it is on the screen

  void start_tk() {
    ASSERT_TRUE(xvfb.ok());
    test::write_text_file(sandbox.root() / "still.tcl",
                          "wm title . tk-recorded\nwm geometry . 301x201+60+50\n"
                          ". configure -background #2080c0\n");
    test::SubprocessOptions options;
    options.env = xvfb.env();
    tk.emplace(std::vector<std::string>{"/usr/bin/wish", (sandbox.root() / "still.tcl").string()}, options);
    std::vector<std::string> ids;
    ASSERT_TRUE(poll([&] { return !(ids = visible_windows(xvfb, "tk-recorded")).empty(); }, 30s));
    id = ids.front();
    at = look_at(xvfb, id);
  }
};

// The window list the daemon answers: the Tk window where xwininfo finds it.
Json window_list(const WindowLook& at, const std::string& id) {
  return Json{
      {"windows",
       Json::array(
           {Json{{"windowId", std::stoll(id)},
                 {"title", "tk-recorded"},
                 {"ownerName", "wish"},
                 {"ownerPid", 1},
                 {"bounds", Json{{"x", at.x}, {"y", at.y}, {"width", at.width}, {"height", at.height}}}}})}};
}

// Clicks the middle of `at` until `done` holds (the window list may still be on its way: a press on
// nothing leaves the picker waiting).
bool click_until(const test::XvfbServer& xvfb, const WindowLook& at, const std::function<bool()>& done) {
  const std::string x = std::to_string(at.x + at.width / 2), y = std::to_string(at.y + at.height / 2);
  return poll(
      [&] {
        test::run_command({"xdotool", "mousemove", x, y, "click", "1"}, xvfb.env());
        return poll(done, 1500ms);
      },
      30s);
}

TEST(RecordingPick, APickedWindowOpensTheToolbarOnItAndIsOutlinedBelowIt) {
  TkDesktop desktop;
  test::Openbox wm(desktop.xvfb);
  ASSERT_TRUE(wm.ok());
  ASSERT_NO_FATAL_FAILURE(desktop.start_tk());
  const test::XvfbServer& xvfb = desktop.xvfb;
  test::GuiSandbox& sandbox = desktop.sandbox;
  const WindowLook& at = desktop.at;

  test::FakeDaemonScript script;
  script.method("*", {.result = Json::object()});
  script.method("window-selector.list", {.result = window_list(at, desktop.id)});
  script.method("recording-overlay.showWindow", {.result = Json{{"visible", true}}});
  test::Subprocess app({KESTROVA_BINARY, "--intent", "record-window"},
                       app_options(xvfb, sandbox, script, false));
  std::vector<std::string> overlays;
  ASSERT_TRUE(poll([&] { return !(overlays = visible_overlays(xvfb)).empty(); }, 30s)) << app.stderr_text();

  ASSERT_TRUE(click_until(xvfb, at, [&] { return !visible_windows(xvfb, kToolbar).empty(); }))
      << app.stderr_text();
  const std::string toolbar = visible_windows(xvfb, kToolbar).front();
  // The overlays are parked (unmapped, 1 x 1).
  EXPECT_TRUE(poll([&] { return visible_overlays(xvfb).empty(); }, 20s));
  for (const std::string& id : overlays) {
    const WindowLook parked = look_at(xvfb, id);
    EXPECT_EQ(std::tie(parked.width, parked.height, parked.state),
              std::make_tuple(1, 1, std::string("IsUnMapped")))
        << id;
  }
  // The toolbar records that window: its bounds, id and label, and it is wide enough for the label.
  std::string traced;
  EXPECT_TRUE(poll(
      [&] {
        for (const auto& line : test::read_app_trace(sandbox.root() / "trace.log"))
          if (line.kind == "recording-control" && line.detail.starts_with("target ")) traced = line.detail;
        return !traced.empty();
      },
      10s));
  EXPECT_EQ(traced, fmt::format("target {}x{}+{}+{} window {} label wish \u2014 tk-recorded", at.width,
                                at.height, at.x, at.y, desktop.id));
  EXPECT_EQ(look_at(xvfb, toolbar).width, 408);
  // Outlined below the toolbar's own X window.
  std::optional<test::LoggedRequest> outline;
  ASSERT_TRUE(poll(
      [&] { return (outline = request_of(sandbox.root(), "recording-overlay", "showWindow")).has_value(); },
      20s));
  EXPECT_EQ(outline->params.value("windowId", Json()), Json(std::stoll(desktop.id)));
  EXPECT_EQ(outline->params.value("belowWindowId", Json()), Json(std::stoll(toolbar)));

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

TEST(RecordingPick, AFrozenScreenThatCannotBeReleasedLeavesTheOverlayUp) {
  TkDesktop desktop;
  test::NotificationServer notices(desktop.xvfb);
  ASSERT_TRUE(notices.ok());
  ASSERT_NO_FATAL_FAILURE(desktop.start_tk());
  const test::XvfbServer& xvfb = desktop.xvfb;
  test::GuiSandbox& sandbox = desktop.sandbox;
  const WindowLook& at = desktop.at;

  test::FakeDaemonScript script;
  script.method("*", {.result = Json::object()});
  script.method("freeze-screen.freeze", {.result = Json{{"frozen", true}}});
  script.method("freeze-screen.release", {.error = {{"RELEASE_FAILED", "stuck"}}});
  script.method("window-selector.list", {.result = window_list(at, desktop.id)});
  // The all-in-one bar starts on the frozen screen, here in its window recording mode.
  test::SubprocessOptions options = app_options(
      xvfb, sandbox, script, true,
      R"(,"allInOne":{"rememberChoices":true,"lastMode":"record","lastTargets":{"record":"window"}})");
  options.env["DBUS_SESSION_BUS_ADDRESS"] = notices.bus_address();
  test::Subprocess app({KESTROVA_BINARY, "--intent", "all-in-one"}, options);
  std::vector<std::string> overlays;
  ASSERT_TRUE(poll([&] { return !(overlays = visible_overlays(xvfb)).empty(); }, 30s)) << app.stderr_text();

  ASSERT_TRUE(click_until(xvfb, at, [&] {
    return request_of(sandbox.root(), "freeze-screen", "release").has_value();
  })) << app.stderr_text();
  const std::optional<test::ShownNotice> shown = notices.wait_for("Recording failed", 20s);
  ASSERT_TRUE(shown.has_value()) << notices.log();
  EXPECT_EQ(shown->body, "Could not release the frozen screen");
  // Still up and usable; no toolbar.
  EXPECT_EQ(visible_overlays(xvfb), overlays);
  EXPECT_TRUE(visible_windows(xvfb, kToolbar).empty());

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

// The id of the top window at (x, y), as xdotool finds it under the pointer.
std::string window_under(const test::XvfbServer& xvfb, int x, int y) {
  const std::string out = test::run_command({"xdotool", "mousemove", "--sync", std::to_string(x),
                                             std::to_string(y), "getmouselocation", "--shell"},
                                            xvfb.env())
                              .out;
  const auto at = out.find("WINDOW=");
  return at == std::string::npos ? std::string() : out.substr(at + 7, out.find('\n', at) - at - 7);
}

TEST(RecordingPick, AnAreaDraggedAfterChoosingRecordOnTheBarShowsTheToolbarAboveTheOverlay) {
  test::XvfbServer xvfb(1280, 720);
  ASSERT_TRUE(xvfb.ok());
  test::Openbox wm(xvfb);
  ASSERT_TRUE(wm.ok());
  test::GuiSandbox sandbox;
  test::FakeDaemonScript script;
  script.method("*", {.result = Json::object()});
  test::Subprocess app({KESTROVA_BINARY, "--intent", "all-in-one"},
                       app_options(xvfb, sandbox, script, false));
  std::vector<std::string> overlays;
  ASSERT_TRUE(poll([&] { return !(overlays = visible_overlays(xvfb)).empty(); }, 30s)) << app.stderr_text();

  // The bar opens in screenshot mode; its Record toggle is where the layout puts it.
  AreaOverlay model;
  model.reset(OverlayRequest{.role = OverlayRole::AllInOne, .display = {1, 0, 0, 1280, 720, 1.0}});
  const BarLayout bar =
      all_in_one_bar_layout(model, BarCapabilities{.record = platform_supports(Capability::Recording),
                                                   .text = platform_supports(Capability::TextRecognition),
                                                   .pick_color = platform_supports(Capability::ColorPicker),
                                                   .targets = {true, true, true}});
  const auto record = std::find_if(bar.items.begin(), bar.items.end(), [](const BarItem& i) {
    return i.kind == BarItemKind::Mode && i.mode == AllInOneMode::Record;
  });
  ASSERT_NE(record, bar.items.end());
  test::run_command({"xdotool", "mousemove", "--sync", std::to_string(int(record->rect.center().x())),
                     std::to_string(int(record->rect.center().y())), "click", "1"},
                    xvfb.env());
  ASSERT_TRUE(poll(
      [&] {
        return std::regex_search(test::read_text_file(sandbox.config_dir() / "config.json"),
                                 std::regex(R"("lastMode"\s*:\s*"record")"));
      },
      20s))
      << test::read_text_file(sandbox.config_dir() / "config.json");

  test::run_command({"xdotool", "mousemove", "--sync", "300", "200", "mousedown", "1", "mousemove", "--sync",
                     "500", "350", "mousemove", "--sync", "900", "600", "mouseup", "1"},
                    xvfb.env());
  std::vector<std::string> toolbar;
  ASSERT_TRUE(poll([&] { return !(toolbar = visible_windows(xvfb, kToolbar)).empty(); }, 20s))
      << app.stderr_text();
  // The toolbar is what the pointer finds where it is, not the overlay under it.
  const WindowLook bar_at = look_at(xvfb, toolbar.front());
  EXPECT_TRUE(poll(
      [&] {
        return window_under(xvfb, bar_at.x + bar_at.width / 2, bar_at.y + bar_at.height / 2) ==
               toolbar.front();
      },
      20s));

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

std::vector<ScreenRect> shape_of(const test::XvfbServer& xvfb, const std::string& id) {
  auto rects =
      platform::read_window_bounding_shape(static_cast<std::uint32_t>(std::stoul(id)), xvfb.display().c_str())
          .value_or(std::vector<ScreenRect>{});
  std::sort(rects.begin(), rects.end(), [](const ScreenRect& a, const ScreenRect& b) {
    return std::tie(a.top, a.left) < std::tie(b.top, b.left);
  });
  return rects;
}

TEST(RecordingPick, AnAreaOnTheSecondMonitorIsAHoleInItsOverlayOnly) {
  test::XvfbServer xvfb(1920, 720);
  ASSERT_TRUE(xvfb.ok());
  ASSERT_TRUE(xvfb.set_monitors({{"left", 0, 0, 960, 720}, {"right", 960, 0, 960, 720}}));
  test::GuiSandbox sandbox;
  test::FakeDaemonScript script;
  script.method("*", {.result = Json::object()});
  test::Subprocess app({KESTROVA_BINARY, "--intent", "record-area"},
                       app_options(xvfb, sandbox, script, false));
  std::vector<std::string> overlays;
  ASSERT_TRUE(poll([&] { return (overlays = visible_overlays(xvfb)).size() == 2; }, 30s))
      << app.stderr_text();
  std::map<int, std::string> by_left;
  for (const std::string& id : overlays) by_left[look_at(xvfb, id).x] = id;
  ASSERT_EQ(by_left.size(), 2U);
  const std::string left = by_left.begin()->second, right = by_left.rbegin()->second;

  // 800 x 600 centred on the right monitor.
  test::run_command({"xdotool", "mousemove", "--sync", "1040", "60", "mousedown", "1", "mousemove", "--sync",
                     "1400", "300", "mousemove", "--sync", "1840", "660", "mouseup", "1"},
                    xvfb.env());
  std::vector<std::string> toolbar;
  ASSERT_TRUE(poll([&] { return !(toolbar = visible_windows(xvfb, kToolbar)).empty(); }, 20s))
      << app.stderr_text();
  // "Start" is the bar's first control, 6 px inside the bar's shape, 32 px square.
  const WindowLook bar = look_at(xvfb, toolbar.front());
  const std::string shape = test::run_command({"xwininfo", "-shape", "-id", toolbar.front()}, xvfb.env()).out;
  int shape_w = 0, shape_h = 0, shape_x = 0, shape_y = 0;
  ASSERT_EQ(std::sscanf(shape.c_str() + shape.find("shape extents:") + 14, " %dx%d+%d+%d", &shape_w, &shape_h,
                        &shape_x, &shape_y),
            4)
      << shape;
  ASSERT_TRUE(poll(
      [&] {
        test::run_command({"xdotool", "mousemove", std::to_string(bar.x + shape_x + 22),
                           std::to_string(bar.y + shape_y + 22), "click", "1"},
                          xvfb.env());
        return poll([&] { return request_of(sandbox.root(), "screen-recorder", "start").has_value(); },
                    1500ms);
      },
      20s))
      << app.stderr_text();
  const auto start = request_of(sandbox.root(), "screen-recorder", "start");
  EXPECT_EQ(std::make_tuple(start->params["x"], start->params["y"], start->params["width"],
                            start->params["height"]),
            std::make_tuple(Json(1040), Json(60), Json(800), Json(600)));

  // The area, grown by a pixel on each side, is left out of the right overlay; the left one stays whole.
  const std::vector<ScreenRect> hole{
      {0, 0, 960, 59}, {0, 59, 79, 661}, {881, 59, 960, 661}, {0, 661, 960, 720}};
  (void)poll([&] { return shape_of(xvfb, right) == hole; }, 10s);
  EXPECT_EQ(shape_of(xvfb, right), hole);
  EXPECT_EQ(shape_of(xvfb, left), (std::vector<ScreenRect>{{0, 0, 960, 720}}));

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

}  // namespace
}  // namespace kestrova
