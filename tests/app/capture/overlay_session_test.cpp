// The capture overlays of the real application under Xvfb with two RandR monitors: one window per monitor,
// mapped only once the freeze has answered, Escape releasing the freeze and parking the windows (unmapped,
// 1 x 1), the pooled windows reused; a reused window that reaches the screen shows the new picture from the
// moment it is mapped, never the last cycle's or a blank one; with the real daemon, a freeze taken while
// the previous cycle's overlays show photographs none of them; and the overlay owns the keyboard while it
// is up, over focused Tk, GTK and Qt programs, and gives it back when it goes.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/x_session.h"
#include "support/app_trace.h"
#include "support/fake_daemon.h"
#include "support/gui_sandbox.h"
#include "support/openbox.h"
#include "support/pattern.h"
#include "support/poll.h"
#include "support/root_watch.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::poll;

constexpr int kFreezeLatencyMs = 1000;

std::vector<std::string> visible_overlays(const test::XvfbServer& xvfb) {
  auto result = test::run_command(
      {"xdotool", "search", "--onlyvisible", "--name", "^Kestrova capture overlay$"}, xvfb.env());
  std::vector<std::string> ids;
  std::istringstream in(result.out);
  for (std::string id; in >> id;) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// "width height map-state" of a window, from xwininfo.
std::string window_state(const test::XvfbServer& xvfb, const std::string& id) {
  auto result = test::run_command({"xwininfo", "-id", id}, xvfb.env());
  std::string width, height, state;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    auto value = [&](std::string_view key) { return line.substr(line.find(key) + key.size()); };
    if (line.find("  Width: ") != std::string::npos) width = value("Width: ");
    if (line.find("  Height: ") != std::string::npos) height = value("Height: ");
    if (line.find("  Map State: ") != std::string::npos) state = value("Map State: ");
  }
  return width + " " + height + " " + state;
}

std::optional<test::LoggedRequest> nth_request(const std::filesystem::path& dir, const std::string& method,
                                               std::size_t n) {
  std::size_t seen = 0;
  for (const auto& request : test::read_fake_daemon_log(dir)) {
    if (request.module == "freeze-screen" && request.method == method && seen++ == n) return request;
  }
  return std::nullopt;
}

// With and without a window manager: override-redirect overlays and their focus need none.
class CaptureOverlaySession : public ::testing::TestWithParam<bool> {};

TEST_P(CaptureOverlaySession, OnePerMonitorMappedAfterTheFreezeAndReused) {
  test::XvfbServer xvfb(1280, 480);
  ASSERT_TRUE(xvfb.ok());
  ASSERT_TRUE(xvfb.set_monitors({{"left", 0, 0, 640, 480}, {"right", 640, 0, 640, 480}}));
  std::optional<test::Openbox> window_manager;
  if (GetParam()) {
    window_manager.emplace(xvfb);
    ASSERT_TRUE(window_manager->ok());
  }
  test::GuiSandbox sandbox;
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  test::FakeDaemonScript script;
  script.method("freeze-screen.freeze", {.latency_ms = kFreezeLatencyMs, .result = Json{{"frozen", true}}});
  script.method("freeze-screen.release", {.result = Json::object()});
  script.install(options, sandbox.root(), FAKE_DAEMON_PATH);

  test::Subprocess app({KESTROVA_BINARY, "--intent", "capture-area"}, options);
  std::optional<test::LoggedRequest> freeze;
  ASSERT_TRUE(poll([&] { return (freeze = nth_request(sandbox.root(), "freeze", 0)).has_value(); }, 20s))
      << app.stderr_text();
  // While the freeze is on its way no overlay is mapped: every look that ended before the answer can have
  // been sent finds none (a slow look that ends later proves nothing).
  const auto answer =
      std::chrono::steady_clock::time_point(freeze->at) + std::chrono::milliseconds(kFreezeLatencyMs);
  for (;;) {
    const std::vector<std::string> seen = visible_overlays(xvfb);
    if (std::chrono::steady_clock::now() >= answer - 50ms) break;
    EXPECT_EQ(seen, std::vector<std::string>{});
    std::this_thread::sleep_for(30ms);  // looks spread over the freeze's latency
  }
  std::vector<std::string> first;
  ASSERT_TRUE(poll([&] { return (first = visible_overlays(xvfb)).size() == 2; }, 20s)) << app.stderr_text();

  // Escape in the focused overlay ends the cycle and releases the freeze.
  test::run_command({"xdotool", "key", "Escape"}, xvfb.env());
  EXPECT_TRUE(poll([&] { return nth_request(sandbox.root(), "release", 0).has_value(); }, 20s))
      << app.stderr_text();
  EXPECT_TRUE(poll([&] { return visible_overlays(xvfb).empty(); }, 20s));
  for (const std::string& id : first) EXPECT_EQ(window_state(xvfb, id), "1 1 IsUnMapped") << id;

  // The next capture, handed over by a second copy, maps the same windows again.
  test::Subprocess second({KESTROVA_BINARY, "--intent", "capture-area"}, options);
  EXPECT_EQ(second.wait(20s), 0) << second.stderr_text();
  std::vector<std::string> again;
  ASSERT_TRUE(poll([&] { return (again = visible_overlays(xvfb)).size() == 2; }, 20s)) << app.stderr_text();
  EXPECT_EQ(again, first);

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, CaptureOverlaySession, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "openbox" : "none");
                         });

// The overlay over a root of `color`: the colour itself (not painted yet, the root shows through) or it
// dimmed; never another colour nor black.
bool shows_root_of(std::uint32_t pixel, std::uint32_t color) {
  const std::uint32_t r = pixel >> 16, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  const std::uint32_t cr = color >> 16, cg = (color >> 8) & 0xFF, cb = color & 0xFF;
  const auto dimmed = [](std::uint32_t value, std::uint32_t of) { return value <= of && value * 3 >= of; };
  return pixel != 0 && dimmed(r, cr) && dimmed(g, cg) && dimmed(b, cb);
}

// The application on `xvfb` with freezing off and a fake daemon that answers everything at once;
// `more_settings` are further members of the settings object.
test::SubprocessOptions unfrozen_app_options(const test::XvfbServer& xvfb, test::GuiSandbox& sandbox,
                                             std::string_view more_settings = "") {
  std::filesystem::create_directories(sandbox.config_dir());
  std::ofstream(sandbox.config_dir() / "config.json")
      << R"({"onboarding":{"completed":true},"screenshot":{"freezeScreen":false})" << more_settings << "}";
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  test::FakeDaemonScript script;
  script.method("*", {.result = Json::object()});
  script.install(options, sandbox.root(), FAKE_DAEMON_PATH);
  return options;
}

TEST(CaptureOverlayPaint, APrewarmedOrReusedOverlayIsMappedWithTheNewPicture) {
  test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  test::GuiSandbox sandbox;
  const test::SubprocessOptions options = unfrozen_app_options(xvfb, sandbox);
  test::RootWatch watch(xvfb.display());
  watch.watch_maps();
  const int px = 637, py = 477;  // a corner: no hint is drawn there

  // The prewarmed overlay paints the red screen of start-up while hidden; the first capture comes later.
  constexpr std::uint32_t kBlue = 0x0000C0, kGreen = 0x00C000;
  test::run_command({"xsetroot", "-solid", "#c00000"}, xvfb.env());
  test::Subprocess app({KESTROVA_BINARY}, options);
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "overlay", "warm 1", 30s)) << app.stderr_text();
  test::run_command({"xsetroot", "-solid", "#0000c0"}, xvfb.env());
  ASSERT_TRUE(poll([&] { return watch.pixel(px, py) == kBlue; }, 20s));
  test::Subprocess opener({KESTROVA_BINARY, "--intent", "capture-area"}, options);
  std::vector<std::string> first;
  ASSERT_TRUE(poll([&] { return (first = visible_overlays(xvfb)).size() == 1; }, 30s)) << app.stderr_text();
  std::uint32_t painted = 0;
  EXPECT_TRUE(poll([&] { return (painted = watch.pixel(px, py)) != kBlue; }, 20s));
  EXPECT_TRUE(shows_root_of(painted, kBlue)) << std::hex << painted;
  EXPECT_EQ(opener.wait(20s), 0) << opener.stderr_text();
  test::run_command({"xdotool", "key", "Escape"}, xvfb.env());
  ASSERT_TRUE(poll([&] { return visible_overlays(xvfb).empty(); }, 20s));

  // The screen changes while the window is parked; the next capture reuses it.
  test::run_command({"xsetroot", "-solid", "#00c000"}, xvfb.env());
  ASSERT_TRUE(poll([&] { return watch.pixel(px, py) == kGreen; }, 20s));
  test::Subprocess second({KESTROVA_BINARY, "--intent", "capture-area"}, options);
  const auto at_map = watch.pixel_when_mapped(static_cast<std::uint32_t>(std::stoul(first[0])), px, py, 30s);
  ASSERT_TRUE(at_map.has_value()) << app.stderr_text();
  EXPECT_TRUE(shows_root_of(*at_map, kGreen)) << std::hex << *at_map;
  // Once painted: the new picture, dimmed.
  EXPECT_TRUE(poll([&] { return (painted = watch.pixel(px, py)) != kGreen; }, 20s));
  EXPECT_TRUE(shows_root_of(painted, kGreen)) << std::hex << painted;
  EXPECT_EQ(second.wait(20s), 0) << second.stderr_text();

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

// The pattern window over all of `xvfb`, once it is up; null when it did not start.
std::unique_ptr<test::Subprocess> start_pattern_window(const test::XvfbServer& xvfb) {
  test::SubprocessOptions options;
  options.env = xvfb.env();
  auto pattern =
      std::make_unique<test::Subprocess>(std::vector<std::string>{KESTROVA_PATTERN_WINDOW}, options);
  const auto ready = pattern->read_line(20s);
  if (!ready || !ready->starts_with("ready ")) return nullptr;
  return pattern;
}

// A channel under the overlay's dimming, black at alpha 128 blended as Qt blends it.
std::uint8_t dimmed_channel(std::uint8_t v) {
  const unsigned t = v * 127U;
  return static_cast<std::uint8_t>((t + (t >> 8) + 128) >> 8);
}

std::uint32_t dimmed_pixel(std::uint32_t rgb) {
  return std::uint32_t{dimmed_channel(static_cast<std::uint8_t>(rgb >> 16))} << 16 |
         std::uint32_t{dimmed_channel(static_cast<std::uint8_t>(rgb >> 8))} << 8 |
         dimmed_channel(static_cast<std::uint8_t>(rgb));
}

// First pixel of rows [y0, image height) that is not the pattern dimmed, as text; "" when none.
std::string dimmed_pattern_mismatch(const test::DecodedImage& image, int y0) {
  for (int y = y0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto want = test::pattern_rgb(0, x, y);
      const std::uint8_t* got = image.at(x, y);
      for (int c = 0; c < 3; ++c) {
        if (got[c] != dimmed_channel(want[c]))
          return fmt::format("pixel ({}, {}) is {} {} {}, the pattern {} {} {}", x, y, got[0], got[1], got[2],
                             want[0], want[1], want[2]);
      }
    }
  }
  return "";
}

// After the idle reclaim has dropped the overlay's grab buffer, the first frame is drawn by the X server;
// it and Qt's later painting must both be exactly the screen dimmed, windows over the root included.
TEST(CaptureOverlayPaint, AfterTheIdleReclaimTheFirstFrameIsTheScreenDimmed) {
  test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  const auto pattern = start_pattern_window(xvfb);
  ASSERT_TRUE(pattern);
  test::GuiSandbox sandbox;
  const test::SubprocessOptions options = unfrozen_app_options(xvfb, sandbox);
  test::RootWatch watch(xvfb.display());
  const int px = 637, py = 477;
  const std::uint32_t undimmed = watch.pixel(px, py);

  test::Subprocess app({KESTROVA_BINARY}, options);
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "idle", "reclaim", 30s)) << app.stderr_text();
  test::Subprocess opener({KESTROVA_BINARY, "--intent", "capture-area"}, options);
  std::uint32_t first = undimmed;
  ASSERT_TRUE(poll([&] { return (first = watch.pixel(px, py)) != undimmed; }, 30s)) << app.stderr_text();
  EXPECT_EQ(first, dimmed_pixel(undimmed)) << std::hex << first;
  // The hint is drawn near the top; the rows below it show only the dimmed screen.
  const std::string shot = (sandbox.root() / "overlay.png").string();
  const auto dimmed_below_hint = [&] {
    test::run_command({"import", "-window", "root", shot}, xvfb.env());
    const auto image = test::decode_image(shot);
    return image ? dimmed_pattern_mismatch(*image, 120) : "cannot decode";
  };
  EXPECT_EQ(dimmed_below_hint(), "");
  EXPECT_EQ(opener.wait(20s), 0) << opener.stderr_text();
  // Once Qt has painted the hint (its pill's top edge is at y 32, the text 8 pixels below), Qt's frame too.
  const int hint_x = 320, hint_y = 35;
  const auto under_hint = test::pattern_rgb(0, hint_x, hint_y);
  const std::uint32_t dimmed_under_hint =
      dimmed_pixel(std::uint32_t{under_hint[0]} << 16 | std::uint32_t{under_hint[1]} << 8 | under_hint[2]);
  EXPECT_TRUE(poll([&] { return watch.pixel(hint_x, hint_y) != dimmed_under_hint; }, 20s));
  EXPECT_EQ(dimmed_below_hint(), "");

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
  pattern->close_stdin();
}

// Programs of other toolkits that print "key <name>" for each key they get and "ready" once shown.
struct KeyProgram {
  const char* name;  // the window's title too
  std::vector<std::string> command;
};

// The program's next line in lower case (toolkits differ in the case of key names); "" when none came.
std::string next_key_line(test::Subprocess& program) {
  std::string line = program.read_line(20s).value_or("");
  std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
  return line;
}

class OverlayKeyboard : public ::testing::TestWithParam<KeyProgram> {};

// A program has the keyboard focus under openbox when a capture starts: the overlay takes the keyboard,
// so Escape ends the capture instead of reaching the program, and the program has its keys back after.
TEST_P(OverlayKeyboard, EscapeReachesTheOverlayNotTheFocusedProgram) {
  test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  test::Openbox window_manager(xvfb);
  ASSERT_TRUE(window_manager.ok());
  test::SubprocessOptions program_options;
  program_options.env = xvfb.env();
  test::Subprocess program(GetParam().command, program_options);
  ASSERT_EQ(program.read_line(20s), "ready") << program.stderr_text();
  const std::string title = fmt::format("^{}$", GetParam().name);
  test::run_command({"xdotool", "search", "--sync", "--name", title, "windowactivate", "--sync"}, xvfb.env());
  test::run_command({"xdotool", "key", "a"}, xvfb.env());
  ASSERT_EQ(next_key_line(program), "key a") << "the program has no focus";

  test::GuiSandbox sandbox;
  const test::SubprocessOptions options = unfrozen_app_options(xvfb, sandbox);
  test::Subprocess app({KESTROVA_BINARY, "--intent", "capture-area"}, options);
  ASSERT_TRUE(poll([&] { return visible_overlays(xvfb).size() == 1; }, 30s)) << app.stderr_text();
  ASSERT_TRUE(poll(
      [&] {
        const auto lines = test::read_app_trace(sandbox.app_trace());
        return std::any_of(lines.begin(), lines.end(), [](const test::AppTraceLine& line) {
          return line.kind == "overlay" && line.detail.starts_with("keyboard ");
        });
      },
      20s))
      << "the overlay never held the keyboard";
  test::run_command({"xdotool", "key", "Escape"}, xvfb.env());
  EXPECT_TRUE(poll([&] { return visible_overlays(xvfb).empty(); }, 20s))
      << "Escape did not reach the overlay";

  // The grab ended with the overlay: the next key is the program's, and the Escape never came to it.
  test::run_command({"xdotool", "key", "b"}, xvfb.env());
  EXPECT_EQ(next_key_line(program), "key b");

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
  program.close_stdin();
  ::kill(program.pid(), SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(
    Toolkits, OverlayKeyboard,
    ::testing::Values(KeyProgram{"tk-keys", {"/usr/bin/wish", KESTROVA_TEST_APPS "/tk_key_window.tcl"}},
                      KeyProgram{"gtk-keys", {"/usr/bin/python3", KESTROVA_TEST_APPS "/gtk_key_window.py"}},
                      KeyProgram{"qt-keys", {QT_KEY_WINDOW}}),
    [](const ::testing::TestParamInfo<KeyProgram>& info) {
      const std::string name = info.param.name;
      return name.substr(0, name.find('-'));
    });

// The all-in-one bar in Record mode hands a dragged area on and waits for the recording controls; the
// overlay stays, and Escape still closes it, whatever is or is not up behind it.
TEST(OverlayKeyboard, EscapeLeavesTheRecordBarAfterADrag) {
  test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  test::GuiSandbox sandbox;
  const test::SubprocessOptions options =
      unfrozen_app_options(xvfb, sandbox, R"(,"allInOne":{"rememberChoices":true,"lastMode":"record"})");
  test::Subprocess app({KESTROVA_BINARY, "--intent", "all-in-one"}, options);
  ASSERT_TRUE(poll([&] { return visible_overlays(xvfb).size() == 1; }, 30s)) << app.stderr_text();
  test::run_command({"xdotool", "mousemove", "--sync", "100", "150", "mousedown", "1", "mousemove", "--sync",
                     "300", "300", "mouseup", "1"},
                    xvfb.env());
  // The server hands the overlay the release before the key, so the drag is done when Escape comes.
  test::run_command({"xdotool", "key", "Escape"}, xvfb.env());
  EXPECT_TRUE(poll([&] { return visible_overlays(xvfb).empty(); }, 20s));

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

std::size_t freezes_routed(const std::filesystem::path& trace) {
  std::ifstream in(trace);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with(" route freeze-screen freeze")) ++count;
  }
  return count;
}

TEST(CaptureOverlayFreeze, AFreezeUnderShownOverlaysPhotographsNoneOfThem) {
  test::XvfbServer xvfb(1280, 480);
  ASSERT_TRUE(xvfb.ok());
  ASSERT_TRUE(xvfb.set_monitors({{"left", 0, 0, 640, 480}, {"right", 640, 0, 640, 480}}));
  const auto pattern = start_pattern_window(xvfb);
  ASSERT_TRUE(pattern);

  test::GuiSandbox sandbox;
  std::filesystem::create_directories(sandbox.config_dir());
  std::ofstream(sandbox.config_dir() / "config.json") << R"({"onboarding":{"completed":true}})";
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  const std::filesystem::path trace = sandbox.root() / "daemon-trace.log";
  options.env["KESTROVA_TRACE_FILE"] = trace.string();

  // The real daemon freezes: the first cycle's overlays show its dimmed photograph of the pattern.
  test::Subprocess app({KESTROVA_BINARY, "--intent", "capture-area"}, options);
  ASSERT_TRUE(poll([&] { return freezes_routed(trace) == 1 && visible_overlays(xvfb).size() == 2; }, 30s))
      << app.stderr_text();

  // A second capture while they show: its freeze must photograph the pattern, not our overlays.
  test::Subprocess second({KESTROVA_BINARY, "--intent", "capture-area"}, options);
  EXPECT_EQ(second.wait(20s), 0) << second.stderr_text();
  std::vector<std::string> shown;
  ASSERT_TRUE(
      poll([&] { return freezes_routed(trace) == 2 && (shown = visible_overlays(xvfb)).size() == 2; }, 30s))
      << app.stderr_text();

  // Our overlays out of the way, the daemon's frozen photograph is what the screen shows.
  for (const std::string& id : shown) test::run_command({"xdotool", "windowunmap", "--sync", id}, xvfb.env());
  const std::string shot = (sandbox.root() / "frozen.png").string();
  std::string mismatch = "no picture";
  poll(
      [&] {
        test::run_command({"import", "-window", "root", shot}, xvfb.env());
        auto image = test::decode_image(shot);
        mismatch = image ? test::compare_with_pattern(*image, 0, 0, 0) : "cannot decode";
        return mismatch.empty();
      },
      20s);
  EXPECT_EQ(mismatch, "");

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
  pattern->close_stdin();
}

}  // namespace
}  // namespace kestrova
